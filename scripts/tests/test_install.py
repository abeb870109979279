#!/usr/bin/env python3
"""cmake --install of a build tree into a temporary prefix: every installed
program finds its libraries without LD_LIBRARY_PATH, and an installed name
registry starts in a fresh world and answers the installed plat-cat.

  test_install.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = None
FACTOR = max(1, min(100, int(os.environ.get("ZY_TEST_TIME_FACTOR", "1") or 1)))


def plain_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD")}
    env.update(extra)
    return env


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zyinstall.")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_every_program_finds_its_libraries(self):
        bindir = os.path.join(self.prefix, "bin")
        programs = sorted(os.listdir(bindir))
        for wanted in ("nameregistry", "tapserverd", "plat-cat", "sqlstored", "toolhub"):
            self.assertIn(wanted, programs)
        for probe in ("dms-probe", "hdd-model", "sysetsrv-standin", "devsim-host"):
            self.assertNotIn(probe, programs, "probes, models and stand-ins stay in the build tree")
        libdir = os.path.join(self.prefix, "lib")
        paths = [os.path.join(bindir, n) for n in programs]
        paths += [os.path.join(libdir, n) for n in sorted(os.listdir(libdir)) if n.endswith(".so") or ".so." in n]
        paths = [p for p in paths if os.path.isfile(p) and not os.path.islink(p)]
        # One ldd for all: its output is a "PATH:" line and the libraries of each.
        out = subprocess.run(["ldd"] + paths, env=plain_env(), capture_output=True, text=True).stdout
        missing = {}
        current = None
        for line in out.splitlines():
            if not line.startswith("\t") and line.endswith(":"):
                current = os.path.relpath(line[:-1], self.prefix)
            elif "not found" in line or os.path.realpath(BUILD) in line:
                missing.setdefault(current, []).append(line.strip())
        self.assertEqual({}, missing, "libraries not found, or found in the build tree")

    def test_an_installed_service_starts_in_a_world(self):
        world = os.path.join(self.tmp, "world")
        os.mkdir(world)
        env = plain_env(PLAT_RUNTIME_DIR=world)
        bindir = os.path.join(self.prefix, "bin")
        log = open(os.path.join(self.tmp, "nameregistry.log"), "w+")
        registry = subprocess.Popen([os.path.join(bindir, "nameregistry"), "-d", "-p", "/srv/nameregistry"],
                                    env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 30 * FACTOR
            answer = None
            while time.monotonic() < deadline and registry.poll() is None:
                answer = subprocess.run([os.path.join(bindir, "plat-cat"), "/srv/nameregistry"], env=env,
                                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30 * FACTOR)
                if answer.returncode == 0:
                    break
                time.sleep(0.05)
            log.seek(0)
            self.assertIsNone(registry.poll(), log.read())
            self.assertIsNotNone(answer)
            self.assertEqual(0, answer.returncode, answer.stderr)
            self.assertTrue(answer.stdout.startswith("nameregistry master\n"), answer.stdout)
        finally:
            registry.terminate()
            registry.wait(timeout=30 * FACTOR)
            log.close()


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.path.isdir(sys.argv[1]):
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    BUILD = sys.argv.pop(1)
    unittest.main()
