#!/usr/bin/env python3
"""The board's web pages in a real browser.

Makes a board with scripted visits (a hostile question among them), writes the
pages with `quor web --out` and serves them with `quor web --serve`, then opens
each page in headless Chromium, driven over its DevTools pipe, at a desktop's
width (1200 px) and a phone's (390 px), and checks what the browser laid out:
the bars of the booth, the wall's 80 columns within reach, the board's name,
how to call, no page wider than the window, no script errors and no script
run. Screenshots (NAME-WIDTH.png) are kept in the output directory.

Usage: browser_test.py QUOR_BINARY OUTPUT_DIR
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def find_chromium():
    for name in (os.environ.get("QUOR_CHROMIUM", ""), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


class Browser:
    """Headless Chromium spoken to over --remote-debugging-pipe (fds 3 and 4)."""

    def __init__(self, chromium, profile):
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--remote-debugging-pipe", "--window-size=1024,900"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to start as root without it

        def child_fds():
            # Out of the way first: either pipe end may itself be 3 or 4.
            read_end, write_end = os.dup(to_chrome_r), os.dup(from_chrome_w)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        self.proc = subprocess.Popen([chromium] + flags + ["about:blank"], preexec_fn=child_fds, pass_fds=(3, 4),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.time() > deadline:
                raise TimeoutError("no answer from Chromium")
            chunk = os.read(self.from_chrome, 65536)
            if not chunk:
                raise RuntimeError("Chromium closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_chrome, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, session, timeout=30):
        deadline = time.time() + timeout
        for i, event in enumerate(self.events):
            if event.get("method") == method and event.get("sessionId") == session:
                return self.events.pop(i)
        while True:
            event = self._read_message(deadline)
            if event.get("method") == method and event.get("sessionId") == session:
                return event
            self.events.append(event)

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Page:
    def __init__(self, browser, url, width):
        self.browser = browser
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page.enable", "Runtime.enable", "Log.enable"):
            browser.call(domain, session=self.session)
        # A phone lays a page out 980 px wide unless the page asks otherwise.
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": width, "height": 900, "deviceScaleFactor": 1, "mobile": width < 600},
                     session=self.session)
        browser.call("Page.navigate", {"url": url}, session=self.session)
        browser.wait_event("Page.loadEventFired", self.session)

    def eval(self, expression):
        result = self.browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                                   session=self.session)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def errors(self):
        found = []
        for event in self.browser.events:
            if event.get("sessionId") != self.session:
                continue
            method = event.get("method")
            params = event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"].get("text"))
            elif method == "Runtime.consoleAPICalled" and params.get("type") == "error":
                found.append(str(params.get("args")))
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                text = params["entry"].get("text", "")
                if "favicon" not in text:
                    found.append(text)
        return found

    def screenshot(self, path):
        import base64
        data = self.browser.call("Page.captureScreenshot", {"format": "png"}, session=self.session)["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))


def run(quor, *args, keys=b""):
    subprocess.run([quor, *args], input=keys, check=True, stdout=subprocess.DEVNULL, timeout=30)


BBS_NAME = "Night Owl BBS \u2014 Caf\u00e9 Edition"


def make_board(quor, home):
    run(quor, "init", home)
    with open(os.path.join(home, "quor.ini"), "a", encoding="utf-8") as ini:
        ini.write("\n[System]\nBBSName=" + BBS_NAME + "\n")
    hostile = b"<script>document.title='owned'</script><img src=x onerror=alert(1)>"
    run(quor, "run", "vote", "--home", home, "--no-pause", "--user", "Ann Author",
        keys=b"A" + hostile + b"\rYes\rNo\r\rYQ\r")
    listed = subprocess.run([quor, "vote", "list", "--format", "json", "--home", home], check=True,
                            capture_output=True, timeout=30).stdout
    slot = str([q["slot"] for q in json.loads(listed) if "owned" in q["question"]][0]).encode()
    for name, answer in (("Ann Author", b"1"), ("Bob Voter", b"1"), ("Cid Voter", b"2")):
        run(quor, "run", "vote", "--home", home, "--no-pause", "--user", name,
            keys=b"V" + slot + b"\r" + answer + b"\r \rQ\r")
    for text in (b"First words on the wall", b"Kilroy was here"):
        run(quor, "run", "graffiti", "--home", home, "--no-pause", "--user", "Ann Author",
            keys=b"W" + text + b"\r\rY\r")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check_pages(browser, base, shots, failures, width):
    def expect(condition, what):
        if not condition:
            failures.append(f"{base} at {width} px: {what}")

    def check_layout(page, name):
        expect(page.eval("document.title").endswith(" - " + BBS_NAME), f"{name}: title {page.eval('document.title')}")
        expect(BBS_NAME in page.eval("document.querySelector('header a').innerText"), f"{name}: heading")
        expect("telnet 127.0.0.1 2323" in page.eval("document.querySelector('.lobby').innerText"),
               f"{name}: how to call")
        expect(page.eval("window.innerWidth") == width, f"{name}: laid out {page.eval('window.innerWidth')} px wide")
        expect(page.eval("document.documentElement.scrollWidth") <= width,
               f"{name}: page {page.eval('document.documentElement.scrollWidth')} px wide")
        expect(page.errors() == [], f"{name} errors {page.errors()}")
        page.screenshot(os.path.join(shots, name.replace(".html", "-%d.png" % width)))

    vote = Page(browser, base + "/vote.html", width)
    expect(vote.eval("document.title").startswith("The voting booth"), "a question's text ran as script")
    expect(vote.eval("document.querySelectorAll('script,img').length") == 0, "caller text became markup")
    expect("<script>document.title='owned'</script>" in vote.eval("document.body.innerText"),
           "the hostile question is not shown as text")
    # The first question, answered 2 : 1 of 3 votes, lays out bars of 66% and 33% of the track.
    widths = vote.eval("""[...document.querySelectorAll('.q')].slice(-1)[0] &&
        [...[...document.querySelectorAll('.q')].find(q => q.innerText.includes('owned'))
        .querySelectorAll('.bar')].map(b => b.getBoundingClientRect().width /
                                             b.parentElement.getBoundingClientRect().width)""")
    expect(widths and len(widths) == 2 and abs(widths[0] - 0.66) < 0.01 and abs(widths[1] - 0.33) < 0.01,
           f"bar widths {widths}")
    rows = vote.eval("""[...[...document.querySelectorAll('.q')].find(q => q.innerText.includes('owned'))
        .querySelectorAll('.row')].map(r => r.innerText.replace(/\\s+/g, ' ').trim())""")
    expect(rows == ["2 66% Yes", "1 33% No"], f"answer rows {rows}")
    check_layout(vote, "vote.html")

    wall = Page(browser, base + "/wall.html", width)
    text = wall.eval("document.querySelector('pre.ansi').innerText")
    expect(text.index("Kilroy was here") < text.index("First words on the wall"), "newest entry not on top")
    expect("Ann Author" not in wall.eval("document.body.innerText"), "the signed wall was published")
    # 80 columns of the monospace font: as wide as 80 of its characters (padding aside).
    ratio = wall.eval("""(() => { const pre = document.querySelector('pre.ansi');
        const probe = document.createElement('span'); probe.textContent = '\u2500'.repeat(80);
        pre.appendChild(probe); const w = probe.getBoundingClientRect().width; probe.remove();
        const style = getComputedStyle(pre);
        return (pre.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)) / w; })()""")
    expect(ratio is not None and abs(ratio - 1.0) < 0.02, f"wall block is {ratio} of 80 columns")
    # All 80 columns on the screen, or within reach by scrolling the wall's own box.
    reach = wall.eval("""(() => { const box = document.querySelector('.screen').getBoundingClientRect();
        const pre = document.querySelector('pre.ansi').getBoundingClientRect();
        const scroller = document.querySelector('.screen');
        return [box.right <= window.innerWidth + 0.5,
                pre.right <= box.right + 0.5 || scroller.scrollWidth > scroller.clientWidth,
                parseFloat(getComputedStyle(document.querySelector('pre.ansi')).fontSize)]; })()""")
    expect(reach[0] and reach[1], f"the wall is cut off: {reach}")
    expect(reach[2] >= 7, f"the wall's letters are {reach[2]} px")
    check_layout(wall, "wall.html")

    for name in ("index.html", "news.html", "fortune.html"):
        page = Page(browser, base + "/" + name, width)
        expect(len(page.eval("document.body.innerText")) > 20, f"{name} is empty")
        check_layout(page, name)


def main():
    quor, shots = sys.argv[1], sys.argv[2]
    chromium = find_chromium()
    if chromium is None:
        print("chromium not found: skipped")
        return SKIP
    os.makedirs(shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quor-web-")
    server = None
    browser = None
    failures = []
    try:
        home = os.path.join(work, "board")
        make_board(quor, home)
        run(quor, "web", "--home", home, "--out", os.path.join(work, "site"))
        port = free_port()
        server = subprocess.Popen([quor, "web", "--home", home, "--serve", f"127.0.0.1:{port}"],
                                  stdout=subprocess.DEVNULL)
        base = f"http://127.0.0.1:{port}"
        for _ in range(100):
            try:
                urllib.request.urlopen(base + "/", timeout=1)
                break
            except OSError:
                time.sleep(0.05)
        # Nothing but the pages: no files of the board, no listings, GET only.
        for path in ("/../quor.ini", "/users.db", "/data/braevote.dat", "/site/"):
            try:
                urllib.request.urlopen(base + path, timeout=5)
                failures.append(f"{path} was served")
            except urllib.error.HTTPError as e:
                if e.code != 404:
                    failures.append(f"{path}: status {e.code}")
        try:
            urllib.request.urlopen(urllib.request.Request(base + "/vote.html", data=b"x", method="POST"), timeout=5)
            failures.append("POST was answered")
        except urllib.error.HTTPError:
            pass

        browser = Browser(chromium, os.path.join(work, "profile"))
        for width in (1200, 390):
            check_pages(browser, "file://" + os.path.join(work, "site"), shots, failures, width)
            check_pages(browser, base, shots, failures, width)
    finally:
        if browser:
            browser.close()
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
