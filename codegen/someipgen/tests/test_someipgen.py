#!/usr/bin/env python3
"""someipgen's refusals: each broken description fails with its file and the
line of the broken entry; the interfaces of the tree pass."""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "someipgen.py")
INTERFACES = os.path.join(HERE, "..", "..", "..", "interfaces", "someip")

GOOD = '''name = "Small"
classes = "CSmallService"
namespace = "Small"
service_id = 0x0202
major = 1
minor = 0

[[union]]
name = "Choice"
width = 16
alternatives = ["UINT8", "UTF8"]

[[method]]
id = 1
name = "echoChoice"
kind = "rr"
request = [{ name = "value", type = "Choice" }]
response = [{ name = "value", type = "Choice" }]

[[method]]
id = 2
name = "poke"
kind = "ff"
request = [{ name = "value", type = "UINT8[]:8" }]

[[field]]
name = "Level"
type = "UINT8"
getter = 3
setter = 4
notifier = 0x8001
path = "udp"

[[group]]
id = 1
events = [0x8001]
subscribe = "udp"
'''

# (what is broken, text replaced, replacement, line named, part of the message)
CASES = [
    ("duplicate method id", "id = 2\n", "id = 1\n", 21, "method poke: duplicate method id 1 (echoChoice)"),
    ("field getter on a method id", "getter = 3", "getter = 2", 29, "field Level: duplicate method id 2 (poke)"),
    ("unknown type", '{ name = "value", type = "UINT8[]:8" }', '{ name = "value", type = "Nope[]" }', 24,
     "method poke: unknown type 'Nope'"),
    ("unknown type in a union", '["UINT8", "UTF8"]', '["UINT8", "UTF9"]', 11, "union Choice: unknown type 'UTF9'"),
    ("union width", "width = 16", "width = 12", 10,
     "union Choice: length and type fields of 12 bits, not 8, 16 or 32"),
    ("array length field", "UINT8[]:8", "UINT8[]:12", 24, "has a length field of 12 bits"),
    ("fire-and-forget with a response", 'kind = "ff"\n', 'kind = "ff"\nresponse = [{ name = "v", type = "UINT8" }]\n',
     24, "method poke: a fire-and-forget method has no response"),
    ("unknown event in a group", "events = [0x8001]", "events = [0x8002]", 36, "group 1: unknown event id 32770"),
    ("bad path", 'path = "udp"', 'path = "sctp"', 32, "field Level: path 'sctp' is none of"),
]


def run(*args):
    return subprocess.run([sys.executable, GEN] + list(args), capture_output=True, text=True)


class Refusals(unittest.TestCase):
    def test_good_description_generates(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "Small.toml")
            with open(path, "w") as f:
                f.write(GOOD)
            r = run("generate", "--out", d, path)
            self.assertEqual(r.returncode, 0, r.stderr)
            names = sorted(os.listdir(os.path.join(d, "someip_interfaces")))
            self.assertEqual(names, ["Small.hpp", "SmallClient.cpp", "SmallServer.cpp"])

    def test_broken_descriptions_name_their_line(self):
        for what, old, new, line, message in CASES:
            with self.subTest(what):
                self.assertIn(old, GOOD)
                with tempfile.TemporaryDirectory() as d:
                    path = os.path.join(d, "Small.toml")
                    with open(path, "w") as f:
                        f.write(GOOD.replace(old, new, 1))
                    r = run("generate", "--out", d, path)
                    self.assertEqual(r.returncode, 1, what)
                    self.assertIn("Small.toml:%d: " % line, r.stderr)
                    self.assertIn(message, r.stderr)
                    self.assertFalse(os.path.exists(os.path.join(d, "someip_interfaces")), what)

    def test_interfaces_of_the_tree_pass(self):
        descs = glob.glob(os.path.join(INTERFACES, "*.toml"))
        self.assertTrue(descs)
        r = run("check", *descs)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main()
