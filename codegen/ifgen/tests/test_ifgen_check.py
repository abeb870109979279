#!/usr/bin/env python3
"""ifgen's refusals: each broken description is refused, naming file and entry."""

import os
import subprocess
import sys
import tempfile
import unittest

IFGEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ifgen.py")

GOOD = '''
name = "If"
version = "1.0.0"
register = true
[[record]]
name = "Rec"
fields = [{ name = "a", type = "u8" }]
[[request]]
name = "requestA"
id = 0
response = "responseA"
args = [{ name = "x", type = "Rec" }]
[[request]]
name = "requestB"
id = 1
register_pair = "requestC"
[[request]]
name = "requestC"
id = 2
unregister = true
[[response]]
name = "responseA"
id = 0x80000000
[[attribute]]
name = "attr"
id = 0xC0000000
type = "list<Rec>"
'''

# (what is broken, text replaced, replacement, part of the message)
CASES = [
    ("errorAll naming a request", 'version = "1.0.0"\n', 'version = "1.0.0"\nerror_all = ["requestA"]\n',
     "error_all: 'requestA' is no response or attribute"),
    ("errorAll naming an id twice", 'version = "1.0.0"\n', 'version = "1.0.0"\nerror_all = ["attr", "attr"]\n',
     "error_all: names an id twice"),
    ("duplicate id", "id = 2\n", "id = 1\n", "request requestC: duplicate id 0x1"),
    ("ids not dense", "id = 2\n", "id = 3\n", "request: request ids are not dense from 0x0: 0x2 is missing"),
    ("response outside its range", "id = 0x80000000", "id = 0xC0000005",
     "response responseA: id 0xC0000005 is outside the response range"),
    ("attribute outside its range", "id = 0xC0000000", "id = 0x80000001",
     "attribute attr: id 0x80000001 is outside the attribute range"),
    ("unknown response", 'response = "responseA"', 'response = "responseZ"',
     "request requestA: unknown response 'responseZ'"),
    ("unknown type", 'type = "Rec" }', 'type = "Nope" }', "request requestA: unknown type 'Nope'"),
    ("unknown type in a list", 'type = "list<Rec>"', 'type = "list<Nope>"', "attribute attr: unknown type 'Nope'"),
    ("unknown pair", 'register_pair = "requestC"', 'register_pair = "requestX"',
     "request requestB: unknown pair 'requestX'"),
    ("pair to no unregister request", 'register_pair = "requestC"', 'register_pair = "requestA"',
     "request requestB: pair 'requestA' is no unregister request"),
    ("pair in a non-register interface", "register = true", "register = false",
     "request requestB: register_pair in an interface without register = true"),
    ("unregister request with arguments", "unregister = true", 'unregister = true\nargs = [{ name = "y", type = "u8" }]',
     "request requestC: an unregister request has no arguments and no response"),
    ("register request with a response", 'register_pair = "requestC"', 'register_pair = "requestC"\nresponse = "responseA"',
     "request requestB: a register request has no response"),
    ("argument named like a generated local", 'name = "x", type = "Rec"', 'name = "event", type = "Rec"',
     "request requestA: argument 'event' takes a name of the generated code"),
    ("no identifier", 'name = "requestA"', 'name = "request-A"', "'request-A' is no C++ identifier"),
    ("keyword", 'name = "attr"', 'name = "class"', "'class' is no C++ identifier"),
    ("names collide", 'name = "attr"', 'name = "requestA"', "attribute requestA: name 'requestA' collides"),
    ("type and operation collide", 'name = "responseA"', 'name = "Rec"', "response Rec: name 'Rec' collides"),
    ("raw record of a string", 'fields = [{ name = "a", type = "u8" }]',
     'framework_form = "raw"\nfields = [{ name = "a", type = "string" }]',
     "record Rec: field 'a' of a raw record is no fixed-size value"),
    ("bad version", 'version = "1.0.0"', 'version = "1.0"', "version: '1.0' is no version M.m.p"),
]


def run(*args):
    return subprocess.run([sys.executable, IFGEN] + list(args), capture_output=True, text=True, timeout=60)


class CheckRefusals(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, text):
        path = os.path.join(self.dir.name, "If.toml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_good_description_passes_and_generates(self):
        path = self.write(GOOD)
        self.assertEqual(0, run("check", path).returncode)
        out = os.path.join(self.dir.name, "out")
        r = run("generate", "--shape", "dsi", "--out", out, path)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(out, "interfaces", "IfDSIStub.hpp")))

    def test_refusals(self):
        for what, old, new, message in CASES:
            with self.subTest(what):
                self.assertIn(old, GOOD)
                path = self.write(GOOD.replace(old, new, 1))
                r = run("check", path)
                self.assertNotEqual(0, r.returncode)
                self.assertIn("If.toml: ", r.stderr)
                self.assertIn(message, r.stderr)

    def test_refused_generation_writes_nothing(self):
        path = self.write(GOOD.replace("id = 2\n", "id = 1\n"))
        out = os.path.join(self.dir.name, "out")
        self.assertNotEqual(0, run("generate", "--shape", "dsi", "--out", out, path).returncode)
        self.assertFalse(os.path.exists(out))

    def test_bad_option_and_help(self):
        self.assertEqual(0, run("--help").returncode)
        r = run("generate", "--shape", "other", "--out", "x", "y")
        self.assertNotEqual(0, r.returncode)
        self.assertIn("invalid choice", r.stderr)


if __name__ == "__main__":
    unittest.main()
