
;var style_html = function (s) { return html_beautify(s); };
