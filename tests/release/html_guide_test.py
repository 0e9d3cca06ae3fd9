#!/usr/bin/env python3
"""The trader's HTML guide of the release zip, as a browser shows it: user-guide.html is taken
out of the zip alone, into an empty folder (so a picture it only links to is missing), and
opened in headless Chromium, driven over the DevTools protocol. Every picture the Markdown guide
shows must be in the page, held inline, decoded and drawn at a size; the page may fetch nothing
but itself; every link to a heading must find it. A screenshot of the whole page is kept
beside the zips (user-guide-screenshot.png) to look at.

    python3 tests/release/html_guide_test.py RELEASE_FOLDER

RELEASE_FOLDER holds the zips that scripts/package.sh wrote. Chromium is the one on PATH
(chromium, chromium-browser), or CHROMIUM."""
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

RELEASE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "dist")
SCREENSHOT = os.path.join(RELEASE, "user-guide-screenshot.png")


def find_chromium():
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


class Browser:
    """Chromium headless with the DevTools protocol on a pipe (fds 3 and 4): no port, no
    websocket library."""

    def __init__(self, chromium, profile):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()

        def descriptors():
            # Copies first, so that neither end is overwritten by the other, and each lands on
            # its number inheritable (a dup2 onto itself would keep close-on-exec).
            reading, writing = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-quic", "--hide-scrollbars",
                 f"--user-data-dir={profile}", "--remote-debugging-pipe"]
        # Chromium's sandbox refuses to start as root; a user's run keeps it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.process = subprocess.Popen([chromium, *flags, "about:blank"], preexec_fn=descriptors,
                                        close_fds=False, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.next_id = 0
        self.replies, self.events = {}, []
        self.arrived = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        buffer = b""
        while True:
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                break
            buffer += chunk
            while b"\0" in buffer:
                message, buffer = buffer.split(b"\0", 1)
                message = json.loads(message)
                with self.arrived:
                    if "id" in message:
                        self.replies[message["id"]] = message
                    else:
                        self.events.append(message)
                    self.arrived.notify_all()
        with self.arrived:
            self.closed = True
            self.arrived.notify_all()

    def send(self, method, params=None, session=None, timeout=60):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        with self.arrived:
            if not self.arrived.wait_for(lambda: self.next_id in self.replies or getattr(self, "closed", False),
                                         timeout):
                raise AssertionError(f"Chromium did not answer {method} within {timeout} s")
        reply = self.replies.get(self.next_id)
        if reply is None:
            raise AssertionError(f"Chromium ended before it answered {method}: "
                                 f"{self.process.stderr.read().decode(errors='replace')[-2000:]}")
        if "error" in reply:
            raise AssertionError(f"{method}: {reply['error']}")
        return reply["result"]

    def wait_for_event(self, method, timeout=60):
        with self.arrived:
            if not self.arrived.wait_for(lambda: any(e["method"] == method for e in self.events), timeout):
                raise AssertionError(f"no {method} within {timeout} s")

    def close(self):
        try:
            self.send("Browser.close", timeout=10)
        except AssertionError:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


IMAGES = """JSON.stringify(Array.from(document.images).map(i => ({
  alt: i.alt, inline: i.src.startsWith("data:"), complete: i.complete,
  naturalWidth: i.naturalWidth, naturalHeight: i.naturalHeight,
  shownWidth: i.getBoundingClientRect().width, shownHeight: i.getBoundingClientRect().height})))"""
LINKS = """JSON.stringify(Array.from(document.querySelectorAll('a[href^="#"]'))
  .map(a => a.getAttribute("href").slice(1)).filter(id => !document.getElementById(decodeURIComponent(id))))"""


class HtmlGuide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        zips = [z for z in glob.glob(os.path.join(RELEASE, "Varnostrelium-*-win32.zip"))
                if not z.endswith("-tools-win32.zip")]
        if len(zips) != 1:
            raise AssertionError(f"{RELEASE}: expected one Varnostrelium-VERSION-win32.zip, found {zips}")
        cls.zip = zips[0]
        chromium = find_chromium()
        if chromium is None:
            raise AssertionError("Chromium is not installed (scripts/setup.sh --native installs Debian's chromium)")
        cls.scratch = tempfile.mkdtemp(prefix="html-guide-test.")
        with zipfile.ZipFile(cls.zip) as z:
            names = z.namelist()
            page = [n for n in names if n.endswith("/user-guide.html")]
            guide = [n for n in names if n.endswith("/user-guide.md")]
            if len(page) != 1 or len(guide) != 1:
                raise AssertionError(f"{cls.zip} holds no user-guide.html beside user-guide.md: {names}")
            cls.markdown = z.read(guide[0]).decode("utf-8")
            cls.page = os.path.join(cls.scratch, "alone", "user-guide.html")
            os.makedirs(os.path.dirname(cls.page))
            with open(cls.page, "wb") as f:
                f.write(z.read(page[0]))
        cls.browser = Browser(chromium, os.path.join(cls.scratch, "profile"))
        try:
            cls.render()
        except BaseException:
            cls.browser.close()
            raise

    @classmethod
    def render(cls):
        b = cls.browser
        target = b.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = b.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        b.send("Network.enable", session=session)
        b.send("Page.enable", session=session)
        b.send("Emulation.setDeviceMetricsOverride",
               {"width": 1100, "height": 900, "deviceScaleFactor": 1, "mobile": False}, session=session)
        b.events.clear()
        navigated = b.send("Page.navigate", {"url": "file://" + cls.page}, session=session)
        if navigated.get("errorText"):
            raise AssertionError(f"{cls.page}: {navigated['errorText']}")
        b.wait_for_event("Page.loadEventFired")

        def evaluate(expression):
            result = b.send("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session=session)
            return json.loads(result["result"]["value"])

        cls.images = evaluate(IMAGES)
        cls.broken_links = evaluate(LINKS)
        cls.title = evaluate("JSON.stringify(document.title)")
        cls.requests = [e["params"]["request"]["url"] for e in b.events if e["method"] == "Network.requestWillBeSent"]
        height = b.send("Page.getLayoutMetrics", session=session)["cssContentSize"]["height"]
        b.send("Emulation.setDeviceMetricsOverride",
               {"width": 1100, "height": int(height), "deviceScaleFactor": 1, "mobile": False}, session=session)
        shot = b.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True},
                      session=session, timeout=120)
        with open(SCREENSHOT + ".part", "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        os.replace(SCREENSHOT + ".part", SCREENSHOT)
        print(f"html-guide: {len(cls.images)} pictures drawn; the page as Chromium drew it: {SCREENSHOT}")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_every_picture_of_the_guide_is_in_the_page(self):
        shown = re.findall(r"!\[([^\]]*)\]\(", self.markdown)
        self.assertGreater(len(shown), 0, "the guide shows no picture")
        self.assertEqual([i["alt"] for i in self.images], shown)

    def test_every_picture_is_inline_decoded_and_drawn(self):
        for image in self.images:
            with self.subTest(image["alt"]):
                self.assertTrue(image["inline"], "the picture is linked, not held by the page")
                self.assertTrue(image["complete"] and image["naturalWidth"] > 0 and image["naturalHeight"] > 0,
                                f"the picture was not decoded: {image}")
                self.assertGreater(image["shownWidth"], 100, f"the picture is drawn too small: {image}")
                self.assertGreater(image["shownHeight"], 50, f"the picture is drawn too small: {image}")

    def test_the_page_fetches_nothing_but_itself(self):
        others = [url for url in self.requests if not url.startswith("data:") and url != "file://" + self.page]
        self.assertEqual(others, [])

    def test_every_link_to_a_heading_finds_it(self):
        self.assertEqual(self.broken_links, [])
        self.assertTrue(self.title.strip(), "the page has no title")


if __name__ == "__main__":
    unittest.main(verbosity=2)
