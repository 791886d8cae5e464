#!/usr/bin/python3
# Reference for the HTML reading tests: the scripts that a standard HTML5 parser
# (html5lib, scripting on) finds in each page. Pages come on standard input separated
# by NUL bytes; for each page it prints the texts of its script elements (HTML and SVG)
# in document order, each followed by 0x1F, and ends the page with 0x1E.
import sys

import html5lib

SVG_SCRIPT = "{http://www.w3.org/2000/svg}script"

parser = html5lib.HTMLParser(namespaceHTMLElements=False)
out = []
for page in sys.stdin.buffer.read().split(b"\0"):
    tree = parser.parse(page.decode("utf-8"), scripting=True)
    for element in tree.iter():
        if element.tag in ("script", SVG_SCRIPT) and element.text:
            out.append(element.text + "\x1f")
    out.append("\x1e")
sys.stdout.buffer.write("".join(out).encode("utf-8"))
