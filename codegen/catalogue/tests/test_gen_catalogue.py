#!/usr/bin/env python3
"""The catalogue generator: its rules, its determinism and its --check."""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.environ.get("CATALOGUE_GENERATOR", os.path.join(HERE, "..", "gen_catalogue.py"))
GROUPS = os.environ.get("CATALOGUE_GROUPS", os.path.join(HERE, "..", "..", "..", "settings", "catalogue", "groups"))

HEADER = """[group]
name = "G"
builder = "buildG"
number = 20
data_id = 0x3020
length = 3
functions = {functions}
values = {values}
"""

# Group 20 of 3 bytes: A at byte 0 mask 0x06, B at bytes 1-2.
FUNC_A = """
[[function]]
place = 1
name = "A"
item_id = 0x4A000030
byte = 0
mask = 0x06
values = [["ZERO", 0x00], ["THREE", 0x03]]
"""
FUNC_B = """
[[function]]
place = 2
name = "B"
item_id = 0x6A000802
byte = 1
bytes = 2
values = [["X", [0x10, 0x3B]]]
link = 0xE0000001
"""


# Keys for group G: A_MIRROR carries function B, C_SLOT has a slot alone.
KEYS = """[keys]
builder = "buildK"
count = 3

[[key]]
name = "A_MIRROR"
item_id = 0xE0000001
size = 2
storage = 8
data_type = "CZyBuffer"
mirror_index = 0
source = 0x6A000802

[[key]]
name = "B_PLAIN"
item_id = 0xF0000001
size = 1
storage = 1
data_type = "Bool"

[[key]]
name = "C_SLOT"
item_id = 0xE0000002
size = 1
storage = 8
data_type = "UInt8"
mirror_index = 1
"""


def good(order=(FUNC_A, FUNC_B)):
    return HEADER.format(functions=2, values=3) + "".join(order)


def run(*args):
    return subprocess.run([sys.executable, GENERATOR, *args], capture_output=True, text=True)


class Generator(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, text, name="G.toml"):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as fh:
            fh.write(text)
        return path

    def generate(self, text, name="G.toml"):
        out = os.path.join(self.dir.name, name + ".cpp")
        if os.path.exists(out):
            os.remove(out)
        result = run("-o", out, self.write(text, name))
        return result, out

    def test_each_rule_is_refused_with_its_message(self):
        cases = [
            ("wrong kind", good().replace("0x4A000030", "0x8A000030"), "function A: item id: 0x8A000030 is not of kind 01"),
            ("other group", good().replace("0x4A000030", "0x4A800030"), "function A: item id: 0x4A800030 names group 21, not 20"),
            ("other byte", good().replace("0x6A000802", "0x6A001002"), "function B: item id: 0x6A001002 names byte 2, not 1"),
            ("multi-byte bit", good().replace("0x4A000030", "0x6A000030"), "function A: item id: 0x6A000030 has the multi-byte bit set"),
            ("other mask", good().replace("0x4A000030", "0x4A000038"), "function A: item id: 0x4A000038 names mask 0x07, not 0x06"),
            ("other length", good().replace("0x6A000802", "0x6A000803"), "function B: item id: 0x6A000803 names length 3, not 2"),
            ("low bits", good().replace("0x4A000030", "0x4A000031"), "function A: item id: 0x4A000031 has bits 2-0 set"),
            ("mask with a gap", good().replace("0x4A000030", "0x4A000028").replace("0x06", "0x05"), "function A: mask: 0x05 is not one run of bits"),
            ("shared bit", good().replace("byte = 1\nbytes = 2", "byte = 0\nbytes = 2").replace("0x6A000802", "0x6A000002"),
             "function B: shared bit: bit 0x02 of byte 0 is also in function A"),
            ("beyond the group", good().replace("length = 3", "length = 2"), "function B: bounds: ends at byte 2, beyond the group length 2"),
            ("code too wide", good().replace('["THREE", 0x03]', '["FOUR", 0x04]'), "function A: value FOUR: value width: code 0x04 does not fit mask 0x06"),
            ("bytes too few", good().replace("[0x10, 0x3B]", "[0x10]"), "function B: value X: value width: 1 bytes where the function has 2"),
            ("off/on on bytes", good().replace('[["X", [0x10, 0x3B]]]', '"off/on"').replace("values = 3", "values = 4"),
             "function B: value NICHT_AKTIV: value width"),
            ("function doubled", good().replace('name = "B"', 'name = "A"'), "function A: doubled name: also at place 1"),
            ("value doubled", good().replace('"THREE"', '"ZERO"'), "function A: value ZERO: doubled name"),
            ("place doubled", good().replace("place = 2", "place = 1"), "group G: places: not exactly 1..2 (doubled [1], missing [2])"),
            ("place missing", good().replace("place = 2", "place = 3"), "group G: places: not exactly 1..2 (doubled [], missing [2])"),
            ("function count", good().replace("functions = 2", "functions = 3"), "group G: counts: header says 3 functions and 3 values"),
            ("value count", good().replace("values = 3", "values = 2"), "group G: counts: header says 2 functions and 2 values"),
            ("link not a key", good().replace("0xE0000001", "0x4A000030"), "function B: link: 0x4A000030 is not a settings key's item id"),
            ("link all ones", good().replace("0xE0000001", "0xFFFFFFFF"), "function B: link: 0xFFFFFFFF is not a settings key's item id"),
            ("unknown key", good().replace("byte = 0\n", "byte = 0\nshift = 1\n"), "function A: format: unknown key shift"),
            ("single total", good().replace("values = 3\n", "values = 3\nsingle = 2\n"),
             "group G: counts: header says single = 2, the records give 1"),
            ("off/on total", good().replace("values = 3\n", "values = 3\noff_on = 1\n"),
             "group G: counts: header says off_on = 1, the records give 0"),
            ("free bytes", good().replace("values = 3\n", "values = 3\nfree_bytes = [[2, 2]]\n"),
             "group G: counts: header says free_bytes = [[2, 2]], the records give []"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                result, out = self.generate(text)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stderr)
                self.assertIn("G.toml: group G", result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_output_is_the_same_on_two_runs_and_in_either_order(self):
        first, out1 = self.generate(good(), "one.toml")
        second, out2 = self.generate(good(), "two.toml")
        swapped, out3 = self.generate(good((FUNC_B, FUNC_A)), "three.toml")
        for r in (first, second, swapped):
            self.assertEqual(r.returncode, 0, r.stderr)

        def body(path):
            with open(path, "rb") as fh:
                return fh.read().split(b"\n", 1)[1]  # past the line naming the source
        self.assertEqual(body(out1), body(out2))
        self.assertEqual(body(out1), body(out3))
        text = body(out1).decode()
        # Functions in place order; equal bytes shared; the link carried.
        self.assertLess(text.index('{"A", 0x4A000030u, 1u, 2u, 0xFFFFFFFFu}'), text.index('{"B", 0x6A000802u, 2u, 1u, 0xE0000001u}'))
        self.assertIn('{"X", 2u, kBytes + 2}', text)
        self.assertIn("0x00, 0x03, 0x10, 0x3B,", text)
        self.assertIn("void buildG(tSysetMetaItemPtr root)", text)

    def test_keys_rules_are_refused_naming_the_key(self):
        group = self.write(good())
        cases = [
            ("slot twice", KEYS.replace("mirror_index = 1", "mirror_index = 0"),
             "key C_SLOT: mirror index: 0 is also used by key A_MIRROR"),
            ("slot on storage 1", KEYS.replace('data_type = "Bool"', 'data_type = "Bool"\nmirror_index = 2'),
             "key B_PLAIN: mirror index: a key of storage type 1 has mirror index 2"),
            ("no slot on storage 8", KEYS.replace("mirror_index = 1\n", ""),
             "key C_SLOT: mirror index: a key of storage type 8 needs a mirror index"),
            ("slot out of range", KEYS.replace("mirror_index = 1", "mirror_index = 10"),
             "key C_SLOT: mirror index: 10 is not 0 to 9"),
            ("source without back link", KEYS.replace("source = 0x6A000802", "source = 0x4A000030"),
             "key A_MIRROR: link: source 0x4A000030 does not link back"),
            ("source unknown", KEYS.replace("source = 0x6A000802", "source = 0x4A000008"),
             "key A_MIRROR: link: source 0x4A000008 is no item of the descriptions"),
            ("size of the source", KEYS.replace("size = 2", "size = 1"),
             "key A_MIRROR: link: size 1 differs from the length 2 of source 0x6A000802"),
            ("link without key", KEYS.replace("source = 0x6A000802\n", ""),
             "function B: link: 0xE0000001 is no key of storage type 8 whose source is 0x6A000802"),
            ("name order", KEYS.replace('"B_PLAIN"', '"a_plain"'),
             "key C_SLOT: order: listed after a_plain"),
            ("kind", KEYS.replace("0xF0000001", "0x80000001"), "key B_PLAIN: item id: 0x80000001 is not of kind 11"),
            ("count", KEYS.replace("count = 3", "count = 4"), "keys: counts: header says 4 keys, the records hold 3"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                out = os.path.join(self.dir.name, "K.cpp")
                result = run("-o", out, self.write(text, "K.toml"), group)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))
        out = os.path.join(self.dir.name, "K.cpp")
        result = run("-o", out, self.write(KEYS, "K.toml"), group)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out) as fh:
            text = fh.read()
        self.assertIn('{"A_MIRROR", 0xE0000001u, 2u, ESysetMetaStorageType::Mirror, ESysetMetaDataType::CZyBuffer, 0, '
                      '0x6A000802u, 0xFFFFFFFFu},', text)
        self.assertLess(text.index('"A_MIRROR"'), text.index('"B_PLAIN"'))
        self.assertIn("void buildK(tSysetMetaItemPtr root)", text)

    def test_check_prints_the_totals_of_the_committed_descriptions(self):
        paths = sorted(glob.glob(os.path.join(GROUPS, "*.toml")))
        self.assertTrue(paths)
        result = run("--check", *paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), len(paths))
        self.assertIn("TL_ID: group 14, data id 0x300E, length 5, 1 functions, 1 values", lines)
        self.assertIn("SIGNATURE: group 11, data id 0x3010, length 132, 1 functions, 1 values", lines)
        keys = os.path.join(GROUPS, "..", "keys", "SETTINGS_KEYS.toml")
        result = run("--check", keys, *paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[0], "keys: 79 keys, 10 of storage type 8, 8 with a source")

    def test_bad_arguments_are_refused(self):
        self.assertNotEqual(run().returncode, 0)
        self.assertNotEqual(run("--check", "-o", "x.cpp", "y.toml").returncode, 0)
        missing = run("--check", os.path.join(self.dir.name, "none.toml"))
        self.assertEqual(missing.returncode, 1)
        self.assertIn("none.toml: read:", missing.stderr)
        self.assertEqual(run("--help").returncode, 0)


if __name__ == "__main__":
    unittest.main()
