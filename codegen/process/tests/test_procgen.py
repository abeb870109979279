#!/usr/bin/env python3
"""procgen: golden output of a small description, and the refusals of broken
ones, each naming its key."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROCGEN = os.path.join(HERE, "..", "procgen.py")
SMALL = os.path.join(HERE, "small.process.toml")


def run(*args):
    return subprocess.run([sys.executable, PROCGEN] + list(args), capture_output=True, text=True)


with open(SMALL, encoding="utf-8") as f:
    GOOD = f.read()

LONG = "T" * 64

# (what is broken, the description's text replaced, its replacement, the message)
BAD = [
    ("duplicate context id", 'id = 1\nname = "Service"', 'id = 0\nname = "Service"',
     "threads[1].id: context id 0 is given twice"),
    ("registered position outside the table", '{ position = 3, name = "DSIReceive" }',
     '{ position = 5, name = "DSIReceive" }', "components[3].threads[0].position: position 5 is outside the table of 5"),
    ("position registered for two threads", '{ position = 3, name = "DSIReceive" }',
     '{ position = 2, name = "DSIReceive" }',
     "components[3].threads[0].position: position 2 is registered for 'DSISend' and 'DSIReceive'"),
    ("position nobody registers", 'threads = [{ position = 3, name = "DSIReceive" }]', "threads = []",
     "components: no component registers position 3"),
    ("registered thread not in the table", '{ position = 3, name = "DSIReceive" }',
     '{ position = 3, name = "DSIReceiver" }', "components[3].threads[0].name: thread 'DSIReceiver' is not in the"),
    ("creator slot beyond its count", '{ slot = 2, factory = "createPlain" }', '{ slot = 3, factory = "createPlain" }',
     "startup.service_threads[0].creators[1].slot: slot 3 is beyond the count 3"),
    ("block count other than service threads + 2", "sender_context = 2", "sender_context = 2\nintra_thread_blocks = 2",
     "startup.intra_thread_blocks: 2 is not the 1 service threads + 2"),
    ("thread name of 64 characters", 'name = "Worker"\nwatchdog', 'name = "%s"\nwatchdog' % LONG,
     "threads[0].name: '%s' is longer than 63 characters" % LONG),
    ("info name of 64 characters", 'info = "Small"', 'info = "%s"' % LONG,
     "components[1].info: '%s' is longer than 63 characters" % LONG),
    ("service thread name of 64 characters", 'name = "Service"\ncount', 'name = "%s"\ncount' % LONG,
     "startup.service_threads[0].name: '%s' is longer than 63" % LONG),
    ("missing key", "application_code = 0xFFCF3143\n", "", "startup.application_code: is missing"),
    ("factory that is no function", 'factory = "small::createMain"', 'factory = "small::create Main"',
     "startup.service_threads[0].creators[0].factory: 'small::create Main' is no function name"),
    ("export that is no role.interface", 'name = "Small.DSYSOnOff"\nthread', 'name = "DSYSOnOff"\nthread',
     "exports[0].name: 'DSYSOnOff' is no role.interface"),
    ("bad version", 'version = "2.0"\n\n[startup]', 'version = "2"\n\n[startup]',
     "imports[0].version: '2' is no version M.m"),
    ("allowed registry index outside the registry", "allowed_registry = [1]", "allowed_registry = [2]",
     "components.allowed_registry: index 2 is outside the registry of 2 rows"),
    ("start-up call that is no function", '"registerMore"', '"register More"',
     "startup.calls[1]: 'register More' is no function name"),
    ("role mapping given twice", '{ role = "Nav", target = "NaviBackup" }', '{ role = "Nav", target = "Navi" }',
     "components[1].roles[2]: 'Nav' to 'Navi' is given twice"),
    ("role with a dot", '{ role = "Mem", target', '{ role = "Mem.X", target',
     "components[1].roles[1].role: 'Mem.X' is no role name"),
    ("role mapping without a target", '{ role = "Mem", target = "ErrorMemory" }', '{ role = "Mem" }',
     "components[1].roles[1].target: is missing"),
    ("empty role target", 'target = "ErrorMemory"', 'target = ""', "components[1].roles[1].target: is empty"),
    ("usage call beside a usage text", "[process]", 'usage_call = "small::printUsage"\n\n[process]',
     "usage_call: is given beside a usage text"),
    ("usage call that is no function", 'usage = "usage: small [options]\\n"', 'usage_call = "print usage"',
     "usage_call: 'print usage' is no function name"),
    ("unknown top-level key", "[process]", "colour = 1\n\n[process]", "colour: is no key of a process description"),
    ("trace persistence that is no function", "[startup]\n", '[startup]\ntrace_persistence = "make it"\n',
     "startup.trace_persistence: 'make it' is no function name"),
    ("arguments of no known kind", "[process]", 'arguments = "some"\n\n[process]',
     "arguments: 'some' is neither 'any' nor 'framework'"),
    ("not TOML", "[process]", "[process", "not a valid description"),
]


def generated(old, new, only):
    """The generated file of one part (main or config) of the small
    description with old replaced by new."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "changed.process.toml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(GOOD.replace(old, new, 1))
        r = run("generate", "--out", d, "--only", only, path)
        if r.returncode != 0:
            raise AssertionError(r.stderr)
        with open(os.path.join(d, "process_%s.cpp" % only), encoding="utf-8") as f:
            return f.read()


class Golden(unittest.TestCase):
    def test_small_description_gives_the_golden_sources(self):
        with tempfile.TemporaryDirectory() as d:
            r = run("generate", "--out", d, SMALL)
            self.assertEqual(0, r.returncode, r.stderr)
            self.assertEqual(["process_config.cpp", "process_main.cpp"], sorted(os.listdir(d)))
            for name in os.listdir(d):
                with open(os.path.join(d, name), encoding="utf-8") as f:
                    got = f.read()
                with open(os.path.join(HERE, "golden", name + ".golden"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), got, name)

    def test_only_writes_one_part_and_keeps_unchanged_files(self):
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual(0, run("generate", "--out", d, "--only", "config", SMALL).returncode)
            self.assertEqual(["process_config.cpp"], os.listdir(d))
            path = os.path.join(d, "process_config.cpp")
            os.utime(path, (1000, 1000))
            self.assertEqual(0, run("generate", "--out", d, "--only", "config", SMALL).returncode)
            self.assertEqual(1000, int(os.stat(path).st_mtime))

    def test_usage_call_prints_the_help_in_place_of_a_text(self):
        got = generated('usage = "usage: small [options]\\n"', 'usage_call = "small::printUsage"', "main")
        self.assertNotIn("kUsage", got)
        self.assertIn("namespace small\n{\nvoid printUsage();\n}\n", got)
        self.assertIn('"--help") == 0)\n        {\n            ::small::printUsage();\n            return 0;', got)

    def test_framework_arguments_refuse_anything_else(self):
        got = generated("[process]", 'arguments = "framework"\n\n[process]', "main")
        self.assertIn("        if (std::strncmp(argv[i], \"--\", 2) != 0 || argv[i][2] == '\\0')\n", got)
        self.assertIn("            std::fputs(kUsage, stderr);\n            return 2;", got)
        # The help ends with the framework's rule for options it does not know.
        self.assertIn('options that begin with \\"--\\" are ignored (the framework\'s rule).\\n";\n', got)

    def test_a_program_of_any_arguments_says_unknown_ones_are_ignored(self):
        got = generated("[process]", "[process]", "main")
        self.assertIn('"usage: small [options]\\nUnknown options are ignored (the framework\'s rule).\\n";', got)
        # A usage that says it already gets no second line.
        got = generated('usage = "usage: small [options]\\n"',
                        'usage = "usage: small [options]\\nUnknown options are ignored.\\n"', "main")
        self.assertNotIn("framework's rule", got)

    def test_trace_persistence_names_the_programs_factory(self):
        got = generated("[startup]\n", '[startup]\ntrace_persistence = "small::makePersistence"\n', "config")
        self.assertIn("namespace small\n{\nIZyTracePersistence* makePersistence();\n}\n", got)
        self.assertIn("IZyTracePersistence& ZySystemConfig::getTracePersistence()\n{\n"
                      "    // The program's own, made on first use and destroyed at exit.\n"
                      "    static std::unique_ptr<IZyTracePersistence> const persistence("
                      "::small::makePersistence());\n"
                      "    if (!persistence)\n        return CZyNullTracePersistence::sInstance;\n"
                      "    return *persistence;\n}\n", got)
        self.assertNotIn("CZyDefaultBinaryTracePersistence persistence", got)


class Refusals(unittest.TestCase):
    def test_each_broken_description_is_refused_with_its_key(self):
        for what, old, new, message in BAD:
            with self.subTest(what):
                self.assertIn(old, GOOD, "the case no longer applies")
                with tempfile.TemporaryDirectory() as d:
                    path = os.path.join(d, "bad.process.toml")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(GOOD.replace(old, new, 1))
                    out = os.path.join(d, "out")
                    r = run("generate", "--out", out, path)
                    self.assertEqual(1, r.returncode, r.stderr)
                    self.assertIn("procgen: bad.process.toml: " if "not a valid" not in message else "procgen: ",
                                  r.stderr)
                    self.assertIn(message, r.stderr)
                    self.assertFalse(os.path.exists(out), "a refused description wrote files")


if __name__ == "__main__":
    unittest.main()
