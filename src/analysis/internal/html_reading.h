// How a browser splits an HTML text into tags, comments and text, told to htmlcxx.
//
// htmlcxx tokenizes by rules of its own: a "<!--" starts a comment wherever it stands,
// inside a script, a style or a title too, and the comment runs to the next "-->"; a
// script ends only at "</script" followed by blanks and ">"; "<%" opens a comment; a
// quote after any "=" in a tag is a quoted value. A page can use each of these to hide
// the scripts after it from the analysis while a browser runs them. The parser stays,
// but it parses a text in which those readings cannot arise: every byte keeps its
// place, so offsets and lengths still point into the page, and the nodes get the
// page's own bytes back before anyone reads them.
#pragma once

#include <string>
#include <string_view>

// The text htmlcxx is to parse in place of html, or false when html needs no change.
// The text has html's length, and htmlcxx splits it exactly where the HTML standard's
// tokenizer splits html (scripting on): the content of script, style, xmp, iframe,
// noembed, noframes, noscript, plaintext, title and textarea is text (a script's
// content ends where the script data states say, "<!--<script>" included); comments
// end at "-->", "--!>", "<!-->" and "<!--->"; bogus comments at the first ">"; a tag
// ends at the first ">" outside the values that the standard quotes; a tag or
// comment cut off by the end of the text is dropped as the standard drops it. A tag's
// name in the parsed text has the length of its name in html. Linear in html's size.
bool ReadAsBrowser(std::string_view html, std::string* parsed);
