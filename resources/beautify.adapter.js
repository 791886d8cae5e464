
;var js_beautify = window.js_beautify;
