#!/usr/bin/env python3
"""Prints what a build and a test run cost.

  buildcost.py BUILD_DIR [--junit FILE] [--top N] [--binaries] [--kinds]

The slowest translation units come from BUILD_DIR/.ninja_log (the latest run
of each output: a no-op build keeps the figures of the run that built it), in
CPU seconds where BUILD_DIR/.zy_cpu_log has them (written by scripts/cpulog,
the compiler launcher of scripts/test: on a loaded machine a step's wall time
says little), the slowest tests from a CTest JUnit file. --binaries sums the compile and link
time per binary (the objects under <target>.dir/ and the binary itself).
--kinds sums the build by kind of step (library and program sources, test
sources, generated sources, links, generator runs) and names the costliest
source folders (2 * N), from the build's compile_commands.json.
"""
import argparse
import json
import os
import re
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


def ninja_steps(build_dir):
    """(seconds, output) of each step of the ninja log, latest run of each:
    a step that writes several outputs (a generator) counts once."""
    path = os.path.join(build_dir, ".ninja_log")
    latest = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if line.startswith("#") or len(parts) < 5:
                    continue
                try:
                    latest[parts[3]] = (int(parts[0]), int(parts[1]), parts[4])
                except ValueError:
                    continue
    except OSError:
        return []
    steps = {}
    for out, (start, end, cmd) in latest.items():
        if (start, end, cmd) not in steps:
            steps[(start, end, cmd)] = ((end - start) / 1000.0, out)
    return list(steps.values())


CPU_LOG = ".zy_cpu_log"


def cpu_seconds(build_dir):
    """Output -> CPU seconds of its latest compile, from scripts/cpulog."""
    cpu = {}
    try:
        with open(os.path.join(build_dir, CPU_LOG), encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 2 and parts[1]:
                    try:
                        cpu[parts[1]] = float(parts[0])
                    except ValueError:
                        pass
    except OSError:
        pass
    return cpu


def unit_sources(build_dir):
    """Object file (relative to the build dir) -> its source file."""
    try:
        with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
            commands = json.load(f)
    except (OSError, ValueError):
        return {}
    sources = {}
    for c in commands:
        m = re.search(r" -o (\S+)", c.get("command", ""))
        if m:
            sources[m.group(1)] = c.get("file", "")
    return sources


def unity_first_source(unity_file):
    """The first source a unity file includes, or None."""
    try:
        with open(unity_file, encoding="utf-8", errors="replace") as f:
            m = re.search(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M)
    except OSError:
        return None
    return os.path.realpath(m.group(1)) if m else None


def source_root(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


def kinds(build_dir):
    """Seconds per kind of step and per source folder (objects only)."""
    build = os.path.realpath(build_dir)
    root = source_root(build_dir)
    sources = unit_sources(build_dir)
    cpu = cpu_seconds(build_dir)
    per_kind, count, per_folder, per_kind_cpu = {}, {}, {}, {}
    for secs, out in ninja_steps(build_dir):
        folder = None
        if out.endswith(".gch"):
            kind = "precompiled headers"
        elif out.endswith(".o"):
            src = sources.get(out)
            if not src and "/CMakeFiles/" in out and ".dir/" in out:
                # not in the compile commands (an older step): <dir>/CMakeFiles/<target>.dir/<source>.o
                src = os.path.join(root, out.split("/CMakeFiles/", 1)[0], out.split(".dir/", 1)[1][:-2])
            src = os.path.realpath(src or out)
            # a unity file counts as the first source it includes (the others
            # are of the same target: library, test or benchmark sources)
            if "/Unity/unity_" in out and ".dir/" in out:
                src = unity_first_source(os.path.join(build, out[:-2])) or os.path.join(
                    root, out.split("/CMakeFiles/", 1)[0], "tests", "unity")
            if src.startswith(build + os.sep):
                kind = "generated sources"
                folder = "(generated) " + "/".join(os.path.relpath(src, build).split(os.sep)[:2])
            else:
                rel = os.path.relpath(src, root) if root else src
                parts = rel.split(os.sep)
                if "tests" in parts or "testkit" in parts:
                    kind = "test sources"
                elif "bench" in parts:
                    kind = "benchmark sources"
                elif "fuzz" in parts:
                    kind = "fuzz sources"
                else:
                    kind = "library and program sources"
                cut = [i for i, p in enumerate(parts) if p in ("src", "include", "tests", "testkit", "bench",
                                                               "fuzz", "tools", "host", "programs")]
                folder = "/".join(parts[:cut[0]] if cut else parts[:-1]) or "."
        elif out.startswith("bin/"):
            kind = "links of programs"
        elif out.startswith("lib/"):
            kind = "links of libraries"
        else:
            kind = "generator runs and other steps"
        per_kind[kind] = per_kind.get(kind, 0.0) + secs
        count[kind] = count.get(kind, 0) + 1
        if out in cpu:
            per_kind_cpu[kind] = per_kind_cpu.get(kind, 0.0) + cpu[out]
        if folder:
            per_folder[folder] = per_folder.get(folder, 0.0) + cpu.get(out, secs)
    return per_kind, count, per_folder, per_kind_cpu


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
    ap.add_argument("--kinds", action="store_true", help="print the cost by kind of step and by folder")
    args = ap.parse_args()
    if args.top < 1:
        ap.error("--top must be at least 1")

    entries = ninja_entries(args.build_dir)
    units = sorted(((s, o) for s, o in entries if is_unit(o)), reverse=True)
    cpu = cpu_seconds(args.build_dir)
    if units and all(o in cpu for _, o in units):
        units = sorted(((cpu[o], o) for _, o in units), reverse=True)
        print("slowest translation units (of %d, %.0f CPU-s together):" % (len(units), sum(s for s, _ in units)))
        for secs, out in units[:args.top]:
            print("  %7.1f CPU-s  %s" % (secs, unit_name(out)))
    elif units:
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
    if args.kinds:
        per_kind, count, per_folder, per_kind_cpu = kinds(args.build_dir)
        total = sum(per_kind.values())
        print("by kind of step (%.0f s together%s):" % (
            total, ", CPU-s of the compiles beside" if per_kind_cpu else ""))
        for kind, secs in sorted(per_kind.items(), key=lambda x: -x[1]):
            beside = ("  %7.1f CPU-s" % per_kind_cpu[kind]) if kind in per_kind_cpu else ""
            print("  %7.1f s  %5.1f %%  %4d  %s%s" % (secs, 100.0 * secs / (total or 1.0), count[kind], kind, beside))
        unit = "CPU-s" if per_kind_cpu else "s"
        print("objects by folder (the %d costliest, %s):" % (2 * args.top, unit))
        for folder, secs in sorted(per_folder.items(), key=lambda x: -x[1])[:2 * args.top]:
            print("  %7.1f %s  %s" % (secs, unit, folder))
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
