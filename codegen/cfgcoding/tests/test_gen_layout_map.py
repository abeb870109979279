#!/usr/bin/env python3
"""The layout-map generator: the table it writes and the descriptions it refuses."""
import os
import subprocess
import sys
import tempfile
import unittest

GEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gen_layout_map.py")

PAIRS = [(3, 4), (3, 6), (4, 3), (4, 6), (6, 3), (6, 4)]


def description(extra=None, skip=None):
    lines = []
    for req, sto in PAIRS:
        if (req, sto) == skip:
            continue
        lines += ["[[pair]]", f"requested = {req}", f"stored = {sto}", "missing = [0x42800008]",
                  "moved = [[0x42820808, 0x42820200]]" if (req, sto) == (3, 4) else "moved = []"]
    if extra:
        lines += extra
    return "\n".join(lines) + "\n"


def run(text):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "map.toml")
        out = os.path.join(d, "out.cpp")
        with open(src, "w") as f:
            f.write(text)
        r = subprocess.run([sys.executable, GEN, "-o", out, src], capture_output=True, text=True)
        body = open(out).read() if os.path.exists(out) else ""
        return r.returncode, r.stderr, body


class LayoutMap(unittest.TestCase):
    def test_rows_are_sorted_with_none_for_missing_ids(self):
        rc, err, body = run(description())
        self.assertEqual(0, rc, err)
        rows = [l.strip() for l in body.splitlines() if l.strip().startswith("{") and l.strip() != "{"]
        self.assertEqual(7, len(rows))
        self.assertEqual("{3, 4, 0x42800008u, 0xFFFFFFFFu},", rows[0])
        self.assertEqual("{3, 4, 0x42820808u, 0x42820200u},", rows[1])
        self.assertIn("const unsigned kLayoutRowCount = 7;", body)

    def test_bad_descriptions_are_refused(self):
        cases = {
            "a pair missing": description(skip=(6, 4)),
            "a pair twice": description(["[[pair]]", "requested = 3", "stored = 4", "missing = []"]),
            "equal layouts": description(["[[pair]]", "requested = 4", "stored = 4", "missing = []"]),
            "another layout": description(["[[pair]]", "requested = 5", "stored = 4", "missing = []"]),
            "not a function id": description().replace("missing = [0x42800008]", "missing = [0xC0000001]", 1),
            "listed twice": description().replace("missing = [0x42800008]", "missing = [0x42800008, 0x42800008]", 1),
            "missing and moved": description().replace("missing = [0x42800008]", "missing = [0x42820808]", 1),
            "not TOML": "[[pair]\n",
        }
        for name, text in cases.items():
            rc, err, _ = run(text)
            self.assertNotEqual(0, rc, name)
            self.assertIn("gen_layout_map", err, name)


if __name__ == "__main__":
    unittest.main()
