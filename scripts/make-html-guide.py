#!/usr/bin/python3
"""make-html-guide.py GUIDE.md OUTPUT.html: the user guide as one self-contained HTML page, for a
trader who opens it on Windows by a double click. Every picture the guide shows is put inline
(a data: address), so the page needs no file beside it and no network; a link to a heading of
the guide itself stays a link within the page. The guide's pictures are read from where the
Markdown names them, relative to GUIDE.md. Written whole or not at all.

Uses Python-Markdown from Debian's packages (python3-markdown), so it runs with Debian's
/usr/bin/python3."""
import base64
import html
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import markdown
from markdown.extensions import Extension
from markdown.treeprocessors import Treeprocessor

MEDIA_TYPES = {".svg": "image/svg+xml", ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg"}

STYLE = """
body { font-family: "Segoe UI", Arial, sans-serif; line-height: 1.5; color: #222; background: #fff;
       max-width: 62em; margin: 2em auto; padding: 0 1.5em; }
h1 { font-size: 1.9em; border-bottom: 2px solid #1E90FF; padding-bottom: .2em; }
h2 { font-size: 1.4em; margin-top: 1.8em; border-bottom: 1px solid #ddd; }
h3 { font-size: 1.15em; margin-top: 1.4em; }
img { max-width: 100%; height: auto; border: 1px solid #ddd; }
p > em:only-child { color: #555; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #ccc; padding: .35em .6em; vertical-align: top; text-align: left; }
th { background: #f2f6fa; }
code { font-family: Consolas, "Courier New", monospace; background: #f4f4f4; padding: 0 .2em; }
pre { background: #f4f4f4; padding: .8em; overflow-x: auto; }
pre code { padding: 0; }
"""


class InlinePictures(Treeprocessor):
    def __init__(self, md, folder):
        super().__init__(md)
        self.folder = folder
        self.missing = []

    def run(self, root):
        for image in root.iter("img"):
            source = image.get("src", "")
            if re.match(r"^[a-z]+:", source):
                self.missing.append(f"{source}: the page must hold its pictures, not link them")
                continue
            path = os.path.normpath(os.path.join(self.folder, source))
            media = MEDIA_TYPES.get(os.path.splitext(path)[1].lower())
            if media is None:
                self.missing.append(f"{source}: not a picture this page can hold (.svg, .png, .jpg)")
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                self.missing.append(f"{source}: {e.strerror} ({path})")
                continue
            image.set("src", f"data:{media};base64,{base64.b64encode(data).decode('ascii')}")
            # The picture's own size, so that the page keeps its layout while it loads.
            if media == "image/svg+xml":
                svg = ElementTree.fromstring(data)
                for attribute in ("width", "height"):
                    value = svg.get(attribute, "")
                    if re.fullmatch(r"[0-9.]+", value):
                        image.set(attribute, str(round(float(value))))


class Pictures(Extension):
    def __init__(self, folder):
        super().__init__()
        self.processor = None
        self.folder = folder

    def extendMarkdown(self, md):
        self.processor = InlinePictures(md, self.folder)
        md.treeprocessors.register(self.processor, "inline_pictures", 0)


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: make-html-guide.py GUIDE.md OUTPUT.html")
    guide, output = sys.argv[1], sys.argv[2]
    try:
        with open(guide, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise SystemExit(f"make-html-guide: {guide}: {e.strerror}")
    pictures = Pictures(os.path.dirname(os.path.abspath(guide)))
    converter = markdown.Markdown(extensions=["tables", "fenced_code", "toc", pictures])
    body = converter.convert(text)
    if pictures.processor.missing:
        raise SystemExit("make-html-guide: " + guide + ": " + "; ".join(pictures.processor.missing))
    title = re.search(r"^# (.+)$", text, re.M)
    title = title.group(1) if title else os.path.basename(guide)
    page = ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            f"<title>{html.escape(title)}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n"
            f"{body}\n</body>\n</html>\n")
    folder = os.path.dirname(os.path.abspath(output))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".make-html-guide.", suffix=".part")
    try:
        with os.fdopen(handle, "w", encoding="utf-8", newline="\n") as f:
            f.write(page)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise
    print(f"make-html-guide: wrote {output} ({len(page.encode('utf-8'))} bytes)")


if __name__ == "__main__":
    main()
