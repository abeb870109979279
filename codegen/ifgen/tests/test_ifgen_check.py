#!/usr/bin/env python3
"""ifgen's refusals: each broken description is refused, naming file and entry."""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
IFGEN = os.path.join(HERE, "..", "ifgen.py")
sys.path.insert(0, os.path.join(HERE, ".."))
import ifgen  # noqa: E402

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
[[enum]]
name = "Colour"
values = [{ name = "RED", value = 1 }]
'''

# (what is broken, text replaced, replacement, part of the message)
CASES = [
    ("error operation named like a request", 'version = "1.0.0"\n', 'version = "1.0.0"\nerror_method = "requestA"\n',
     "error_method: 'requestA' is no free C++ identifier"),
    ("handler order leaving out requests", 'version = "1.0.0"\n', 'version = "1.0.0"\nhandler_order = ["requestA"]\n',
     "handler_order: names each request once"),
    ("initial value in an interface with the dsi shape", 'type = "list<Rec>"', 'type = "list<Rec>"\ninitial = 0',
     "attribute attr: an initial value is the framework stub's"),
    ("word on a record argument", '{ name = "x", type = "Rec" }', '{ name = "x", type = "Rec", word = true }',
     "request requestA: word = true takes a lone value"),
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
    ("response named like a generated local", 'name = "responseA"', 'name = "n"',
     "response n: 'n' takes a name of the generated code"),
    ("request named like a generated local", 'name = "requestB"', 'name = "event"',
     "request event: 'event' takes a name of the generated code"),
    ("default beyond the field's type", '{ name = "a", type = "u8" }', '{ name = "a", type = "u8", default = 256 }',
     "record Rec: default 256 of field 'a' is no u8"),
    ("default of a buffer", '{ name = "a", type = "u8" }', '{ name = "a", type = "buffer", default = 1 }',
     "record Rec: field 'a' of type buffer takes no default"),
    ("default of a string that is no text", '{ name = "a", type = "u8" }',
     '{ name = "a", type = "string", default = 1 }', "record Rec: default 1 of field 'a' is no printable ASCII text"),
    ("default of an enum that names no enumerator", '{ name = "a", type = "u8" }',
     '{ name = "a", type = "Colour", default = "BLUE" }', "record Rec: default 'BLUE' of field 'a' is no enumerator"),
    ("unknown list overflow", 'version = "1.0.0"\n', 'version = "1.0.0"\nlist_overflow = "cut"\n',
     "list_overflow: 'cut' is neither"),
    ("update_bool of a list attribute", 'type = "list<Rec>"', 'type = "list<Rec>"\nupdate_bool = true',
     "attribute attr: update_bool needs an unsigned integer attribute"),
    ("update_bool in the dsi shape", 'type = "list<Rec>"', 'type = "u8"\nupdate_bool = true',
     "attribute attr: update_bool is a setter of the orvex shape's stub only"),
    ("no identifier", 'name = "requestA"', 'name = "request-A"', "'request-A' is no C++ identifier"),
    ("keyword", 'name = "attr"', 'name = "class"', "'class' is no C++ identifier"),
    ("names collide", 'name = "attr"', 'name = "requestA"', "attribute requestA: name 'requestA' collides"),
    ("type and operation collide", 'name = "responseA"', 'name = "Rec"', "response Rec: name 'Rec' collides"),
    ("raw record of a string", 'fields = [{ name = "a", type = "u8" }]',
     'framework_form = "raw"\nfields = [{ name = "a", type = "string" }]',
     "record Rec: field 'a' of a raw record is no fixed-size value"),
    ("bad version", 'version = "1.0.0"', 'version = "1.0"', "version: '1.0' is no version M.m.p"),
    ("alignment that is no power of two", 'fields = [{ name = "a", type = "u8" }]',
     'fields = [{ name = "a", type = "u8", align = 3 }]', "record Rec: align 3 of 'a' is none of 1, 2, 4, 8, 16"),
    ("image of a record written field by field", 'response = "responseA"\n', 'response = "responseA"\nimage = true\n',
     "request requestA: argument 'x' of an image is no fixed-size value"),
    ("stream size of a record written field by field", 'name = "Rec"\n', 'name = "Rec"\nstream_size = 4\n',
     "record Rec: stream_size is for raw records only"),
    ("stream size below the fields", 'name = "Rec"\n', 'name = "Rec"\nframework_form = "raw"\nstream_size = 0\n',
     "record Rec: stream_size 0 is smaller than the fields (1 bytes)"),
    ("compares that is no bool", 'type = "list<Rec>"', 'type = "list<Rec>"\ncompares = 1',
     "attribute attr: compares is no boolean"),
    ("vector cap that is no count", 'version = "1.0.0"\n', 'version = "1.0.0"\nshapes = ["orvex"]\nmax_count = -1\n',
     "max_count: -1 is no count"),
    ("vector cap with the class-library shape", 'version = "1.0.0"\n', 'version = "1.0.0"\nmax_count = 16\n',
     "max_count: the class-library shape has no failing reads"),
    ("attribute named like a response value", '''[[response]]\nname = "responseA"\nid = 0x80000000\n''',
     '[[response]]\nname = "responseA"\nid = 0x80000000\nargs = [{ name = "Attr", type = "u8" }]\n',
     "attribute attr: its proxy getter getAttr is the accessor of a response value"),
    ("opaque type in the dsi shape", '[[enum]]', '[[opaque]]\nname = "Blob"\nheader = "b.h"\nsize = 4\n[[enum]]',
     "opaque Blob: an opaque type has the framework form only"),
    ("opaque type without a size", '[[enum]]',
     '[[opaque]]\nname = "Blob"\nheader = "b.h"\n[[enum]]', "opaque Blob: size None is no byte count"),
    ("opaque type of no header", '[[enum]]',
     '[[opaque]]\nname = "Blob"\nheader = "b.h>\\n#x"\nsize = 4\n[[enum]]', "opaque Blob: header"),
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

    def test_uncompared_setters_skip_the_comparison(self):
        # both shapes: the setter of an attribute with compares = false sends equal values too
        text = GOOD.replace('type = "list<Rec>"', 'type = "u32"\ncompares = false')
        path = self.write(text)
        out = os.path.join(self.dir.name, "out")
        comparisons = (("dsi", "send = mAttrState"), ("orvex", "mAttr == value"))
        for shape, compare in comparisons:
            r = run("generate", "--shape", shape, "--out", out, path)
            self.assertEqual(0, r.returncode, r.stderr)
            with open(os.path.join(out, "interfaces", "If_%s.cpp" % shape)) as f:
                body = f.read()
            self.assertIn("setAttr(", body)
            self.assertNotIn(compare, body)
        path = self.write(GOOD.replace('type = "list<Rec>"', 'type = "u32"'))
        for shape, compare in comparisons:
            self.assertEqual(0, run("generate", "--shape", shape, "--out", out, path).returncode)
            with open(os.path.join(out, "interfaces", "If_%s.cpp" % shape)) as f:
                self.assertIn(compare, f.read())

    def test_bad_option_and_help(self):
        self.assertEqual(0, run("--help").returncode)
        r = run("generate", "--shape", "other", "--out", "x", "y")
        self.assertNotEqual(0, r.returncode)
        self.assertIn("invalid choice", r.stderr)


# Declarations in generated function bodies and the parameters of generated
# definitions (lower-case names; numbered ones come from a counter).
TYPE = (r"(?:static\s+)?(?:const\s+)?(?:unsigned\s+)?(?:[A-Z]\w*|tZy\w+|int|bool|char|auto|long|short|float|double|"
        r"std::\w+|\w+::\w+)(?:<[^;=()\n]*>)?(?:::\w+)*")
NAME = r"(?:\s*[\*&]+\s*|\s+)(?:const\s*[\*&]*\s*)?\b([a-z]\w*)"
LOCAL = re.compile(r"^[ \t]+" + TYPE + NAME + r"\s*(?:=[^=]|;|\(|\[|\{)", re.M)
LOOP = re.compile(r"for \(\s*" + TYPE + NAME + r"\s*[=:]")
DEFINITION = re.compile(r"^[^\s#/][^;{}\n]*?\b(?:\w+::)+~?\w+\(([^)]*)\)[^;{\n]*\n\{", re.M)


def declared_names(text):
    names = set(m.group(1) for r in (LOCAL, LOOP) for m in r.finditer(text) if not m.group(1)[-1].isdigit())
    for m in DEFINITION.finditer(text):
        for p in m.group(1).split(","):
            n = re.search(r"[\s\*&]([a-z]\w*)\s*$", p.strip())
            if n:
                names.add(n.group(1))
    return names


def description_names(paths):
    names = set()
    for path in paths:
        with open(path) as f:
            names.update(re.findall(r'name\s*=\s*"(\w+)"', f.read()))
    return names


class GeneratedLocals(unittest.TestCase):
    def test_every_declared_local_is_listed(self):
        paths = sorted(glob.glob(os.path.join(HERE, "*.toml")) +
                       glob.glob(os.path.join(HERE, "..", "..", "..", "interfaces", "*.toml")))
        with tempfile.TemporaryDirectory() as out:
            for path in paths:
                itf = ifgen.load(path)
                if "orvex" in itf.shapes:
                    ifgen.generate_orvex(itf, os.path.join(out, "orvex"))
                if "dsi" in itf.shapes:
                    ifgen.generate_dsi(itf, os.path.join(out, "dsi"))
            found = set()
            for path in glob.glob(os.path.join(out, "*", "interfaces", "*.cpp")):
                with open(path) as f:
                    found |= declared_names(f.read())
        self.assertGreater(len(found), 20)
        missing = found - ifgen.GENERATED_LOCALS - description_names(paths)
        self.assertEqual(set(), missing)
        self.assertLessEqual(ifgen.ARGUMENT_LOCALS, ifgen.GENERATED_LOCALS)


if __name__ == "__main__":
    unittest.main()
