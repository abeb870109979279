#!/usr/bin/env python3
"""Service-interface generator.

  ifgen.py check FILE...
  ifgen.py generate --shape orvex|dsi --out DIR FILE...

A description (TOML) names an interface's types, requests, responses and
attributes; `generate` writes its classes into DIR/interfaces/. Every
generation checks the description first and writes nothing when it is
refused.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ifgenkit.dsi import generate_common, generate_dsi  # noqa: E402
from ifgenkit.model import ARGUMENT_LOCALS, GENERATED_LOCALS, Refused, load  # noqa: E402,F401
from ifgenkit.orvex import generate_orvex  # noqa: E402


def main(argv):
    ap = argparse.ArgumentParser(prog="ifgen.py", description="Service-interface generator.")
    sub = ap.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("check", help="check descriptions")
    c.add_argument("files", nargs="+")
    g = sub.add_parser("generate", help="generate the classes of descriptions")
    g.add_argument("--shape", required=True, choices=["orvex", "dsi", "common"])
    g.add_argument("--out", required=True)
    g.add_argument("files", nargs="+")
    args = ap.parse_args(argv)
    try:
        itfs = [load(f) for f in args.files]
        if args.cmd == "generate":
            for itf in itfs:
                if args.shape == "common":
                    generate_common(itf, args.out)
                    continue
                if args.shape not in itf.shapes:
                    raise Refused("%s: shape '%s' is not among the interface's shapes" % (itf.source, args.shape))
                if args.shape == "orvex":
                    generate_orvex(itf, args.out)
                else:
                    generate_dsi(itf, args.out)
    except Refused as e:
        print("ifgen: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
