#!/usr/bin/env python3
"""Prints what a build and a test run cost.

  buildcost.py BUILD_DIR [--junit FILE] [--top N] [--binaries]

The slowest translation units come from BUILD_DIR/.ninja_log (the latest run
of each output: a no-op build keeps the figures of the run that built it), the
slowest tests from a CTest JUnit file. --binaries sums the compile and link
time per binary (the objects under <target>.dir/ and the binary itself).
"""
import argparse
import os
import sys
import xml.etree.ElementTree as ET


def ninja_entries(build_dir):
    """Latest (seconds, output) per output of the ninja log."""
    path = os.path.join(build_dir, ".ninja_log")
    latest = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("#"):
                    continue
                parts = line.rstrip("\n").split("\t")
                if len(parts) < 5:
                    continue
                try:
                    start, end = int(parts[0]), int(parts[1])
                except ValueError:
                    continue
                latest[parts[3]] = (end - start) / 1000.0
    except OSError:
        return []
    return [(s, o) for o, s in latest.items()]


def is_unit(output):
    return output.endswith(".o") or output.endswith(".gch")


def unit_name(output):
    # CMakeFiles/<target>.dir/<path of the source>.o  ->  <target>: <path>
    if ".dir/" in output:
        head, tail = output.split(".dir/", 1)
        target = head.rsplit("/", 1)[-1]
        if tail.endswith(".o"):
            tail = tail[:-2]
        return "%s: %s" % (target, tail)
    return output


def per_binary(entries):
    """Compile seconds of each target's objects plus its link step."""
    sums = {}
    for secs, out in entries:
        if ".dir/" in out and is_unit(out):
            target = out.split(".dir/", 1)[0].rsplit("/", 1)[-1]
            sums[target] = sums.get(target, 0.0) + secs
    for secs, out in entries:
        if is_unit(out):
            continue
        name = os.path.basename(out)
        if name.startswith("lib") and (name.endswith(".a") or ".so" in name):
            name = name[3:].split(".so")[0].split(".a")[0]
        if name in sums:
            sums[name] += secs
    return sorted(((s, t) for t, s in sums.items()), reverse=True)


def slow_tests(junit, top):
    try:
        root = ET.parse(junit).getroot()
    except (OSError, ET.ParseError):
        return None
    cases = []
    for case in root.iter("testcase"):
        try:
            cases.append((float(case.get("time", "0")), case.get("name", "?")))
        except ValueError:
            pass
    cases.sort(reverse=True)
    return cases[:top], sum(t for t, _ in cases), len(cases)


def main():
    ap = argparse.ArgumentParser(description="Prints what a build and a test run cost.")
    ap.add_argument("build_dir")
    ap.add_argument("--junit", help="CTest JUnit output of the test run")
    ap.add_argument("--top", type=int, default=5, help="how many of the slowest to print (5)")
    ap.add_argument("--binaries", action="store_true", help="print the cost of every binary")
    args = ap.parse_args()
    if args.top < 1:
        ap.error("--top must be at least 1")

    entries = ninja_entries(args.build_dir)
    units = sorted(((s, o) for s, o in entries if is_unit(o)), reverse=True)
    if units:
        total = sum(s for s, _ in units)
        print("slowest translation units (of %d, %.0f s together):" % (len(units), total))
        for secs, out in units[:args.top]:
            print("  %7.1f s  %s" % (secs, unit_name(out)))
    else:
        print("slowest translation units: no ninja log in %s" % args.build_dir)
    if args.binaries:
        print("per binary (compile + link):")
        for secs, target in per_binary(entries):
            print("  %7.1f s  %s" % (secs, target))
    if args.junit:
        res = slow_tests(args.junit, args.top)
        if res is None:
            print("slowest tests: no test report (%s)" % args.junit)
        else:
            top, total, count = res
            print("slowest tests (of %d, %.0f s together):" % (count, total))
            for secs, name in top:
                print("  %7.1f s  %s" % (secs, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
