#!/usr/bin/env python3
"""The web line as callers use it: `quor serve --web` and its page in
headless Chromium, driven over the DevTools pipe. Two callers at once open
the page, read the login screen from the terminal's buffer, sign up, vote in
the booth, read the results and leave; one screenshot of the 80x25 terminal
is checked for the box characters' lines and the PC colours (decoded by the
browser itself, in a page of its own). The screenshot is kept in OUTPUT_DIR.

Usage: web_browser_test.py QUOR_BINARY OUTPUT_DIR"""
import base64
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "web"))
import browser_test  # noqa: E402
import web_line_test  # noqa: E402

SCREEN = """(() => {
  const t = window.quorTerminal;
  if (!t) return "";
  const b = t.buffer.active, rows = [];
  for (let y = 0; y < t.rows; ++y) rows.push(b.getLine(b.viewportY + y).translateToString(true));
  return rows.join("\\n");
})()"""

# Columns, foreground colour (an index of the 16, -1 for the default) and
# text of the first row that holds a run of at least 20 light horizontals.
RULE = """(() => {
  const t = window.quorTerminal, b = t.buffer.active;
  for (let y = 0; y < t.rows; ++y) {
    const line = b.getLine(b.viewportY + y), text = line.translateToString(true);
    const at = text.indexOf("\\u2500".repeat(20));
    if (at < 0) continue;
    let end = at;
    while (end < text.length && text[end] === "\\u2500") ++end;
    const cell = line.getCell(at);
    return {row: y, first: at, end: end, colour: cell.isFgDefault() ? -1 : cell.getFgColor(),
            bold: cell.isBold() ? 1 : 0};
  }
  return null;
})()"""


class Caller:
    def __init__(self, browser, url):
        self.page = browser_test.Page(browser, url, 1024)
        self.browser = browser

    def screen(self):
        return self.page.eval(SCREEN) or ""

    def wait(self, text, seconds=20):
        deadline = time.monotonic() + seconds
        while text not in self.screen():
            if time.monotonic() > deadline:
                raise AssertionError("no %r on the screen:\n%s" % (text, self.screen()))
            time.sleep(0.05)
        return self.screen()

    def keys(self, text):
        """Each character as typed; \\r is the Enter key."""
        self.browser.call("Page.bringToFront", session=self.page.session)
        self.page.eval("window.quorTerminal.focus()")
        for c in text:
            if c == "\r":
                for kind in ("keyDown", "keyUp"):
                    event = {"type": kind, "key": "Enter", "code": "Enter", "windowsVirtualKeyCode": 13}
                    if kind == "keyDown":
                        event["text"] = "\r"
                    self.browser.call("Input.dispatchKeyEvent", event, session=self.page.session)
            else:
                self.browser.call("Input.insertText", {"text": c}, session=self.page.session)


def main():
    quor, shots = sys.argv[1], sys.argv[2]
    chromium = browser_test.find_chromium()
    if not chromium:
        print("skipped: no Chromium")
        return browser_test.SKIP
    if not os.path.isdir(web_line_test.XTERM):
        print("skipped: xterm.js is not installed (scripts/deps)")
        return browser_test.SKIP
    os.makedirs(shots, exist_ok=True)
    web_line_test.QUOR = quor
    board = web_line_test.Board(args=("--start", "vote"))
    profile = tempfile.mkdtemp(prefix="quor-chromium-")
    browser = browser_test.Browser(chromium, profile)
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    try:
        url = "http://127.0.0.1:%d/" % board.port
        amy, bob = Caller(browser, url), Caller(browser, url)
        for caller in (amy, bob):
            login = caller.wait("Name: ")
            expect("Welcome to" in login and "ANSI, UTF-8" in login, "the login screen: " + login)
        for caller, name in ((amy, "Web Amy"), (bob, "Web Bob")):
            caller.keys("NEW\r")
            caller.wait("Your name (first and last): ")
            caller.keys(name + "\r")
            caller.wait("Choose a password")
            caller.keys("amy's long secret\r" if caller is amy else "bob's long secret\r")
            caller.wait("The same password again")
            caller.keys("amy's long secret\r" if caller is amy else "bob's long secret\r")
        for caller in (amy, bob):
            caller.wait("Your choice")
        who = board.who()
        expect("Web Amy" in who and "Web Bob" in who and who.count(" web ") >= 2, "quor who: " + who)

        rule = amy.page.eval(RULE)
        expect(rule is not None, "no box line on the booth's screen:\n" + amy.screen())
        shot = os.path.join(shots, "call-booth.png")
        if rule:
            check_screenshot(browser, amy, rule, shot, expect)

        for caller, answer in ((amy, "2"), (bob, "1")):
            caller.keys("V1\r" + answer + "\r")
        for caller in (amy, bob):
            results = caller.wait("Press any key")
            expect("%" in results and "Best modem speed" in results, "the results: " + results)
            caller.keys(" ")
            caller.wait("press [Enter] to return")
            caller.keys("\r")
            caller.wait("Your choice")
            caller.keys("Q")
        for caller in (amy, bob):
            caller.wait("Press Enter to return")
            caller.keys("\r")
        for caller in (amy, bob):
            caller.wait("Thanks for calling")
            deadline = time.monotonic() + 10
            while not caller.page.eval("window.quorCallEnded === true") and time.monotonic() < deadline:
                time.sleep(0.05)
            expect(caller.page.eval("document.getElementById('state').textContent").startswith("The call has ended"),
                   "the page did not see the call end")
            expect(not caller.page.errors(), "errors in the page: %s" % caller.page.errors())
        board.wait_log(" end vote return\n")
        log = board.log()
        expect(log.count(" connect web\n") == 2, "two web calls in the log:\n" + log)
        expect('sign-up "Web Amy"' in log and 'sign-up "Web Bob"' in log, "both sign-ups in the log:\n" + log)
        expect("long secret" not in log, "a password in the log")
    finally:
        browser.close()
        board.stop()
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


def check_screenshot(browser, caller, rule, shot, expect):
    """The terminal's picture: the rule of light horizontals one unbroken
    line in its colour, and the 16 colours' black background."""
    box = caller.page.eval("""(() => { const r = document.querySelector('.xterm-screen').getBoundingClientRect();
        return {x: r.x, y: r.y, width: r.width, height: r.height}; })()""")
    data = browser.call("Page.captureScreenshot", {"format": "png", "clip": dict(box, scale=1)},
                        session=caller.page.session)["data"]
    with open(shot, "wb") as out:
        out.write(base64.b64decode(data))
    expect(abs(box["width"] / 80 - box["height"] / 25 * 0.5) < box["width"] / 80, "not 80x25 cells: %s" % box)
    # The rule's colour as xterm.js draws it: index 12 is bright blue (the
    # board's bold blue), #5555ff in the page's palette.
    expect(rule["colour"] in (4, 12), "the rule's colour index: %s" % rule)
    colour = [0x55, 0x55, 0xFF] if rule["colour"] == 12 or rule["bold"] else [0x00, 0x00, 0xAA]
    decoder = browser_test.Page(browser, "about:blank", 1024)
    cell_w, cell_h = box["width"] / 80, box["height"] / 25
    found = decoder.eval("""new Promise((done) => {
      const img = new Image();
      img.onload = () => {
        const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
        const g = c.getContext('2d'); g.drawImage(img, 0, 0);
        const near = (p, q) => Math.abs(p[0] - q[0]) < 40 && Math.abs(p[1] - q[1]) < 40 && Math.abs(p[2] - q[2]) < 40;
        const want = %s, x0 = Math.ceil(%f), x1 = Math.floor(%f), y0 = Math.floor(%f), y1 = Math.ceil(%f);
        let best = 0;
        for (let y = y0; y < y1; ++y) {
          const row = g.getImageData(x0, y, x1 - x0, 1).data;
          let n = 0;
          for (let i = 0; i < row.length; i += 4) if (near([row[i], row[i+1], row[i+2]], want)) ++n;
          best = Math.max(best, n / (x1 - x0));
        }
        const all = g.getImageData(0, 0, c.width, c.height).data;
        let black = 0;
        for (let i = 0; i < all.length; i += 4) if (all[i] < 16 && all[i+1] < 16 && all[i+2] < 16) ++black;
        done({line: best, black: black / (all.length / 4)});
      };
      img.onerror = () => done(null);
      img.src = 'data:image/png;base64,%s';
    })""" % (json.dumps(colour), rule["first"] * cell_w + 1, rule["end"] * cell_w - 1, rule["row"] * cell_h,
             (rule["row"] + 1) * cell_h, data))
    expect(found is not None, "the screenshot does not decode")
    if found:
        expect(found["line"] > 0.95, "the rule is not one line in its colour: %s" % found)
        expect(found["black"] > 0.5, "the background is not black: %s" % found)


if __name__ == "__main__":
    sys.exit(main())
