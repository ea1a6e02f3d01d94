#!/usr/bin/env python3
"""`quor serve --web` against raw WebSocket callers on loopback: a call from
the login to the menu and back, sign-up, `quor who`, and what a stranger
gains with a wrong Origin, a wrong path, bad or huge frames, a forged
X-Forwarded-For, silence, or by never reading.

Usage: web_line_test.py QUOR_BINARY"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import warnings
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_client import Closed, WebCaller  # noqa: E402

QUOR = None
# Where scripts/deps puts xterm.js; where npm could not, the checks of its files skip.
XTERM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".tools", "node_modules", "@xterm")


class Board:
    def __init__(self, settings=(), args=()):
        self.home = tempfile.mkdtemp(prefix="quor-web-")
        subprocess.run([QUOR, "init", self.home], check=True, stdout=subprocess.DEVNULL, timeout=30)
        subprocess.run([QUOR, "users", "passwd", "Sysop Person", "--home", self.home], input=b"secret123\n",
                       check=True, stdout=subprocess.DEVNULL, timeout=30)
        ini = os.path.join(self.home, "quor.ini")
        with open(ini) as f:
            text = f.read()
        # Every test caller calls from 127.0.0.1, and one that has just gone may
        # hold its node a moment longer: the calls-per-address limit is off
        # unless a test sets it.
        defaults = (("IdleSeconds", "20"), ("LockoutSeconds", "0"), ("NodesPerAddress", "0"))
        for key, value in defaults + tuple(settings):
            text, n = re.subn(r"(?m)^%s=.*$" % key, "%s=%s" % (key, value), text)
            if n == 0:
                text = text.replace("[Serve]\n", "[Serve]\n%s=%s\n" % (key, value), 1)
        with open(ini, "w") as f:
            f.write(text)
        self.proc = subprocess.Popen([QUOR, "serve", "--home", self.home, "--telnet", "127.0.0.1:0",
                                      "--web", "127.0.0.1:0"] + list(args),
                                     stdout=subprocess.PIPE, start_new_session=True)
        shown = b""
        while b"web on " not in shown:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the server did not start: %r" % shown)
            shown += line
        self.port = int(re.search(rb"web on 127\.0\.0\.1:(\d+)", shown).group(1))
        self.telnet = int(re.search(rb"telnet on 127\.0\.0\.1:(\d+)", shown).group(1))

    def log(self):
        with open(os.path.join(self.home, "quor.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, part, seconds=10):
        deadline = time.monotonic() + seconds
        while part not in self.log():
            if time.monotonic() > deadline:
                raise AssertionError("no %r in the log:\n%s" % (part, self.log()))
            time.sleep(0.02)

    def who(self):
        return subprocess.run([QUOR, "who", "--home", self.home], capture_output=True, text=True, timeout=30).stdout

    def get(self, path, headers=None):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, dict(answer.headers), answer.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), b""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()
        try:
            os.killpg(self.proc.pid, 9)  # any node left
        except ProcessLookupError:
            pass
        shutil.rmtree(self.home, ignore_errors=True)


def log_in(caller, name="Sysop Person", password="secret123"):
    caller.read_until("Name: ")
    caller.send(name + "\r")
    caller.read_until("Password: ")
    caller.send(password + "\r")


class WebLine(unittest.TestCase):
    def board(self, *settings, args=()):
        board = Board(settings, args)
        self.addCleanup(board.stop)
        return board

    def test_a_call_signs_up_shows_in_who_and_logs_off(self):
        board = self.board()
        caller = WebCaller(board.port, origin="own")
        self.assertEqual(caller.status, 101)
        screen = caller.read_until("Name: ")
        self.assertIn("Your terminal: ANSI, UTF-8.", screen)
        caller.send("NEW\r")
        caller.read_until("name")
        caller.send("Web Walker\r")
        caller.read_until("assword")
        caller.send("long enough\r")
        caller.read_until("assword")
        caller.send("long enough\r")
        menu = caller.read_until("Logoff")
        self.assertIn("\u2500", menu + caller.read_until(": ", 5) if "\u2500" not in menu else menu)
        who = board.who()
        self.assertRegex(who, r"Web Walker.*web")
        caller.send("!")
        self.assertIn("Thanks for calling!", caller.ended())
        board.wait_log(" end support ")
        log = board.log()
        self.assertRegex(log, r"node 1 127\.0\.0\.1:\d+ connect web\n")
        self.assertIn('sign-up "Web Walker"', log)
        self.assertNotIn("long enough", log)

    def test_only_the_boards_own_page_may_call(self):
        board = self.board()
        for origin, path, protocol in ((None, "/call", "quor"), ("http://evil.example", "/call", "quor"),
                                       ("http://127.0.0.1:1", "/call", "quor"), ("null", "/call", "quor"),
                                       ("own", "/other", "quor"), ("own", "/call", "chat")):
            caller = WebCaller(board.port, origin=origin, path=path, protocol=protocol)
            self.assertNotEqual(caller.status, 101, (origin, path, protocol))
            caller.close()
        self.assertNotIn("connect web", board.log())

    def test_a_named_origin_is_the_only_one(self):
        board = self.board(("WebOrigin", "https://bbs.example.org"))
        self.assertNotEqual(WebCaller(board.port, origin="own").status, 101)
        caller = WebCaller(board.port, origin="https://bbs.example.org")
        self.assertEqual(caller.status, 101)
        caller.read_until("Name: ")

    def test_bad_and_huge_frames_end_that_call_only(self):
        board = self.board()
        cases = (
            ("a message longer than the most", dict(data=b"x" * 5000)),
            ("a fragmented one that grows past it", dict(data=b"x" * 3000, fin=False)),
            ("a length of a terabyte", dict(data=b"x" * 10, length=1 << 40)),
            ("an unknown opcode", dict(data=b"x", opcode=3)),
        )
        for what, frame in cases:
            caller = WebCaller(board.port, origin="own")
            caller.read_until("Name: ")
            data = frame.pop("data")
            caller.send(data, **frame)
            if frame.get("fin") is False:
                caller.send(b"y" * 3000, opcode=0)
            try:
                caller.read_until("Password: ", 10)
                self.fail(what + ": the call went on")
            except Closed:
                pass
            caller.close()
        board.wait_log("hangup before login")
        # The front is still there for the next caller.
        caller = WebCaller(board.port, origin="own")
        log_in(caller)
        caller.read_until("Logoff")
        self.assertNotIn("died", board.log())

    def test_the_limits_per_address_hold_and_a_forwarded_address_is_believed_only_from_the_proxy(self):
        board = self.board(("NodesPerAddress", "1"))
        first = WebCaller(board.port, origin="own", headers=["X-Forwarded-For: 203.0.113.7"])
        first.read_until("Name: ")
        second = WebCaller(board.port, origin="own", headers=["X-Forwarded-For: 203.0.113.8"])
        self.assertIn("No more than 1 call at once from one address, call back later.", second.ended())
        board.wait_log("busy 127.0.0.1:")
        self.assertNotIn("203.0.113", board.log())

    def test_behind_the_named_proxy_each_forwarded_address_counts_alone(self):
        board = self.board(("NodesPerAddress", "1"), ("WebProxy", "127.0.0.1"))
        one = WebCaller(board.port, origin="own", headers=["X-Forwarded-For: 10.9.9.9, 203.0.113.7"])
        one.read_until("Name: ")
        two = WebCaller(board.port, origin="own", headers=["X-Forwarded-For: 203.0.113.8"])
        two.read_until("Name: ")
        three = WebCaller(board.port, origin="own", headers=["X-Forwarded-For: 203.0.113.8"])
        self.assertIn("No more than 1 call at once", three.ended())
        board.wait_log("node 1 203.0.113.7 connect web")
        board.wait_log("node 2 203.0.113.8 connect web")
        self.assertNotIn("10.9.9.9", board.log())

    def test_wrong_passwords_end_the_call_and_are_logged(self):
        board = self.board()
        caller = WebCaller(board.port, origin="own")
        for _ in range(3):
            log_in(caller, password="wrong one")
        caller.ended()
        board.wait_log('login refused "Sysop Person"')
        self.assertNotIn("wrong one", board.log())

    def test_a_silent_caller_is_cut_at_the_login_deadline(self):
        board = self.board(("LoginSeconds", "1"))
        caller = WebCaller(board.port, origin="own")
        self.assertIn("No login within 1 second: goodbye.", caller.ended(15))
        board.wait_log("hangup before login (no login in time)")

    def test_a_caller_who_takes_no_output_is_ended_by_the_idle_limit_and_holds_nobody_up(self):
        board = self.board(("IdleSeconds", "1"), args=("--start", "news"))
        news = "".join("All the news that fits, and then some more of it, line %d\r\n" % i for i in range(6000))
        for name in ("QUORNEWS.ASC", "QUORNEWS.ANS"):
            with open(os.path.join(board.home, "text", name), "w") as f:
                f.write(news)
        stalled = WebCaller(board.port, origin="own")
        log_in(stalled)
        # Never read again: the page's socket, the front's hold and the
        # node's stream fill, and the node's own limit ends the call.
        time.sleep(0.5)
        other = WebCaller(board.port, origin="own")
        log_in(other)
        other.read_until("line 3\r\n")
        board.wait_log("node 1 127.0.0.1", 1)
        board.wait_log(" end news idle\n", 30)
        self.assertNotIn("died", board.log())
        stalled.close()

    def test_the_page_and_its_files_come_from_the_board(self):
        board = self.board()
        status, headers, page = board.get("/")
        self.assertEqual(status, 200)
        policy = headers["content-security-policy"]
        self.assertIn("script-src 'self'", policy)
        self.assertIn("default-src 'none'", policy)
        text = page.decode()
        self.assertIn("telnet 127.0.0.1 %d" % board.telnet, text)
        self.assertNotIn("http", re.sub(r'href="/[^"]*"', "", text))  # nothing from another site
        files = [("/call.js", "text/javascript"), ("/DejaVuSansMono.ttf", "font/ttf"), ("/vote.html", "text/html")]
        if os.path.isdir(XTERM):
            files += [("/xterm.js", "text/javascript"), ("/addon-fit.js", "text/javascript"), ("/xterm.css", "text/css")]
        for path, kind in files:
            status, headers, body = board.get(path)
            self.assertEqual((status, headers["content-type"].split(";")[0]), (200, kind), path)
            self.assertGreater(len(body), 100, path)
        for path in ("/nothing", "/../quor.ini", "/users.db", "/%2e%2e/quor.ini"):
            self.assertEqual(board.get(path)[0], 404, path)


if __name__ == "__main__":
    warnings.simplefilter("ignore", ResourceWarning)  # callers the board hung up on
    QUOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
