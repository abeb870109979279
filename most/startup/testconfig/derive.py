#!/usr/bin/env python3
"""Writes most-testconfig's process description from most's.

  derive.py --out FILE [--export ROLE.INTERFACE]... MOST_DESCRIPTION

most-testconfig is most with two more registry rows exported, so that
processes of a test reach them. The description is most's text with
"exported = true" added to each named row and an [[exports]] entry for it
after the last of most's; everything else stays as it is. A named row that
most's description lacks, or that it exports already, refuses the
derivation: the test program would no longer be what its tests expect.
"""

import argparse
import copy
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "codegen", "common"))
from descfile import Refused, read_toml, write_files  # noqa: E402
import tomllib  # noqa: E402

HEADER = re.compile(r"^\s*\[")


def blocks(lines):
    """(header, first, end) of every table of the text, end exclusive."""
    starts = [i for i, line in enumerate(lines) if HEADER.match(line)]
    return [(lines[s].split("#")[0].strip(), s, e) for s, e in zip(starts, starts[1:] + [len(lines)])]


def derive(source, text, names):
    data = tomllib.loads(text)
    registry = data.get("registry", [])
    exports = data.get("exports", [])
    rows = []
    for n in names:
        found = [r for r in registry if r.get("name") == n]
        if len(found) != 1:
            raise Refused("%s: registry row '%s' is %s" % (source, n, "missing" if not found else "given twice"))
        if found[0].get("exported", False) or any(e.get("name") == n for e in exports):
            raise Refused("%s: registry row '%s' is exported already" % (source, n))
        rows.append(found[0])

    lines = text.splitlines(keepends=True)
    tables = blocks(lines)
    inserts = {}  # line index -> lines to insert before it
    for n in names:
        quoted = 'name = "%s"' % n
        for header, first, end in tables:
            at = [i for i in range(first + 1, end) if lines[i].strip() == quoted]
            if header == "[[registry]]" and at:
                inserts.setdefault(at[0] + 1, []).append("exported = true\n")
                break
        else:
            raise Refused("%s: registry row '%s' is not written as %s" % (source, n, quoted))
    last_export = [end for header, _, end in tables if header == "[[exports]]"]
    after = last_export[-1] if last_export else len(lines)
    added = []
    for r in rows:
        added += ["\n" if added or (after and lines[after - 1].strip()) else "",
                  "[[exports]] # for tests\n", 'name = "%s"\n' % r["name"], "thread = %d\n" % r["address"][0],
                  "index = %d\n" % r["address"][1], 'version = "%s"\n' % r["version"]]
    if after < len(lines):
        added.append("\n")
    inserts.setdefault(after, []).extend(a for a in added if a)

    out = ["# Derived from %s by most/startup/testconfig/derive.py: edit %s, not this file.\n" % (source, source)]
    for i, line in enumerate(lines + [""]):
        out += inserts.get(i, [])
        out.append(line)
    result = "".join(out)

    # What was read back must be most's description with just these changes.
    expected = copy.deepcopy(data)
    for r in expected["registry"]:
        if r["name"] in names:
            r["exported"] = True
    expected.setdefault("exports", []).extend(
        {"name": r["name"], "thread": r["address"][0], "index": r["address"][1], "version": r["version"]}
        for r in rows)
    if tomllib.loads(result) != expected:
        raise Refused("%s: the derived description differs from the intended one" % source)
    return result


def main(argv):
    ap = argparse.ArgumentParser(prog="derive.py", description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--export", action="append", default=[])
    ap.add_argument("file")
    args = ap.parse_args(argv)
    try:
        read_toml(args.file)  # the refusal names the file when it cannot be read
        with open(args.file, encoding="utf-8") as f:
            text = f.read()
        result = derive(os.path.basename(args.file), text, args.export)
    except Refused as e:
        print("derive.py: %s" % e, file=sys.stderr)
        return 1
    out = os.path.abspath(args.out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    write_files(os.path.dirname(out), {os.path.basename(out): result})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
