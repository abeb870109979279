#!/usr/bin/env python3
"""Runs unity_check.py on small unity files that do and do not carry a macro
from one source into the next; exit status 0 when it judges each right."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unity_check.py")

# (name, sources in unity order, problems expected)
CASES = [
    (
        "a macro undefined again stays in its source",
        [
            '#include <a.h>\n#define HELPER(x) (x + 1)\nint f() { return HELPER(1); }\n#undef HELPER\n',
            "int g() { return HELPER(2); }\n",
        ],
        [],
    ),
    (
        "a macro left defined and used by a later source",
        ["#define LIMIT 4\nint f() { return LIMIT; }\n", "int g() { return LIMIT * 2; }\n"],
        ["leaves LIMIT defined"],
    ),
    (
        "a macro left defined that no later source names",
        ["#define LIMIT 4\nint f() { return LIMIT; }\n", "int g() { return 8; } // LIMIT in a comment\n"],
        [],
    ),
    (
        "a later source configuring a header before including it",
        ["#include <b.h>\nint f();\n", '#define B_EXTRA 1\n#include <b.h>\nint g();\n'],
        ["defines B_EXTRA before an #include"],
    ),
    (
        "the first source may configure its headers",
        ['#define B_EXTRA 1\n#include <b.h>\nint f();\n', "int g();\n"],
        [],
    ),
]


def run_case(root, sources):
    unity_dir = os.path.join(root, "lib", "CMakeFiles", "t.dir", "Unity")
    os.makedirs(unity_dir)
    paths = []
    for i, text in enumerate(sources):
        p = os.path.join(root, "s%d.cpp" % i)
        with open(p, "w") as f:
            f.write(text)
        paths.append(p)
    with open(os.path.join(unity_dir, "unity_0_cxx.cxx"), "w") as f:
        f.write("/* generated */\n" + "".join('#include "%s"\n' % p for p in paths))
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def main():
    failed = 0
    for name, sources, expected in CASES:
        with tempfile.TemporaryDirectory() as root:
            r = run_case(root, sources)
        ok = (r.returncode == 1) == bool(expected) and all(e in r.stdout for e in expected)
        if "1 unity files" not in r.stdout:
            ok = False
        print("%s: %s" % ("ok" if ok else "WRONG", name))
        if not ok:
            print(r.stdout + r.stderr)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
