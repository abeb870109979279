#!/usr/bin/env python3
"""The settings item table generator: every item once, by id, with its size,
kind and name; an id defined twice is refused."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.environ.get("ITEM_TABLE_GENERATOR", os.path.join(HERE, "..", "gen_item_table.py"))

GROUP = """[group]
name = "G"
builder = "buildG"
number = 20
data_id = 0x3020
length = 3
functions = 1
values = 1

[[function]]
place = 1
name = "B"
item_id = 0x6A000802
byte = 1
bytes = 2
values = [["X", [0x10, 0x3B]]]
"""

KEYS = """[keys]
builder = "buildK"
count = 1

[[key]]
name = "K"
item_id = {key_id}
size = 1
storage = 1
data_type = "Bool"
"""


class ItemTable(unittest.TestCase):
    def run_generator(self, key_id):
        with tempfile.TemporaryDirectory() as d:
            keys = os.path.join(d, "KEYS.toml")
            group = os.path.join(d, "G.toml")
            out = os.path.join(d, "out.cpp")
            with open(keys, "w") as f:
                f.write(KEYS.format(key_id=key_id))
            with open(group, "w") as f:
                f.write(GROUP)
            r = subprocess.run([sys.executable, GENERATOR, "-o", out, keys, group], capture_output=True, text=True)
            text = ""
            if os.path.exists(out):
                with open(out) as f:
                    text = f.read()
            return r, text

    def test_items_by_id_with_size_kind_and_name(self):
        r, text = self.run_generator("0xF0003042")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [line.strip() for line in text.splitlines() if line.strip().startswith("{0x")]
        self.assertEqual(rows, [
            "{0x00000014u, 0x00000003u, 0u},",  # the group: kind 0, 3 bytes
            "{0x6A000802u, 0x00010002u, 2u},",  # its function: kind 1, 2 bytes; name after "G\0"
            "{0xF0003042u, 0x00030001u, 4u},",  # the key: kind 3, 1 byte
        ])
        self.assertIn('kItemNames[] = "G\\000B\\000K\\000";', text)
        self.assertIn("kItemCount = 3u;", text)

    def test_an_id_defined_twice_is_refused(self):
        r, _ = self.run_generator("0x6A000802")
        self.assertNotEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main()
