#!/usr/bin/env python3
"""scripts/layers on small trees of its own: what it lets through and what it refuses."""

import os
import subprocess
import sys
import tempfile
import unittest

LAYERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers")

README = """# A tree

## Code map

| folder | owns | may call |
|---|---|---|
| `host/` | the contract | nothing |
| `vote/`, `news/` | a module each | `host/` only |
| `session/` | a visit | `host/` |
| `app/` | the command | `session/`, `vote/` and what they call |
| `testing/` | the tests' help | `session/` |

| path | what it is |
|---|---|
{rows}

## After
"""

ROWS = """| `host/host.h` | the contract |
| `vote/` | the booth |
| `session/visit.*` | the visit |
| `app/main.cpp` | the command |"""

# The tree every case starts from: each file and what it includes.
BASE = {
    "host/host.h": [],
    "vote/vote.cpp": ["host/host.h"],
    "news/news.cpp": ["host/host.h", "news/news.h"],
    "news/news.h": [],
    "session/visit.h": ["host/host.h"],
    "session/visit.cpp": ["session/visit.h", "visit.h"],
    "testing/testing.h": ["session/visit.h"],
    "app/main.cpp": ["session/visit.h", "vote/vote.h", "host/host.h", "CLI/CLI.hpp"],
}


# Namespaces a case's files open, beside their includes.
TEXTS = {
    "vote/vote.cpp": "namespace quor::news {\nint y;\n}\n",
    "vote/vote.h": "namespace quor::vote::detail {\n}\n",
    "news/news.h": "namespace quor::news {\n}\n",
    "session/visit.h": "namespace quor::vote {\nclass Booth;\n}  // namespace quor::vote\n",
}


def make_tree(root, files, rows=ROWS, cmake=None, texts=None):
    for path, includes in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write("".join(f'#include "{i}"\n' for i in includes) + (texts or {}).get(path, "int x;\n"))
    for path, text in (cmake or {}).items():
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    with open(os.path.join(root, "README.md"), "w") as f:
        f.write(README.format(rows=rows))


def run(root, *args):
    done = subprocess.run([sys.executable, LAYERS, *args, root], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class Layers(unittest.TestCase):
    def test_faults(self):
        cases = [
            ("the tree as the table has it", {}, ROWS, None, []),
            ("a module's include of another folder",
             {"vote/vote.cpp": ["host/host.h", "session/visit.h"]}, ROWS, None,
             ["vote/vote.cpp includes session/visit.h: vote/ may not call session/"]),
            ("a call upwards, which closes a cycle",
             {"host/host.h": ["app/main.h"], "app/main.h": []}, ROWS, None,
             ["host/host.h includes app/main.h: host/ may not call app/",
              "cycle: app/ -> host/ -> app/"]),
            ("a test may call testing/, its folder's code may not",
             {"vote/vote_test.cpp": ["testing/testing.h"], "vote/booth.cpp": ["testing/testing.h"]}, ROWS, None,
             ["vote/booth.cpp includes testing/testing.h: vote/ may not call testing/"]),
            ("code in another folder's namespace; a class of it declared",
             {"vote/vote.cpp": [], "news/news.h": [],
              "vote/vote.h": [], "session/visit.h": []}, ROWS, None,
             ["vote/vote.cpp opens namespace quor::news: vote/'s namespace is quor::vote"]),
            ("a folder the table lacks", {"extra/extra.cpp": ["host/host.h"]}, ROWS, None,
             ["extra/extra.cpp: extra/ is in no row of the folder table"]),
            ("a library linked against the table", {}, ROWS,
             {"vote/CMakeLists.txt": "add_library(quor_vote vote.cpp)\nadd_library(quor::vote ALIAS quor_vote)\n"
                                     "target_link_libraries(quor_vote PUBLIC quor::session)\n",
              "session/CMakeLists.txt": "add_library(quor_session visit.cpp)\n"
                                        "add_library(quor::session ALIAS quor_session)\n"},
             ["vote/CMakeLists.txt links quor_vote with quor::session: vote/ may not call session/"]),
            ("two libraries in one folder", {}, ROWS,
             {"session/CMakeLists.txt": "add_library(quor_session visit.cpp)\nadd_library(quor_more more.cpp)\n"},
             ["session/CMakeLists.txt makes 2 libraries (quor_session, quor_more): a folder is one"]),
            ("a code map path that is gone", {}, ROWS + "\n| `vote/gone.*` | nothing |", None,
             ["README.md:19: vote/gone.* does not exist",
              "README.md:19: vote/gone.* stands after app/; the folder table's order puts it before"]),
        ]
        for name, change, rows, cmake, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**BASE, **change}, rows, cmake, TEXTS if "namespace" in name else None)
                status, lines = run(root)
                self.assertEqual(lines, expected)
                self.assertEqual(status, 1 if expected else 0)

    def test_write_map_puts_rows_in_folder_order(self):
        with tempfile.TemporaryDirectory() as root:
            shuffled = "\n".join(reversed(ROWS.split("\n")))
            make_tree(root, BASE, shuffled)
            self.assertEqual(run(root)[0], 1)
            self.assertEqual(run(root, "--write-map"), (0, []))
            with open(os.path.join(root, "README.md")) as f:
                self.assertEqual(f.read(), README.format(rows=ROWS))


if __name__ == "__main__":
    unittest.main()
