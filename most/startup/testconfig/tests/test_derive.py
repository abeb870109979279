#!/usr/bin/env python3
"""derive.py: most-testconfig's description from most's, and the refusals
that keep it from going stale."""

import os
import re
import subprocess
import sys
import tempfile
import tomllib
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DERIVE = os.path.join(HERE, "..", "derive.py")
MOST = os.path.join(HERE, "..", "..", "program", "most.process.toml")
ROWS = ["MOSTSubSystem.DSYSNetworkManagement", "MOSTSubSystem.DSYSVersionInfoClient"]

with open(MOST, encoding="utf-8") as f:
    MOST_TEXT = f.read()


def unexported(text, rows):
    """most's description with the rows neither exported nor in [[exports]]."""
    for r in rows:
        block = re.search(r'\[\[exports\]\]\nname = "%s"\n(?:[a-z]+ = [^\n]*\n)*\n?' % re.escape(r), text)
        if block:
            text = text[:block.start()] + text[block.end():]
        text = re.sub(r'(name = "%s"\n(?:[a-z]+ = [^\n]*\n)*?)exported = true\n' % re.escape(r), r"\1", text, count=1)
    return text


# most exports both rows itself; the derivation is tested on a description
# that does not.
TEXT = unexported(MOST_TEXT, ROWS)


def derive(text, rows=ROWS):
    """(exit code, stderr, the written description or None)."""
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "most.process.toml")
        out = os.path.join(d, "out", "most-testconfig.process.toml")
        with open(src, "w", encoding="utf-8") as f:
            f.write(text)
        args = [sys.executable, DERIVE, "--out", out]
        for r in rows:
            args += ["--export", r]
        p = subprocess.run(args + [src], capture_output=True, text=True)
        written = None
        if os.path.exists(out):
            with open(out, encoding="utf-8") as f:
                written = f.read()
        return p.returncode, p.stderr, written


class Derive(unittest.TestCase):
    def test_most_with_two_more_exports(self):
        self.assertNotIn(ROWS[0], [e["name"] for e in tomllib.loads(TEXT)["exports"]])
        self.assertIn(ROWS[0], [e["name"] for e in tomllib.loads(MOST_TEXT)["exports"]])
        rc, err, written = derive(TEXT)
        self.assertEqual(0, rc, err)
        got = tomllib.loads(written)
        want = tomllib.loads(TEXT)
        exported = {r["name"]: r.get("exported", False) for r in got["registry"]}
        self.assertEqual([True, True], [exported[r] for r in ROWS])
        self.assertEqual(want["exports"] + [
            {"name": ROWS[0], "thread": 0, "index": 7, "version": "2.3"},
            {"name": ROWS[1], "thread": 0, "index": 9, "version": "1.2"},
        ], got["exports"])
        for key in ("threads", "components", "imports", "startup", "process", "watchdog", "usage_call"):
            self.assertEqual(want[key], got[key], key)

    def test_refusals(self):
        cases = [
            ("a row most lacks", TEXT, ROWS + ["MOSTSubSystem.DSYSNoSuch"],
             "registry row 'MOSTSubSystem.DSYSNoSuch' is missing"),
            ("a row most exports already", TEXT, ["MOSTSubSystem.DSYSMOSTServer"],
             "registry row 'MOSTSubSystem.DSYSMOSTServer' is exported already"),
            ("a row written otherwise", TEXT.replace('name = "%s"' % ROWS[0], 'name="%s"' % ROWS[0]), ROWS,
             "registry row '%s' is not written as" % ROWS[0]),
        ]
        for what, text, rows, message in cases:
            with self.subTest(what):
                rc, err, written = derive(text, rows)
                self.assertEqual(1, rc)
                self.assertIn(message, err)
                self.assertIsNone(written)


if __name__ == "__main__":
    unittest.main()
