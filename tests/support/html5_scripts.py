#!/usr/bin/python3
# Reference for the HTML reading tests: the scripts that a standard HTML5 parser
# (html5lib, scripting on) finds in each page. Pages come on standard input separated
# by NUL bytes; for each page it prints the texts of the script elements (HTML and SVG)
# that a browser runs, in document order, each followed by 0x1F, and ends the page with
# 0x1E. A script inside a template never runs. (html5lib cannot tell a script that the
# end of the page cut off, which never runs either: pages must not end inside one.)
import sys

import html5lib

SVG_SCRIPT = "{http://www.w3.org/2000/svg}script"

parser = html5lib.HTMLParser(namespaceHTMLElements=False)
out = []
for page in sys.stdin.buffer.read().split(b"\0"):
    tree = parser.parse(page.decode("utf-8"), scripting=True)

    def walk(element):
        if element.tag == "template":
            return
        if element.tag in ("script", SVG_SCRIPT) and element.text:
            out.append(element.text + "\x1f")
        for child in element:
            walk(child)

    walk(tree)
    out.append("\x1e")
sys.stdout.buffer.write("".join(out).encode("utf-8"))
