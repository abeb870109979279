#!/usr/bin/env python3
"""Checks the test slots of a build (cmake/ZyTestSlots.cmake).

  slots_check.py CTEST BUILD_DIR COSTS_FILE

Every test named "waits" in COSTS_FILE must be a test of BUILD_DIR and take no
slot; every other test must take one "cpu" slot. Otherwise scripts/test would
run more tests at a time than the cores keep up with, or a mark would have
outlived its test. Exit status 1 with the names if not.
"""
import json
import subprocess
import sys


def waiting_names(costs_file):
    names = set()
    with open(costs_file, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if line.startswith("#") or len(fields) != 3:
                continue
            if fields[2] != "waits":
                sys.exit("%s: third field must be \"waits\": %s" % (costs_file, line.strip()))
            names.add(fields[0])
    return names


def slots(test):
    """The test's resource requirements as (type, slots) pairs."""
    for prop in test.get("properties", []):
        if prop["name"] == "RESOURCE_GROUPS":
            return [(r[".type"], r["slots"]) for g in prop["value"] for r in g["requirements"]]
    return []


def problems(tests, waiting):
    found = set()
    out = []
    for t in tests:
        name = t["name"]
        got = slots(t)
        if name in waiting:
            found.add(name)
            if got:
                out.append("%s: marked waits, takes %s" % (name, got))
        elif got != [("cpu", 1)]:
            out.append("%s: takes %s, not one cpu slot" % (name, got or "nothing"))
    out += ["%s: marked waits, no such test" % n for n in sorted(waiting - found)]
    return out


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    ctest, build_dir, costs_file = sys.argv[1:]
    shown = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"], check=True,
                           stdout=subprocess.PIPE, universal_newlines=True).stdout
    out = problems(json.loads(shown)["tests"], waiting_names(costs_file))
    for line in out:
        print(line)
    return 1 if out else 0


if __name__ == "__main__":
    sys.exit(main())
