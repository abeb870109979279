#!/usr/bin/env python3
"""Checks that the unity files of a build compile what their sources would alone.

  unity_check.py BUILD_DIR

For every CMake unity file (Unity/unity_*_cxx.cxx) of BUILD_DIR:
 - a macro that a source defines (and does not #undef again) must not be used
   by a later source of the same unity file;
 - a source that is not the first of its unity file must not define a macro
   before an #include: a header read earlier in the file was read without it.
Prints each problem with the source to compile on its own; exit status 1 if any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
DIRECTIVE = re.compile(r"^\s*#\s*(define|undef|include)\b\s*(\w*)", re.M)
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def macro_facts(path):
    """(macros left defined, macros defined before the last #include, text)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = COMMENT.sub(" ", f.read())
    defined = set()
    before_include = set()
    pending = set()
    for m in DIRECTIVE.finditer(text):
        kind, name = m.group(1), m.group(2)
        if kind == "define" and name:
            defined.add(name)
            pending.add(name)
        elif kind == "undef":
            defined.discard(name)
        elif kind == "include":
            before_include |= pending
            pending = set()
    return defined, before_include, text


def check_unity_file(unity, problems):
    with open(unity, encoding="utf-8", errors="replace") as f:
        sources = INCLUDE.findall(f.read())
    facts = [(s,) + macro_facts(s) for s in sources if os.path.exists(s)]
    for i, (src, left, before, _) in enumerate(facts):
        if i > 0 and before:
            problems.append(
                "%s: defines %s before an #include, after %s in %s" % (src, ", ".join(sorted(before)), facts[0][0], unity)
            )
        for later, _, _, text in facts[i + 1 :]:
            used = sorted(n for n in left if re.search(r"\b%s\b" % re.escape(n), text))
            if used:
                problems.append("%s: leaves %s defined, used by %s in %s" % (src, ", ".join(used), later, unity))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = []
    count = 0
    for root, _, files in os.walk(sys.argv[1]):
        if os.path.basename(root) != "Unity":
            continue
        for name in sorted(files):
            if re.fullmatch(r"unity_\d+_cxx\.cxx", name):
                count += 1
                check_unity_file(os.path.join(root, name), problems)
    for p in problems:
        print(p)
    print("%d unity files, %d problems" % (count, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
