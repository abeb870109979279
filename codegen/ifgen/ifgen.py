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
import re
import sys
from string import Template

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from descfile import CXX_KEYWORDS, IDENT, Refused, read_toml, write_files  # noqa: E402
TEMPLATES = os.path.join(HERE, "templates")

REQ_BASE, RESP_BASE, ATTR_BASE = 0x00000000, 0x80000000, 0xC0000000
RANGES = {
    "request": (REQ_BASE, RESP_BASE),
    "response": (RESP_BASE, ATTR_BASE),
    "attribute": (ATTR_BASE, 0xFFFFFFFE),
}

# scalar: (C++ type, wire size in the service-interface form)
SCALARS = {
    "u8": ("tZyUInt8", 1), "u16": ("tZyUInt16", 2), "u32": ("tZyUInt32", 4), "u64": ("tZyUInt64", 8),
    "i8": ("tZyInt8", 1), "i16": ("tZyInt16", 2), "i32": ("tZyInt32", 4), "i64": ("tZyInt64", 8),
    "bool": ("bool", 4), "float": ("float", 4), "double": ("double", 8),
    "string": ("CZyString", 4), "buffer": ("CZyBuffer", 4),
}
ENUM_BASES = ("u8", "u16", "u32", "i32")

# Every parameter and local the generated functions declare: a request or
# response (a method of the generated classes) named so would be hidden in
# those bodies.
GENERATED_LOCALS = {
    "answer", "any", "attributeId", "busy", "consumer", "count", "data", "delivery", "dispatcher", "event",
    "eventId", "factoryFunction", "first", "fit", "full", "h", "held", "i", "id", "ids", "interfaceName",
    "ipcEnabled", "isResponse", "k", "listener", "lock", "n", "need", "none", "o", "on", "other", "outstanding",
    "pending", "previous", "proxy", "raw", "read", "registerId", "registration", "requestId",
    "requestUpdateId", "response", "responseId", "responseOfRequest", "result", "resultType", "role", "roleName",
    "roles", "routed", "self", "send", "sequence", "sessionId", "state", "stream", "stub", "tag", "target",
    "tcpEnabled", "tmp", "to", "type", "typed", "updateId", "value", "wildcardUsed", "withComponentPart",
    "withProxyPart", "word",
}
# The ones declared beside the description's arguments, in the request and
# response methods and handlers: no argument may take them.
ARGUMENT_LOCALS = {"event", "consumer", "sequence", "first", "registerId", "sessionId", "listener", "stream"}


# --- the description -----------------------------------------------------------


class Type:
    """A parsed type expression: scalar, named type, list<T> or map<K,V>."""

    def __init__(self, kind, name=None, args=()):
        self.kind, self.name, self.args = kind, name, tuple(args)


def parse_type(text):
    text = text.replace(" ", "")
    m = re.match(r"^(list|map)<(.*)>$", text)
    if m:
        inner = m.group(2)
        parts, depth, cur = [], 0, ""
        for ch in inner:
            if ch == "<":
                depth += 1
            elif ch == ">":
                depth -= 1
            if ch == "," and depth == 0:
                parts.append(cur)
                cur = ""
            else:
                cur += ch
        parts.append(cur)
        want = 1 if m.group(1) == "list" else 2
        if len(parts) != want or not all(parts):
            raise ValueError(text)
        return Type(m.group(1), args=[parse_type(p) for p in parts])
    if text in SCALARS:
        return Type("scalar", text)
    if IDENT.match(text):
        return Type("named", text)
    raise ValueError(text)


class Interface:
    def __init__(self, path, data):
        self.path = path
        self.source = os.path.basename(path)
        self.data = data
        self.name = data.get("name", "")
        self.version = data.get("version", "1.0.0")
        self.impl_version = data.get("impl_version", "0.1.0")
        self.dummy_impl_version = data.get("dummy_impl_version", "4.2.0")
        self.connection_required = data.get("connection_required", True)
        self.dsi_forms = data.get("dsi_forms", True)
        self.register = data.get("register", False)
        self.ts = data.get("ts", True)
        self.setter_compares = data.get("setter_compares", True)
        # The most elements a vector read from a stream may announce; larger
        # counts fail the read before anything is allocated (0: no cap).
        self.max_count = data.get("max_count", 0)
        self.notify_needs_registration = data.get("notify_needs_registration", True)
        self.client_connect = data.get("client_connect", "pure")
        self.shapes = data.get("shapes", ["orvex", "dsi"])
        self.error_enum = data.get("error_enum")
        self.error_all = data.get("error_all")
        self.failed_handlers = data.get("failed_handlers", False)
        # "bound": a list count from the wire is cut to what the bytes left
        # can hold; "empty": a negative count or one that cannot fit gives an
        # empty list and a log line, before anything is allocated.
        self.list_overflow = data.get("list_overflow", "bound")
        # The framework stub's error operation, and the spelling of the
        # notification hooks that the dispatch calls (the other one forwards
        # to it or is the empty default).
        self.error_method = data.get("error_method", "error")
        self.spelled_hooks = data.get("spelled_hooks", False)
        # The framework stub's pure request handlers in this order of names.
        self.handler_order = data.get("handler_order")
        # The types keep their service-interface forms for the interfaces
        # that import them, even when the events have none.
        self.dsi_types = data.get("dsi_types", False)
        # A service interface without operations: its stub and proxy exist
        # so that a component can be found, loaded and addressed by role.
        self.service = data.get("service", False)
        self.imports = data.get("imports", [])
        self.enums = data.get("enum", [])
        self.records = data.get("record", [])
        self.variants = data.get("variant", [])
        self.aliases = data.get("alias", [])
        # Fixed-size C++ types of a header of their own, written and read as
        # their bytes (framework shape only).
        self.opaques = data.get("opaque", [])
        self.requests = data.get("request", [])
        self.responses = data.get("response", [])
        self.attributes = data.get("attribute", [])
        self.types = {}  # name -> (kind, entry, owning interface)
        self.imported = []

    def refuse(self, entry, text):
        where = "%s: %s" % (self.source, entry) if entry else self.source
        raise Refused("%s: %s" % (where, text))

    def has_operations(self):
        return bool(self.requests or self.responses or self.attributes or self.service)

    def major_minor(self):
        parts = self.version.split(".")
        return int(parts[0]), int(parts[1])


def load(path, seen=None):
    seen = {} if seen is None else seen
    path = os.path.abspath(path)
    if path in seen:
        return seen[path]
    data = read_toml(path)
    itf = Interface(path, data)
    seen[path] = itf
    for imp in itf.imports:
        ipath = os.path.join(os.path.dirname(path), imp if imp.endswith(".toml") else imp + ".toml")
        itf.imported.append(load(ipath, seen))
    check(itf)
    return itf


def check_name(itf, entry, name, taken):
    if not isinstance(name, str) or not IDENT.match(name) or name in CXX_KEYWORDS:
        itf.refuse(entry, "'%s' is no C++ identifier" % name)
    if name in taken:
        itf.refuse(entry, "name '%s' collides with %s" % (name, taken[name]))
    taken[name] = entry


def check_version(itf, key, text):
    if not isinstance(text, str) or not re.match(r"^\d+\.\d+\.\d+$", text):
        itf.refuse(key, "'%s' is no version M.m.p" % text)


def check_default(itf, entry, f, t):
    d = f["default"]
    name = t.name if t.kind == "scalar" else None
    if t.kind == "named" and itf.types[t.name][0] == "enum":
        # an enum field's default names one of its enumerators
        values = [v["name"] for v in itf.types[t.name][1].get("values", [])]
        if d not in values:
            itf.refuse(entry, "default %r of field '%s' is no enumerator of %s" % (d, f["name"], f["type"]))
        return
    if name == "string":
        if not isinstance(d, str) or any(ord(ch) < 0x20 or ord(ch) > 0x7E for ch in d):
            itf.refuse(entry, "default %r of field '%s' is no printable ASCII text" % (d, f["name"]))
        return
    if name == "bool":
        ok = isinstance(d, bool)
    elif name in ("float", "double"):
        ok = isinstance(d, (int, float)) and not isinstance(d, bool)
    elif name in SCALARS and name not in ("string", "buffer"):
        bits = int(name[1:])
        lo, hi = (0, (1 << bits) - 1) if name[0] == "u" else (-(1 << (bits - 1)), (1 << (bits - 1)) - 1)
        ok = isinstance(d, int) and not isinstance(d, bool) and lo <= d <= hi
    else:
        itf.refuse(entry, "field '%s' of type %s takes no default" % (f["name"], f["type"]))
    if not ok:
        itf.refuse(entry, "default %r of field '%s' is no %s" % (d, f["name"], f["type"]))


def check(itf):
    """Refuses a broken description, naming the file and the entry."""
    if not itf.name:
        itf.refuse(None, "the interface has no name")
    top = {}
    check_name(itf, "name", itf.name, top)
    for key in ("version", "impl_version", "dummy_impl_version"):
        check_version(itf, key, getattr(itf, key))
    if itf.list_overflow not in ("bound", "empty"):
        itf.refuse("list_overflow", "'%s' is neither \"bound\" nor \"empty\"" % itf.list_overflow)
    if itf.client_connect not in ("pure", "empty"):
        itf.refuse("client_connect", "'%s' is neither \"pure\" nor \"empty\"" % itf.client_connect)
    for s in itf.shapes:
        if s not in ("orvex", "dsi"):
            itf.refuse("shapes", "unknown shape '%s'" % s)
    if not isinstance(itf.max_count, int) or isinstance(itf.max_count, bool) or itf.max_count < 0:
        itf.refuse("max_count", "%r is no count" % itf.max_count)
    if itf.max_count and "dsi" in itf.shapes:
        itf.refuse("max_count", "the class-library shape has no failing reads: shapes = [\"orvex\"] only")

    # types: names first, so that a type may use one declared after it
    names = {}
    for imp in itf.imported:
        for n, t in imp.types.items():
            itf.types.setdefault(n, t)
    for kind, items in (("enum", itf.enums), ("record", itf.records), ("variant", itf.variants),
                        ("alias", itf.aliases), ("opaque", itf.opaques)):
        for e in items:
            n = e.get("name")
            check_name(itf, "%s %s" % (kind, n), n, names)
            itf.types[n] = (kind, e, itf)

    def check_type(entry, text):
        try:
            t = parse_type(text) if isinstance(text, str) else None
        except ValueError:
            t = None
        if t is None:
            itf.refuse(entry, "unknown type '%s'" % text)
        stack = [t]
        while stack:
            x = stack.pop()
            if x.kind == "named" and x.name not in itf.types:
                itf.refuse(entry, "unknown type '%s'" % x.name)
            stack.extend(x.args)
        return t

    def check_align(entry, f):
        a = f.get("align")
        if a is not None and (not isinstance(a, int) or isinstance(a, bool) or a not in (1, 2, 4, 8, 16)):
            itf.refuse(entry, "align %r of '%s' is none of 1, 2, 4, 8, 16" % (a, f.get("name")))

    def fixed_value(text):
        t = parse_type(text)
        if t.kind == "scalar":
            return t.name in FIXED
        if t.kind != "named":
            return False
        kind, e, _ = itf.types[t.name]
        return kind == "enum" or kind == "opaque" or (kind == "record" and e.get("framework_form") == "raw")

    for e in itf.opaques:
        entry = "opaque %s" % e["name"]
        n = e.get("size")
        if not isinstance(n, int) or isinstance(n, bool) or n < 1:
            itf.refuse(entry, "size %r is no byte count" % n)
        if not isinstance(e.get("header"), str) or not re.match(r"^[A-Za-z0-9_./]+$", e["header"]):
            itf.refuse(entry, "header %r is no include path" % e.get("header"))
        if "dsi" in itf.shapes:
            itf.refuse(entry, "an opaque type has the framework form only: shapes = [\"orvex\"]")
    for e in itf.enums:
        entry = "enum %s" % e["name"]
        if e.get("base", "u32") not in ENUM_BASES:
            itf.refuse(entry, "enum base '%s' is none of %s" % (e.get("base"), ", ".join(ENUM_BASES)))
        vals = {}
        for v in e.get("values", []):
            check_name(itf, entry, v.get("name"), vals)
            if not isinstance(v.get("value"), int):
                itf.refuse(entry, "value '%s' has no integer value" % v.get("name"))
    for r in itf.records:
        entry = "record %s" % r["name"]
        if r.get("framework_form", "fields") not in ("fields", "raw"):
            itf.refuse(entry, "framework_form '%s' is neither \"fields\" nor \"raw\"" % r.get("framework_form"))
        fields = {}
        for f in r.get("fields", []):
            check_name(itf, entry, f.get("name"), fields)
            t = check_type(entry, f.get("type"))
            check_align(entry, f)
            if "default" in f:
                check_default(itf, entry, f, t)
            if r.get("framework_form") == "raw" and not (
                    (t.kind == "scalar" and t.name in FIXED) or
                    (t.kind == "named" and itf.types[t.name][0] == "enum")):
                itf.refuse(entry, "field '%s' of a raw record is no fixed-size value" % f.get("name"))
        if "stream_size" in r:
            n = r["stream_size"]
            if r.get("framework_form") != "raw":
                itf.refuse(entry, "stream_size is for raw records only")
            least = sum(FW_SIZES[f["type"]] if f["type"] in FW_SIZES else
                        FW_SIZES[itf.types[f["type"]][1].get("base", "u32")] for f in r.get("fields", []))
            if not isinstance(n, int) or isinstance(n, bool) or n < max(1, least):
                itf.refuse(entry, "stream_size %r is smaller than the fields (%d bytes)" % (n, least))
    for v in itf.variants:
        entry = "variant %s" % v["name"]
        tt = v.get("tag", "u32")
        if tt not in ENUM_BASES and not (tt in itf.types and itf.types[tt][0] == "enum"):
            itf.refuse(entry, "tag type '%s' is no integer or enum" % tt)
        cases, tags = {"tag": entry}, set()
        for c in v.get("cases", []):
            check_name(itf, entry, c.get("name"), cases)
            if c.get("tag") in tags:
                itf.refuse(entry, "duplicate tag %s" % c.get("tag"))
            tags.add(c.get("tag"))
            check_type(entry, c.get("type"))
    for a in itf.aliases:
        check_type("alias %s" % a["name"], a.get("type"))

    # operations
    ops = dict(names)
    ids = {}
    for kind, items in (("request", itf.requests), ("response", itf.responses), ("attribute", itf.attributes)):
        lo, hi = RANGES[kind]
        for e in items:
            n = e.get("name")
            entry = "%s %s" % (kind, n)
            check_name(itf, entry, n, ops)
            # requests and responses are methods of the generated classes
            if kind != "attribute" and n in GENERATED_LOCALS:
                itf.refuse(entry, "'%s' takes a name of the generated code" % n)
            i = e.get("id")
            if not isinstance(i, int):
                itf.refuse(entry, "no id")
            if i in ids:
                itf.refuse(entry, "duplicate id 0x%X (also %s)" % (i, ids[i]))
            ids[i] = entry
            if not lo <= i < hi:
                itf.refuse(entry, "id 0x%X is outside the %s range 0x%X-0x%X" % (i, kind, lo, hi - 1))
            if kind == "attribute":
                t = check_type(entry, e.get("type"))
                if e.get("update_bool", False) and not (t.kind == "scalar" and t.name in ("u8", "u16", "u32")):
                    itf.refuse(entry, "update_bool needs an unsigned integer attribute")
                if e.get("update_bool", False) and "dsi" in itf.shapes:
                    itf.refuse(entry, "update_bool is a setter of the orvex shape's stub only")
            else:
                argnames = {}
                for arg in e.get("args", []):
                    check_name(itf, entry, arg.get("name"), argnames)
                    if arg.get("name") in ARGUMENT_LOCALS:
                        itf.refuse(entry, "argument '%s' takes a name of the generated code" % arg.get("name"))
                    check_type(entry, arg.get("type"))
                    check_align(entry, arg)
                    if e.get("image", False) and not fixed_value(arg.get("type")):
                        itf.refuse(entry, "argument '%s' of an image is no fixed-size value" % arg.get("name"))
                if not isinstance(e.get("image", False), bool):
                    itf.refuse(entry, "image is no boolean")
        got = sorted(e["id"] for e in items)
        if got != list(range(lo, lo + len(got))):
            missing = next(lo + k for k, v in enumerate(got) if v != lo + k)
            itf.refuse(kind, "%s ids are not dense from 0x%X: 0x%X is missing" % (kind, lo, missing))

    responses = {r["name"]: r for r in itf.responses}
    requests = {r["name"]: r for r in itf.requests}
    for r in itf.requests:
        entry = "request %s" % r["name"]
        if "response" in r and r["response"] not in responses:
            itf.refuse(entry, "unknown response '%s'" % r["response"])
        if "register_pair" in r:
            if not itf.register:
                itf.refuse(entry, "register_pair in an interface without register = true")
            pair = requests.get(r["register_pair"])
            if pair is None:
                itf.refuse(entry, "unknown pair '%s'" % r["register_pair"])
            if not pair.get("unregister", False):
                itf.refuse(entry, "pair '%s' is no unregister request" % r["register_pair"])
        if r.get("unregister", False) and not itf.register:
            itf.refuse(entry, "unregister request in an interface without register = true")
        if r.get("unregister", False) and (r.get("args") or "response" in r):
            itf.refuse(entry, "an unregister request has no arguments and no response: its handler gets the session")
        if "register_pair" in r and "response" in r:
            itf.refuse(entry, "a register request has no response: its answers go to the register session")
    if itf.error_all is not None:
        known = set(e["name"] for e in itf.responses + itf.attributes)
        if not isinstance(itf.error_all, list):
            itf.refuse("error_all", "is no list of response and attribute names")
        for n in itf.error_all:
            if n not in known:
                itf.refuse("error_all", "'%s' is no response or attribute" % n)
        if len(set(itf.error_all)) != len(itf.error_all):
            itf.refuse("error_all", "names an id twice")
    if itf.error_enum is not None and (itf.error_enum not in itf.types or itf.types[itf.error_enum][0] != "enum"):
        itf.refuse("error_enum", "unknown enum '%s'" % itf.error_enum)
    if (not isinstance(itf.error_method, str) or not IDENT.match(itf.error_method) or itf.error_method in CXX_KEYWORDS
            or itf.error_method in ops or itf.error_method in GENERATED_LOCALS):
        itf.refuse("error_method", "'%s' is no free C++ identifier" % itf.error_method)
    for key in ("spelled_hooks", "dsi_types"):
        if not isinstance(getattr(itf, key), bool):
            itf.refuse(key, "is no boolean")
    if itf.handler_order is not None and (not isinstance(itf.handler_order, list) or
                                          sorted(itf.handler_order) != sorted(r["name"] for r in itf.requests)):
        itf.refuse("handler_order", "names each request once")
    held = set(cap(f.get("name", "")) for r in itf.responses for f in r.get("args", []))
    for a in itf.attributes:
        entry = "attribute %s" % a["name"]
        if cap(a["name"]) in held:
            itf.refuse(entry, "its proxy getter get%s is the accessor of a response value" % cap(a["name"]))
        if not isinstance(a.get("compares", True), bool):
            itf.refuse(entry, "compares is no boolean")
        if "initial" in a:
            t = parse_type(a["type"])
            if "dsi" in itf.shapes:
                itf.refuse(entry, "an initial value is the framework stub's: the interface has the dsi shape")
            if t.kind != "scalar" or t.name not in FIXED:
                itf.refuse(entry, "an initial value needs a fixed-size value, not %s" % a["type"])
            check_default(itf, entry, {"name": a["name"], "type": a["type"], "default": a["initial"]}, t)
    for r in itf.requests + itf.responses:
        for arg in r.get("args", []):
            if "word" not in arg:
                continue
            if arg["word"] is not True or len(r["args"]) != 1 or arg.get("type") not in WORD_TYPES:
                itf.refuse("%s %s" % ("request" if r in itf.requests else "response", r["name"]),
                           "word = true takes a lone value of %s" % ", ".join(WORD_TYPES))


# --- C++ of the types --------------------------------------------------------------


def by_id(items):
    return sorted(items, key=lambda e: e["id"])


def cap(name):
    return name[:1].upper() + name[1:]


class Types:
    """C++ spelling and service-interface form of the type expressions."""

    sizes = {k: v[1] for k, v in SCALARS.items()}
    raw_is_image = False  # the service-interface form writes raw records field by field
    fails_reads = False  # whether the stream can be failed (the framework's wire stream)

    def __init__(self, itf):
        self.itf = itf
        self.counter = 0

    def owner(self, name):
        return self.itf.types[name][2]

    def cxx(self, t, qualified=False):
        if t.kind == "scalar":
            return SCALARS[t.name][0]
        if t.kind == "list":
            return "TZyVector<%s>" % self.cxx(t.args[0], qualified)
        if t.kind == "map":
            k = self.cxx(t.args[0], qualified)
            return "TZyMap<%s, %s, %s::DSIBefore<%s>>" % (k, self.cxx(t.args[1], qualified),
                                                         self.itf.name, k)
        if self.itf.types[t.name][0] == "opaque":
            return t.name
        owner = self.owner(t.name)
        if qualified or owner is not self.itf:
            return "%s::%s" % (owner.name, t.name)
        return t.name

    def param(self, t, qualified=True):
        c = self.cxx(t, qualified)
        if t.kind == "scalar" and t.name not in ("string", "buffer"):
            return c
        if t.kind == "named" and self.itf.types[t.name][0] == "enum":
            return c
        return "%s const&" % c

    def min_size(self, t):
        """The fewest bytes a value takes in the service-interface form."""
        if t.kind == "scalar":
            return self.sizes[t.name]
        if t.kind in ("list", "map"):
            return 4
        kind, e, _ = self.itf.types[t.name]
        if kind == "enum":
            return self.sizes[e.get("base", "u32")]
        if kind == "alias":
            return self.min_size(parse_type(e["type"]))
        if kind == "opaque":
            return e["size"]
        if kind == "variant":
            tt = e.get("tag", "u32")
            return self.sizes[tt] if tt in self.sizes else self.min_size(Type("named", tt))
        if self.raw_is_image and e.get("framework_form", "fields") == "raw":
            return e.get("stream_size", 1)
        return max(1, sum(self.min_size(parse_type(f["type"])) for f in e.get("fields", [])))

    def fresh(self, stem):
        self.counter += 1
        return "%s%d" % (stem, self.counter)

    def write(self, t, expr, ind):
        """Statements writing expr (of type t) into `stream`."""
        p = " " * ind
        if t.kind == "scalar":
            if t.name == "float":
                v = self.fresh("w")
                return [p + "{", p + "    tZyUInt32 %s = 0;" % v, p + "    std::memcpy(&%s, &%s, 4);" % (v, expr),
                        p + "    stream.write(%s);" % v, p + "}"]
            if t.name == "double":
                v = self.fresh("w")
                return [p + "{", p + "    tZyUInt64 %s = 0;" % v, p + "    std::memcpy(&%s, &%s, 8);" % (v, expr),
                        p + "    stream.write(%s);" % v, p + "}"]
            return [p + "stream.write(%s);" % expr]
        if t.kind == "list":
            i = self.fresh("i")
            return ([p + "stream.write(static_cast<tZyInt32>(%s.size()));" % expr,
                     p + "for (std::size_t %s = 0; %s < %s.size(); ++%s)" % (i, i, expr, i), p + "{"]
                    + self.write(t.args[0], "%s[%s]" % (expr, i), ind + 4) + [p + "}"])
        if t.kind == "map":
            i = self.fresh("i")
            return ([p + "stream.write(static_cast<tZyInt32>(%s.size()));" % expr,
                     p + "for (std::size_t %s = 0; %s < %s.size(); ++%s)" % (i, i, expr, i), p + "{"]
                    + self.write(t.args[0], "%s[%s].first" % (expr, i), ind + 4)
                    + self.write(t.args[1], "%s[%s].second" % (expr, i), ind + 4) + [p + "}"])
        return [p + "%s::DSIWrite%s(stream, %s);" % (self.owner(t.name).name, t.name, expr)]

    def read(self, t, expr, ind):
        """Statements reading expr (of type t) from `stream` (a CDSIIStream const&)."""
        p = " " * ind
        if t.kind == "scalar":
            if t.name in ("float", "double"):
                v = self.fresh("r")
                w = "tZyUInt32" if t.name == "float" else "tZyUInt64"
                n = 4 if t.name == "float" else 8
                return [p + "{", p + "    %s %s = 0;" % (w, v), p + "    in(stream).read(%s);" % v,
                        p + "    if (stream.getError() == 0)", p + "    {",
                        p + "        std::memcpy(&%s, &%s, %d);" % (expr, v, n), p + "    }", p + "}"]
            return [p + "in(stream).read(%s);" % expr]
        if t.kind == "list" and self.itf.list_overflow == "empty":
            n, i = self.fresh("n"), self.fresh("i")
            return ([p + "{",
                     p + "    tZyUInt32 %s = 0;" % n,
                     p + "    in(stream).read(%s);" % n,
                     p + "    if (stream.getError() == 0)",
                     p + "    {",
                     p + "        %s.clear();" % expr,
                     # a negative count, or more elements than the bytes left
                     # could hold (boundCount allows one more), is refused
                     # before anything is allocated
                     p + "        if (%s > 0x7FFFFFFFu || boundCount(stream, %s + 1u, %du) != %s + 1u)" % (n, n, self.min_size(t.args[0]), n),
                     p + "        {",
                     p + "            ZySyslog::logMsg(0, ZySyslog::ERROR, \"%s: list count %%d refused, an empty list read\"," % self.itf.name,
                     p + "                             static_cast<int>(%s));" % n,
                     p + "        }",
                     p + "        else",
                     p + "        {",
                     p + "            %s.resize(static_cast<int>(%s));" % (expr, n),
                     p + "            for (tZyUInt32 %s = 0; %s < %s && stream.getError() == 0; ++%s)" % (i, i, n, i),
                     p + "            {"]
                    + self.read(t.args[0], "%s[%s]" % (expr, i), ind + 16)
                    + [p + "            }", p + "        }", p + "    }", p + "}"])
        if t.kind == "list":
            n, i, cnt = self.fresh("n"), self.fresh("i"), self.fresh("count")
            cap = []
            if self.fails_reads and self.itf.max_count:
                # past the cap or the bytes left: the read fails, nothing is allocated
                cap = [p + "    if (stream.getError() == 0 && (%s > %du || %s > stream.getReadableBytes() / %du))" %
                       (n, self.itf.max_count, n, self.min_size(t.args[0])),
                       p + "    {"] + refusal_log(self.itf, n, p + "        ") + [
                       p + "        stream.setReadFailed();", p + "    }"]
            return ([p + "{",
                     p + "    tZyUInt32 %s = 0;" % n,
                     p + "    in(stream).read(%s);" % n] + cap + [
                     p + "    if (stream.getError() == 0)",
                     p + "    {",
                     # never more elements than the bytes left could hold; one
                     # more, so that a short list still ends in error
                     p + "        tZyUInt32 const %s = boundCount(stream, %s, %du);" % (cnt, n, self.min_size(t.args[0])),
                     p + "        std::size_t const previous = %s.size();" % expr,
                     p + "        %s.clear();" % expr,
                     p + "        %s.resize(static_cast<int>(%s));" % (expr, cnt),
                     p + "        if (%s < previous / 2u)" % cnt,
                     p + "        {",
                     p + "            %s.shrink_to_fit();" % expr,
                     p + "        }",
                     p + "        for (tZyUInt32 %s = 0; %s < %s && stream.getError() == 0; ++%s)" % (i, i, cnt, i),
                     p + "        {"]
                    + self.read(t.args[0], "%s[%s]" % (expr, i), ind + 12)
                    + [p + "        }", p + "    }", p + "}"])
        if t.kind == "map":
            n, i, k, v = self.fresh("n"), self.fresh("i"), self.fresh("key"), self.fresh("value")
            return ([p + "{",
                     p + "    %s.clear();" % expr,
                     p + "    tZyUInt32 %s = 0;" % n,
                     p + "    in(stream).read(%s);" % n,
                     # each entry takes at least one byte: stops at the first error
                     p + "    for (tZyUInt32 %s = 0; %s < %s && stream.getError() == 0; ++%s)" % (i, i, n, i),
                     p + "    {",
                     p + "        %s %s = %s();" % (self.cxx(t.args[0], True), k, self.cxx(t.args[0], True)),
                     p + "        %s %s = %s();" % (self.cxx(t.args[1], True), v, self.cxx(t.args[1], True))]
                    + self.read(t.args[0], k, ind + 8) + self.read(t.args[1], v, ind + 8)
                    + [p + "        if (stream.getError() == 0)", p + "        {",
                       p + "            %s.insert(%s, %s); // a repeated key keeps the first" % (expr, k, v),
                       p + "        }", p + "    }", p + "}"])
        return [p + "%s::DSIRead%s(stream, %s);" % (self.owner(t.name).name, t.name, expr)]



FW_SIZES = {"u8": 1, "u16": 2, "u32": 4, "u64": 8, "i8": 1, "i16": 2, "i32": 4, "i64": 8, "bool": 1,
            "float": 4, "double": 8, "string": 4, "buffer": 4}
FIXED = ("u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "bool", "float", "double")
# Values that a request or response may carry alone as a 32-bit word.
WORD_TYPES = ("u8", "u16", "i8", "i16", "bool")


class FwTypes(Types):
    """The framework byte form (IZyOStream/IZyIStream): raw little-endian
    values without alignment, lengths and counts as u32."""

    sizes = None  # set below, once FW_SIZES exists
    raw_is_image = True

    def write(self, t, expr, ind):
        p = " " * ind
        if t.kind == "scalar":
            if t.name == "string":
                return [p + "stream << %s;" % expr]
            if t.name == "buffer":
                return [p + "writeBuffer(stream, %s);" % expr]
            if t.name == "bool":
                return [p + "stream << static_cast<bool>(%s);" % expr]
            return [p + "stream.write(&%s, %du);" % (expr, FW_SIZES[t.name])]
        if t.kind in ("list", "map"):
            i = self.fresh("i")
            body = (self.write(t.args[0], "%s[%s]" % (expr, i), ind + 4) if t.kind == "list" else
                    self.write(t.args[0], "%s[%s].first" % (expr, i), ind + 4)
                    + self.write(t.args[1], "%s[%s].second" % (expr, i), ind + 4))
            n = self.fresh("n")
            return ([p + "{", p + "    tZyUInt32 const %s = static_cast<tZyUInt32>(%s.size());" % (n, expr),
                     p + "    stream.write(&%s, 4u);" % n, p + "}",
                     p + "for (std::size_t %s = 0; %s < %s.size(); ++%s)" % (i, i, expr, i), p + "{"]
                    + body + [p + "}"])
        if self.itf.types[t.name][0] == "opaque":
            return [p + "stream.write(&%s, %du);" % (expr, self.itf.types[t.name][1]["size"])]
        return [p + "%s::ZyWrite%s(stream, %s);" % (self.owner(t.name).name, t.name, expr)]

    def read(self, t, expr, ind):
        p = " " * ind
        if t.kind == "scalar":
            if t.name == "string":
                return [p + "stream >> %s;" % expr]
            if t.name == "buffer":
                return [p + "readBuffer(stream, %s);" % expr]
            if t.name == "bool":
                return [p + "stream >> %s;" % expr]
            return [p + "readRaw(stream, &%s, %du);" % (expr, FW_SIZES[t.name])]
        if t.kind in ("list", "map"):
            n, i = self.fresh("n"), self.fresh("i")
            m = self.min_size(t.args[0]) + (self.min_size(t.args[1]) if t.kind == "map" else 0)
            out = [p + "{", p + "    tZyUInt32 %s = 0;" % n, p + "    readRaw(stream, &%s, 4u);" % n]
            if self.itf.max_count:
                # beyond the cap or the bytes left: said, and the read fails
                out += [p + "    if (!stream.isReadFailed() && (%s > %du || !fitsCount(stream, %s, %du)))" %
                        (n, self.itf.max_count, n, m), p + "    {"] + refusal_log(self.itf, n, p + "        ") + [
                        p + "        stream.setReadFailed();", p + "    }",
                        p + "    if (!stream.isReadFailed())", p + "    {"]
            else:
                out += [
                   # a count the bytes left cannot hold fails the stream before anything is allocated
                   p + "    if (!stream.isReadFailed() && fitsCount(stream, %s, %du))" % (n, m), p + "    {"]
            if t.kind == "list":
                out += [p + "        %s.clear();" % expr, p + "        %s.resize(static_cast<int>(%s));" % (expr, n),
                        p + "        for (tZyUInt32 %s = 0; %s < %s && !stream.isReadFailed(); ++%s)" % (i, i, n, i),
                        p + "        {"] + self.read(t.args[0], "%s[%s]" % (expr, i), ind + 12) + [p + "        }"]
            else:
                k, v = self.fresh("key"), self.fresh("value")
                out += [p + "        %s.clear();" % expr,
                        p + "        for (tZyUInt32 %s = 0; %s < %s && !stream.isReadFailed(); ++%s)" % (i, i, n, i),
                        p + "        {",
                        p + "            %s %s = %s();" % (self.cxx(t.args[0], True), k, self.cxx(t.args[0], True)),
                        p + "            %s %s = %s();" % (self.cxx(t.args[1], True), v, self.cxx(t.args[1], True))]
                out += self.read(t.args[0], k, ind + 12) + self.read(t.args[1], v, ind + 12)
                out += [p + "            if (!stream.isReadFailed())", p + "            {",
                        p + "                %s.insert(%s, %s);" % (expr, k, v), p + "            }", p + "        }"]
            return out + [p + "    }", p + "}"]
        if self.itf.types[t.name][0] == "opaque":
            return [p + "readRaw(stream, &%s, %du);" % (expr, self.itf.types[t.name][1]["size"])]
        return [p + "%s::ZyRead%s(stream, %s);" % (self.owner(t.name).name, t.name, expr)]


FwTypes.sizes = FW_SIZES


def refusal_log(itf, n, p):
    """The system-log line of a vector count that a capped reader refuses."""
    return [p + "ZySyslog::logMsg(0, ZySyslog::ERROR, \"%s: a vector count of %%u is beyond %u or the bytes left\"," %
            (itf.name, itf.max_count), p + "                 static_cast<unsigned>(%s));" % n]


def image_decl(e):
    """The stream image of a raw record: its memory image or its stated stream size."""
    if "stream_size" not in e:
        return ["    unsigned char image[sizeof(%s)] = {};" % e["name"]]
    return ["    static_assert(sizeof(%s) <= %du, \"the record outgrows its stream size\");" % (e["name"], e["stream_size"]),
            "    unsigned char image[%du] = {};" % e["stream_size"]]


def fw_write_body(itf, ty, kind, e):
    if kind == "enum":
        b = e.get("base", "u32")
        return ["    %s const raw = static_cast<%s>(value);" % (SCALARS[b][0], SCALARS[b][0]),
                "    stream.write(&raw, %du);" % FW_SIZES[b]]
    if kind == "alias":
        return ty.write(parse_type(e["type"]), "value", 4)
    if kind == "record":
        if e.get("framework_form", "fields") == "raw":
            # the memory image, padding zeroed; a stated stream size adds zero filler
            out = image_decl(e)
            out += ["    std::memcpy(image + offsetof(%s, %s), &value.%s, sizeof value.%s);" %
                    (e["name"], f["name"], f["name"], f["name"]) for f in e.get("fields", [])]
            return out + ["    stream.write(image, sizeof image);"]
        out = []
        for f in e.get("fields", []):
            out += ty.write(parse_type(f["type"]), "value.%s" % f["name"], 4)
        return out or ["    (void)stream;", "    (void)value;"]
    tt = e.get("tag", "u32")
    tag_t = Type("scalar", tt) if tt in SCALARS else Type("named", tt)
    out = ["    %s const tag = value.tag;" % tag_cxx(ty, e)] + ty.write(tag_t, "tag", 4)
    out += ["    switch (value.tag)", "    {"]
    for c in e.get("cases", []):
        out += ["    case %s:" % c["tag"]] + ty.write(parse_type(c["type"]), "value.%s" % c["name"], 8) + ["        break;"]
    return out + ["    default:", "        break;", "    }"]


def fw_read_body(itf, ty, kind, e):
    if kind == "enum":
        b = e.get("base", "u32")
        return ["    %s raw = 0;" % SCALARS[b][0], "    readRaw(stream, &raw, %du);" % FW_SIZES[b],
                "    if (!stream.isReadFailed())", "    {", "        value = static_cast<%s>(raw);" % e["name"], "    }"]
    if kind == "alias":
        return ty.read(parse_type(e["type"]), "value", 4)
    if kind == "record":
        if e.get("framework_form", "fields") == "raw":
            # filler beyond the record is read and dropped
            out = image_decl(e) + ["    readRaw(stream, image, sizeof image);",
                   "    if (stream.isReadFailed())", "    {", "        return;", "    }"]
            # a bool from the stream is any byte: copied, a byte other than 0 or 1 would be no bool
            return out + ["    value.%s = image[offsetof(%s, %s)] != 0u;" % (f["name"], e["name"], f["name"])
                          if f["type"].strip() == "bool" else
                          "    std::memcpy(&value.%s, image + offsetof(%s, %s), sizeof value.%s);" %
                          (f["name"], e["name"], f["name"], f["name"]) for f in e.get("fields", [])]
        out = []
        for f in e.get("fields", []):
            out += ty.read(parse_type(f["type"]), "value.%s" % f["name"], 4)
        return out or ["    (void)stream;", "    (void)value;"]
    tt = e.get("tag", "u32")
    tag_t = Type("scalar", tt) if tt in SCALARS else Type("named", tt)
    tc = tag_cxx(ty, e)
    out = ["    %s tag = %s();" % (tc, tc)] + ty.read(tag_t, "tag", 4)
    out += ["    if (stream.isReadFailed())", "    {", "        return;", "    }",
            "    value = %s();" % e["name"], "    value.tag = tag;", "    switch (tag)", "    {"]
    for c in e.get("cases", []):
        out += ["    case %s:" % c["tag"]] + ty.read(parse_type(c["type"]), "value.%s" % c["name"], 8) + ["        break;"]
    return out + ["    default: // an unknown tag is empty", "        break;", "    }"]


FW_HELPERS = [
    "namespace", "{",
    "// A short read fails the stream and leaves the destination alone.",
    "[[maybe_unused]] void readRaw(IZyIStream const& stream, void* destination, unsigned n)", "{",
    "    if (stream.isReadFailed() || !stream.checkReadLength(n))", "    {", "        return;", "    }",
    "    unsigned char tmp[8];", "    if (n <= sizeof tmp)", "    {",
    "        if (stream.read(tmp, n) != n)", "        {", "            stream.setReadFailed();", "            return;",
    "        }", "        std::memcpy(destination, tmp, n);", "        return;", "    }",
    "    if (stream.read(destination, n) != n)", "    {", "        stream.setReadFailed();", "    }", "}", "",
    "// Whether n elements of at least minSize bytes fit into what is left.",
    "[[maybe_unused]] bool fitsCount(IZyIStream const& stream, tZyUInt32 n, unsigned minSize)", "{",
    "    tZyUInt64 const need = static_cast<tZyUInt64>(n) * minSize;",
    "    return need <= 0xFFFFFFFFu ? stream.checkReadLength(static_cast<unsigned>(need)) : (stream.setReadFailed(), false);",
    "}", "",
    "[[maybe_unused]] void writeBuffer(IZyOStream& stream, CZyBuffer const& value)", "{",
    "    tZyUInt32 const n = value.getSize();", "    stream.write(&n, 4u);", "    if (n > 0u)", "    {",
    "        stream.write(value.getData(), n);", "    }", "}", "",
    "[[maybe_unused]] void readBuffer(IZyIStream const& stream, CZyBuffer& value)", "{",
    "    tZyUInt32 n = 0;", "    readRaw(stream, &n, 4u);",
    "    if (stream.isReadFailed() || !stream.checkReadLength(n))", "    {", "        return;", "    }",
    "    CZyBuffer read(n);", "    if (n > 0u && stream.read(read.getBuffer(), n) != n)", "    {",
    "        stream.setReadFailed();", "        return;", "    }", "    value = read;", "}",
    "} // namespace", ""]


def tmpl(name, **kw):
    with open(os.path.join(TEMPLATES, name), encoding="utf-8") as f:
        return Template(f.read()).substitute(**kw)


def header(itf, fname, includes, body):
    guard = "INTERFACES_%s_HPP" % re.sub(r"[^A-Za-z0-9]", "_", os.path.splitext(fname)[0]).upper()
    return tmpl("header.hpp.in", source=itf.source, guard=guard,
                includes="\n".join("#include <%s>" % i for i in includes), body=body)


# --- the dsi shape -------------------------------------------------------------------


def emit_namespace_header(itf, ty):
    major, minor = itf.major_minor()
    out = ["namespace %s" % itf.name, "{", "extern char const* const SERVICE_NAME;"]
    if not itf.has_operations():
        out += ["// A description of types only: its name as a type source.", "extern char const* const TYPE_NAME;"]
    out += ["enum", "{", "    MAJOR_VERSION = %d," % major, "    MINOR_VERSION = %d" % minor, "};", ""]
    if itf.has_operations():
        out += ["enum UpdateIdEnum : tZyUInt32", "{"]
        for e in by_id(itf.requests) + by_id(itf.responses) + by_id(itf.attributes):
            out.append("    UPD_ID_%s = 0x%Xu," % (e["name"], e["id"]))
        out += ["    UPD_ID_implVersion = 0xFFFFFFFEu", "};", "",
                "// The enumerator's name; \"UPD_ID_NOP\" for any other value.",
                "char const* toString(tZyUInt32 updateId);", ""]
    out += ["template <class T> struct DSIBefore : TZyBefore<T>", "{", "};", ""]
    out += ["// Buffers compare by their bytes.",
            "inline bool ZyEqualBuffers(CZyBuffer const& a, CZyBuffer const& b)", "{",
            "    return a.getSize() == b.getSize() &&",
            "           (a.getSize() == 0u || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);", "}", ""]
    # declaration order as the description gives it, per kind; records after
    # enums and variants, aliases where a record needs them (C++ order)
    for e in itf.enums:
        out += ["enum %s : %s" % (e["name"], SCALARS[e.get("base", "u32")][0]), "{"]
        out += ["    %s = %d," % (v["name"], v["value"]) for v in e.get("values", [])]
        out += ["};", ""]
    emitted = set(e["name"] for e in itf.enums + itf.opaques)
    for e in itf.opaques:
        # the bytes on the stream are the type's whole memory image
        out += ["static_assert(sizeof(%s) == %du, \"%s: the size of %s\");" % (e["name"], e["size"], itf.name, e["name"]),
                "static_assert(std::is_standard_layout<%s>::value, \"%s: %s is copied as bytes\");" %
                (e["name"], itf.name, e["name"]), ""]
    pending = [("record", r) for r in itf.records] + [("variant", v) for v in itf.variants] + \
              [("alias", a) for a in itf.aliases]

    def deps(kind, e):
        texts = [f["type"] for f in e.get("fields", [])] if kind == "record" else \
                [c["type"] for c in e.get("cases", [])] if kind == "variant" else [e["type"]]
        found = set()
        for t in texts:
            stack = [parse_type(t)]
            while stack:
                x = stack.pop()
                if x.kind == "named" and ty.owner(x.name) is itf:
                    found.add(x.name)
                stack.extend(x.args)
        if kind == "variant" and e.get("tag", "u32") not in SCALARS:
            found.add(e["tag"])
        return found

    while pending:
        ready = [p for p in pending if deps(*p) <= emitted]
        if not ready:
            raise Refused("%s: types depend on each other in a cycle: %s" %
                          (itf.source, ", ".join(p[1]["name"] for p in pending)))
        kind, e = ready[0]
        pending.remove(ready[0])
        emitted.add(e["name"])
        out += emit_type_decl(itf, ty, kind, e)
    if type_list(itf):
        out.append("// The framework byte form; a reader leaves a failed stream failed.")
    for kind, e in type_list(itf):
        out.append("void ZyWrite%s(IZyOStream& stream, %s const& value);" % (e["name"], e["name"]))
        out.append("void ZyRead%s(IZyIStream const& stream, %s& value);" % (e["name"], e["name"]))
    out.append("")
    if itf.dsi_forms or itf.dsi_types:
        for kind, e in type_list(itf):
            out.append("void DSIWrite%s(CDSIOStream& stream, %s const& value);" % (e["name"], e["name"]))
        out += ["", "// Once the stream is in error the destination is left as it is; callers",
                "// look at the stream's error before they use the value."]
        for kind, e in type_list(itf):
            out.append("void DSIRead%s(CDSIIStream const& stream, %s& value);" % (e["name"], e["name"]))
        out += ["", "// Typed dumps to the multicore console."]
        for kind, e in logged(itf):
            out.append("void DSILogType(tZyUInt16 traceId, %s const& value, char const* variableName);" % e["name"])
    out += ["} // namespace %s" % itf.name, ""]
    return "\n".join(out)


def type_list(itf):
    return ([("enum", e) for e in itf.enums] + [("record", e) for e in itf.records]
            + [("variant", e) for e in itf.variants] + [("alias", e) for e in itf.aliases])


def logged(itf):
    return sorted((p for p in type_list(itf) if "log_index" in p[1]), key=lambda p: p[1]["log_index"])


def emit_type_decl(itf, ty, kind, e):
    n = e["name"]
    if kind == "alias":
        return ["typedef %s %s;" % (ty.cxx(parse_type(e["type"])), n), ""]
    if kind == "variant":
        tt = e.get("tag", "u32")
        tcx = SCALARS[tt][0] if tt in SCALARS else ty.cxx(Type("named", tt))
        out = ["// One case by its tag; an unknown tag carries nothing.", "struct %s" % n, "{",
               "    %s() : tag()%s {}" % (n, "".join(", %s()" % c["name"] for c in e.get("cases", []))),
               "    %s tag;" % tcx]
        out += ["    %s %s;" % (ty.cxx(parse_type(c["type"])), c["name"]) for c in e.get("cases", [])]
        # Equal tags and, for a known tag, equal values of that case.
        out += ["    bool operator==(%s const& other) const" % n, "    {",
                "        if (!(tag == other.tag))", "        {", "            return false;", "        }",
                "        switch (static_cast<tZyInt64>(tag))", "        {"]
        for c in e.get("cases", []):
            out += ["        case %d:" % c["tag"],
                    "            return %s;" % equal_expr(parse_type(c["type"]), c["name"], "other." + c["name"])]
        out += ["        default:", "            return true;", "        }", "    }",
                "    bool operator!=(%s const& other) const { return !(*this == other); }" % n]
        out += ["};", ""]
        return out
    fields = e.get("fields", [])
    out = ["struct %s" % n, "{"]
    out.append("    %s()%s {}" % (n, (" : " + ", ".join("%s(%s)" % (f["name"], field_default(f, itf)) for f in fields))
                                  if fields else ""))
    if fields:
        params = ", ".join("%s %s_" % (ty.param(parse_type(f["type"]), False), f["name"]) for f in fields)
        inits = ", ".join("%s(%s_)" % (f["name"], f["name"]) for f in fields)
        out.append("    %s%s(%s) : %s {}" % ("explicit " if len(fields) == 1 else "", n, params, inits))
    out += ["    %s%s %s;" % (align_spec(f), ty.cxx(parse_type(f["type"])), f["name"]) for f in fields]
    # Field by field, so an attribute's setter can skip an equal value.
    terms = [equal_expr(parse_type(f["type"]), f["name"], "other." + f["name"]) for f in fields]
    out += ["    bool operator==(%s const&%s) const { return %s; }" % (n, " other" if fields else "",
                                                                   " && ".join(terms) if terms else "true"),
            "    bool operator!=(%s const& other) const { return !(*this == other); }" % n]
    out += ["};", ""]
    return out


def field_default(f, itf=None):
    """The C++ of a record field's default from the description; empty for value-initialised."""
    d = f.get("default")
    if d is None:
        return ""
    if isinstance(d, str):
        if f["type"].replace(" ", "") == "string":
            return '"%s"' % d.replace("\\", "\\\\").replace('"', '\\"')
        return "%s::%s" % (itf.types[f["type"].replace(" ", "")][2].name, d)
    if isinstance(d, bool):
        return "true" if d else "false"
    if isinstance(d, int):
        return ("0x%X" % d if d > 9 else "%d" % d) + ("u" if f["type"].startswith("u") else "")
    return repr(float(d))


def equal_expr(t, a, b):
    """C++ that compares two values of type t; buffers by their bytes."""
    if t.kind == "scalar" and t.name == "buffer":
        return "ZyEqualBuffers(%s, %s)" % (a, b)
    if t.kind == "list" and t.args[0].kind == "scalar" and t.args[0].name == "buffer":
        return ("(%s.size() == %s.size() && std::equal(%s.begin(), %s.end(), %s.begin(), "
                "&ZyEqualBuffers))" % (a, b, a, a, b))
    return "%s == %s" % (a, b)


def source_helpers(itf):
    """The file-local helpers every generated source may use."""
    major, minor = itf.major_minor()
    return FW_HELPERS + ["namespace", "{",
           "// Reads go through the stream's own state; the readers keep the",
           "// reading stream const like the other generated readers.",
           "[[maybe_unused]] CDSIIStream& in(CDSIIStream const& stream)", "{", "    return const_cast<CDSIIStream&>(stream);", "}", "",
           "// A count from the wire, bounded by what the bytes left can hold.",
           "[[maybe_unused]] tZyUInt32 boundCount(CDSIIStream const& stream, tZyUInt32 n, unsigned minSize)", "{",
           "    unsigned const left = stream.getLength() - stream.getReadPosition();",
           "    tZyUInt32 const fit = left / minSize + 1u;",
           "    return n < fit ? n : fit;", "}", "",
           "template <class T>",
           "void logType(tZyUInt16 traceId, T const& value, void (*write)(CDSIOStream&, T const&), char const* typeName,",
           "             unsigned index, char const* variableName)", "{",
           "    CDSIOStream stream;", "    write(stream, value);",
           "    stream.sendType(\"%s\", index, typeName, %d, %d, variableName, traceId, index);" % (itf.name, major, minor),
           "}", "} // namespace", ""]


def emit_namespace_source(itf, ty):
    out = source_helpers(itf) + ["namespace %s" % itf.name, "{"]
    out += ["char const* const SERVICE_NAME = \"%s\";" % itf.name, ""]
    if not itf.has_operations():
        out += ["char const* const TYPE_NAME = \"%s\";" % itf.name, ""]
    if itf.has_operations():
        out += ["char const* toString(tZyUInt32 updateId)", "{", "    switch (updateId)", "    {"]
        for e in by_id(itf.requests) + by_id(itf.responses) + by_id(itf.attributes):
            out += ["    case UPD_ID_%s:" % e["name"], "        return \"UPD_ID_%s\";" % e["name"]]
        out += ["    case UPD_ID_implVersion:", "        return \"UPD_ID_implVersion\";",
                "    default:", "        return \"UPD_ID_NOP\";", "    }", "}", ""]
    fty = FwTypes(itf)
    for kind, e in type_list(itf):
        out += ["void ZyWrite%s(IZyOStream& stream, %s const& value)" % (e["name"], e["name"]), "{"]
        out += fw_write_body(itf, fty, kind, e)
        out += ["}", ""]
        out += ["void ZyRead%s(IZyIStream const& stream, %s& value)" % (e["name"], e["name"]), "{"]
        out += fw_read_body(itf, fty, kind, e)
        out += ["}", ""]
    if itf.dsi_forms or itf.dsi_types:
        for kind, e in type_list(itf):
            out += ["void DSIWrite%s(CDSIOStream& stream, %s const& value)" % (e["name"], e["name"]), "{"]
            out += write_body(itf, ty, kind, e)
            out += ["}", ""]
        for kind, e in type_list(itf):
            out += ["void DSIRead%s(CDSIIStream const& stream, %s& value)" % (e["name"], e["name"]), "{"]
            out += read_body(itf, ty, kind, e)
            out += ["}", ""]
        for kind, e in logged(itf):
            out += ["void DSILogType(tZyUInt16 traceId, %s const& value, char const* variableName)" % e["name"], "{",
                    "    logType(traceId, value, DSIWrite%s, \"%s\", %d, variableName);" % (e["name"], e["name"], e["log_index"]),
                    "}"]
    out += ["} // namespace %s" % itf.name, ""]
    return out


def tag_cxx(ty, e):
    tt = e.get("tag", "u32")
    return SCALARS[tt][0] if tt in SCALARS else ty.cxx(Type("named", tt))


def write_body(itf, ty, kind, e):
    if kind == "enum":
        return ["    stream.write(static_cast<%s>(value));" % SCALARS[e.get("base", "u32")][0]]
    if kind == "alias":
        return ty.write(parse_type(e["type"]), "value", 4)
    if kind == "record":
        out = []
        for f in e.get("fields", []):
            out += ty.write(parse_type(f["type"]), "value.%s" % f["name"], 4)
        return out or ["    (void)stream;", "    (void)value;"]
    out = ["    stream.write(static_cast<%s>(value.tag));" % tag_cxx(ty, e), "    switch (value.tag)", "    {"]
    for c in e.get("cases", []):
        out += ["    case %s:" % c["tag"]] + ty.write(parse_type(c["type"]), "value.%s" % c["name"], 8) + ["        break;"]
    return out + ["    default:", "        break;", "    }"]


def read_body(itf, ty, kind, e):
    if kind == "enum":
        b = SCALARS[e.get("base", "u32")][0]
        return ["    %s raw = 0;" % b, "    in(stream).read(raw);", "    if (stream.getError() == 0)", "    {",
                "        value = static_cast<%s>(raw);" % e["name"], "    }"]
    if kind == "alias":
        return ty.read(parse_type(e["type"]), "value", 4)
    if kind == "record":
        out = []
        for f in e.get("fields", []):
            out += ty.read(parse_type(f["type"]), "value.%s" % f["name"], 4)
        return out or ["    (void)stream;", "    (void)value;"]
    tc = tag_cxx(ty, e)
    out = ["    %s tag = %s();" % (tc, tc)]
    out += ty.read(Type("scalar", e.get("tag", "u32")) if e.get("tag", "u32") in SCALARS else Type("named", e["tag"]),
                   "tag", 4)
    out += ["    if (stream.getError() != 0)", "    {", "        return;", "    }",
            "    value = %s();" % e["name"], "    value.tag = tag;", "    switch (tag)", "    {"]
    for c in e.get("cases", []):
        out += ["    case %s:" % c["tag"]] + ty.read(parse_type(c["type"]), "value.%s" % c["name"], 8) + ["        break;"]
    return out + ["    default: // an unknown tag is empty", "        break;", "    }"]


def args_decl(ty, args):
    return ", ".join("%s %s" % (ty.param(parse_type(a["type"])), a["name"]) for a in args)


def args_names(args):
    return ", ".join(a["name"] for a in args)


def emit_proxy(itf, ty):
    c = "C%sDSIProxy" % itf.name
    ns = itf.name
    h = ["class %s : public CDSIClient" % c, "{", "public:",
         "    %s(char const* interfaceName, char const* roleName);" % c,
         "    explicit %s(char const* roleName);" % c, "    ~%s() override;" % c, "",
         "    char const* getUpdateIDString(unsigned updateId) const override;",
         "    void processInternalEvent(int event, void* data) override;",
         "    void processResponse(CDSIIStream& stream) override;", ""]
    for a in by_id(itf.attributes):
        h.append("    virtual void on%sUpdate(%s value, DSI::DataStateType state);" %
                 (cap(a["name"]), ty.param(parse_type(a["type"]))))
    h.append("    // The request id, or 0xFFFFFFFF when nothing was sent.")
    for r in by_id(itf.requests):
        h += ["    virtual tZyUInt32 %s(%s);" % (r["name"], args_decl(ty, r.get("args", []))),
              "    virtual void %sFailed(tZyUInt32 resultType);" % r["name"]]
    h.append("    virtual void responseInvalid(tZyUInt32 updateId);")
    for r in by_id(itf.responses):
        h.append("    virtual void %s(%s);" % (r["name"], args_decl(ty, r.get("args", []))))
    h += ["", "    int postInternalEvent(int event, void* data);", "    int sendInternalEvent(int event, void* data);",
          "    void readErrorEnumerator(CDSIIStream& stream);"]
    if itf.attributes:
        h += ["", "private:"]
        for a in by_id(itf.attributes):
            h += ["    %s m%s;" % (ty.cxx(parse_type(a["type"]), True), cap(a["name"])),
                  "    DSI::DataStateType m%sState;" % cap(a["name"])]
    h += ["};", ""]

    s = ["%s::%s(char const* interfaceName, char const* roleName)" % (c, c),
         "    : CDSIClient(interfaceName, roleName, %s::MAJOR_VERSION, %s::MINOR_VERSION)%s" %
         (ns, ns, "".join(", m%s(), m%sState(DSI::DataStateType(0))" % (cap(a["name"]), cap(a["name"]))
                          for a in by_id(itf.attributes))), "{", "}", "",
         "%s::%s(char const* roleName) : %s(%s::SERVICE_NAME, roleName) {}" % (c, c, c, ns), "",
         "%s::~%s() {}" % (c, c), "",
         "char const* %s::getUpdateIDString(unsigned updateId) const" % c, "{",
         "    return %s::toString(updateId);" % ns, "}", "",
         "void %s::processInternalEvent(int, void*) {}" % c, ""]
    for r in by_id(itf.requests):
        args = r.get("args", [])
        s += ["tZyUInt32 %s::%s(%s)" % (c, r["name"], args_decl(ty, args)), "{",
              "    if (!mConnected)", "    {", "        return 0xFFFFFFFFu;", "    }",
              "    CDSIOStream stream(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, %s::UPD_ID_%s, mClientParty," % (ns, r["name"]),
              "                       mServerParty, 0u);"]
        for a in args:
            s += ty.write(parse_type(a["type"]), a["name"], 4)
        s += ["    int const id = sendRequest(DSI::REQUEST, %s::UPD_ID_%s, &stream);" % (ns, r["name"]),
              "    return id < 0 ? 0xFFFFFFFFu : static_cast<tZyUInt32>(id);", "}", ""]
    s += ["void %s::processResponse(CDSIIStream& stream)" % c, "{",
          "    tZyUInt32 const type = stream.getType();", "    tZyUInt32 const id = stream.getUpdateId();",
          "    if (type == DSI::RESULT_INVALID)", "    {", "        responseInvalid(id);", "        return;", "    }",
          "    switch (id)", "    {"]
    for r in by_id(itf.requests):
        s += ["    case %s::UPD_ID_%s:" % (ns, r["name"]), "        readErrorEnumerator(stream);",
              "        %sFailed(type);" % r["name"], "        break;"]
    for r in by_id(itf.responses):
        args = r.get("args", [])
        s += ["    case %s::UPD_ID_%s:" % (ns, r["name"]), "    {"]
        for a in args:
            t = parse_type(a["type"])
            s.append("        %s %s = %s();" % (ty.cxx(t, True), a["name"], ty.cxx(t, True)))
        for a in args:
            s += ty.read(parse_type(a["type"]), a["name"], 8)
        s += ["        if (stream.getError() == 0)", "        {", "            %s(%s);" % (r["name"], args_names(args)),
              "        }", "        break;", "    }"]
    for a in by_id(itf.attributes):
        m = "m%s" % cap(a["name"])
        s += ["    case %s::UPD_ID_%s:" % (ns, a["name"]),
              "        if (type == DSI::RESULT_DATA_OK)", "        {",
              "            %sState = DSI::DataStateType(2);" % m]
        s += ty.read(parse_type(a["type"]), m, 12)
        s += ["            if (stream.getError() == 0)", "            {",
              "                on%sUpdate(%s, %sState);" % (cap(a["name"]), m, m), "            }", "        }",
              "        else", "        {", "            %sState = DSI::DataStateType(1);" % m,
              "            on%sUpdate(%s, %sState);" % (cap(a["name"]), m, m), "        }", "        break;"]
    s += ["    default:", "        break;", "    }", "}", ""]
    for a in by_id(itf.attributes):
        s.append("void %s::on%sUpdate(%s, DSI::DataStateType) {}" % (c, cap(a["name"]), ty.param(parse_type(a["type"]))))
    for r in by_id(itf.requests):
        s.append("void %s::%sFailed(tZyUInt32) {}" % (c, r["name"]))
    s.append("void %s::responseInvalid(tZyUInt32) {}" % c)
    for r in by_id(itf.responses):
        s.append("void %s::%s(%s) {}" % (c, r["name"], ", ".join(ty.param(parse_type(a["type"])) for a in r.get("args", []))))
    s += ["void %s::readErrorEnumerator(CDSIIStream&) {}" % c, ""]
    for fn, call in (("postInternalEvent", "postInternalEvent"), ("sendInternalEvent", "sendInternalEvent")):
        s += ["int %s::%s(int event, void* data)" % (c, fn), "{",
              "    return mConnection != nullptr",
              "               ? mConnection->%s(DSI::PULSE_INTERNAL_EVENT_CLIENT, static_cast<int>(mId), event, data)" % call,
              "               : -1;", "}", ""]
    return h, s


def emit_stub(itf, ty):
    c = "C%sDSIStub" % itf.name
    ns = itf.name
    nresp = len(itf.responses)
    h = ["class %s : public CDSIServer" % c, "{", "public:",
         "    %s(char const* interfaceName, char const* roleName, bool tcpEnabled, bool rejectWhileBusy, bool ipcEnabled);" % c,
         "    %s(char const* roleName, bool tcpEnabled, bool rejectWhileBusy, bool ipcEnabled);" % c,
         "    ~%s() override;" % c, "",
         "    char const* getUpdateIDString(unsigned updateId) const override;",
         "    void processInternalEvent(int event, void* data) override;",
         "    void processRequest(CDSIIStream& stream) override;",
         "    DSI::DataStateType getAttributeState(unsigned attributeId) override;",
         "    void setAttributeState(unsigned attributeId, DSI::DataStateType state) override;",
         "    void writeAttribute(unsigned attributeId, CDSIOStream& stream, DSI::UpdateType type, short a, short b) override;",
         "    unsigned getResponse(unsigned requestUpdateId) override;",
         "    bool getResponseState(unsigned responseId) override;",
         "    void setResponseState(unsigned responseId, bool pending) override;", ""]
    for a in by_id(itf.attributes):
        h.append("    virtual void set%s(%s value);" % (cap(a["name"]), ty.param(parse_type(a["type"]))))
    for r in by_id(itf.requests):
        h.append("    virtual void %s(%s) = 0;" % (r["name"], args_decl(ty, r.get("args", []))))
    for r in by_id(itf.requests):
        h.append("    virtual void %sFailed(tZyUInt32 resultType);" % r["name"])
    h += ["    virtual void responseInvalid(tZyUInt32 updateId);", "    virtual void processUpdateEvent(tZyUInt32 updateId);", ""]
    for r in by_id(itf.responses):
        h.append("    void %s(%s);" % (r["name"], args_decl(ty, r.get("args", []))))
    h += ["    void sendError(%s::UpdateIdEnum id);" % ns, "",
          "    int postInternalEvent(int event, void* data);", "    int sendInternalEvent(int event, void* data);", "",
          "private:"]
    for a in by_id(itf.attributes):
        h += ["    %s m%s;" % (ty.cxx(parse_type(a["type"]), True), cap(a["name"])),
              "    DSI::DataStateType m%sState;" % cap(a["name"]),
              "    CZyCriticalSection m%sLock;" % cap(a["name"])]
    h += ["    TDSIBitMap<%d> mResponseStates;" % max(nresp, 1), "};", ""]

    s = ["%s::%s(char const* interfaceName, char const* roleName, bool tcpEnabled, bool rejectWhileBusy, bool ipcEnabled)" % (c, c),
         "    : CDSIServer(interfaceName, roleName, %s::MAJOR_VERSION, %s::MINOR_VERSION, tcpEnabled, rejectWhileBusy, ipcEnabled)%s" %
         (ns, ns, "".join(", m%s(), m%sState(DSI::DataStateType(0))" % (cap(a["name"]), cap(a["name"]))
                          for a in by_id(itf.attributes))), "{", "}", "",
         "%s::%s(char const* roleName, bool tcpEnabled, bool rejectWhileBusy, bool ipcEnabled)" % (c, c),
         "    : %s(%s::SERVICE_NAME, roleName, tcpEnabled, rejectWhileBusy, ipcEnabled)" % (c, ns), "{", "}", "",
         "%s::~%s() {}" % (c, c), "",
         "char const* %s::getUpdateIDString(unsigned updateId) const" % c, "{",
         "    return %s::toString(updateId);" % ns, "}", "",
         "void %s::processInternalEvent(int, void*) {}" % c,
         "void %s::processUpdateEvent(tZyUInt32) {}" % c]
    for r in by_id(itf.requests):
        s.append("void %s::%sFailed(tZyUInt32) {}" % (c, r["name"]))
    s += ["void %s::responseInvalid(tZyUInt32) {}" % c, "",
          "void %s::processRequest(CDSIIStream& stream)" % c, "{", "    switch (stream.getUpdateId())", "    {"]
    for r in by_id(itf.requests):
        args = r.get("args", [])
        s += ["    case %s::UPD_ID_%s:" % (ns, r["name"]), "    {"]
        for a in args:
            t = parse_type(a["type"])
            s.append("        %s %s = %s();" % (ty.cxx(t, True), a["name"], ty.cxx(t, True)))
        for a in args:
            s += ty.read(parse_type(a["type"]), a["name"], 8)
        s += ["        if (stream.getError() == 0)", "        {", "            %s(%s);" % (r["name"], args_names(args)),
              "        }", "        break;", "    }"]
    s += ["    default:", "        break;", "    }", "}", "",
          "unsigned %s::getResponse(unsigned requestUpdateId)" % c, "{", "    switch (requestUpdateId)", "    {"]
    resp_by_name = {r["name"]: r for r in itf.responses}
    for r in by_id(itf.requests):
        if "response" in r:
            s += ["    case %s::UPD_ID_%s:" % (ns, r["name"]), "        return %s::UPD_ID_%s;" % (ns, r["response"])]
    s += ["    default:", "        return 0xFFFFFFFFu;", "    }", "}", "",
          "bool %s::getResponseState(unsigned responseId)" % c, "{",
          "    if (responseId < 0x80000000u || responseId >= 0xC0000000u)", "    {", "        return false;", "    }",
          "    return mResponseStates[responseId & 0x0FFFFFFFu];", "}", "",
          "void %s::setResponseState(unsigned responseId, bool pending)" % c, "{",
          "    if (responseId >= 0x80000000u && responseId < 0xC0000000u)", "    {",
          "        mResponseStates[responseId & 0x0FFFFFFFu] = pending;", "    }", "}", "",
          "DSI::DataStateType %s::getAttributeState(unsigned attributeId)" % c, "{", "    switch (attributeId)", "    {"]
    for a in by_id(itf.attributes):
        s += ["    case %s::UPD_ID_%s:" % (ns, a["name"]), "        return m%sState;" % cap(a["name"])]
    s += ["    case %s::UPD_ID_implVersion:" % ns, "        return DSI::DataStateType(0);", "    default:",
          "        ZY_ASSERT(false);", "        return DSI::DataStateType(0);", "    }", "}", "",
          "void %s::setAttributeState(unsigned attributeId, DSI::DataStateType state)" % c, "{",
          "    switch (attributeId)", "    {"]
    for a in by_id(itf.attributes):
        s += ["    case %s::UPD_ID_%s:" % (ns, a["name"]), "        m%sState = state;" % cap(a["name"]), "        break;"]
    s += ["    case %s::UPD_ID_implVersion:" % ns, "        break;", "    default:", "        (void)state;",
          "        ZY_ASSERT(false);", "        break;", "    }", "}", "",
          "void %s::writeAttribute(unsigned attributeId, CDSIOStream& stream, DSI::UpdateType, short, short)" % c, "{",
          "    switch (attributeId)", "    {"]
    for a in by_id(itf.attributes):
        s += ["    case %s::UPD_ID_%s:" % (ns, a["name"])]
        s += ty.write(parse_type(a["type"]), "m%s" % cap(a["name"]), 8)
        s += ["        break;"]
    s += ["    default:", "        (void)stream;", "        ZY_ASSERT(false);", "        break;", "    }", "}", ""]
    for a in by_id(itf.attributes):
        m = "m%s" % cap(a["name"])
        s += ["void %s::set%s(%s value)" % (c, cap(a["name"]), ty.param(parse_type(a["type"]))), "{",
              "    bool send = true;", "    {", "        TZyAutoLock<CZyCriticalSection> lock(%sLock);" % m]
        if a.get("compares", itf.setter_compares):
            s.append("        send = %sState != DSI::DataStateType(2) || !(%s == value);" % (m, m))
        s += ["        %s = value;" % m, "        %sState = DSI::DataStateType(2);" % m, "    }",
              "    if (send)", "    {", "        sendNotification(%s::UPD_ID_%s, DSI::UpdateType(0), -1, -1);" % (ns, a["name"]),
              "    }", "}", ""]
    for r in by_id(itf.responses):
        args = r.get("args", [])
        s += ["void %s::%s(%s)" % (c, r["name"], args_decl(ty, args)), "{",
              "    setResponseState(%s::UPD_ID_%s, false);" % (ns, r["name"]),
              "    TZyVector<CDSIServer::OutputStreamInfo> to;",
              "    if (!getOutputStreamInfo(%s::UPD_ID_%s, to))" % (ns, r["name"]), "    {", "        return;", "    }",
              "    for (std::size_t k = 0; k < to.size(); ++k)", "    {",
              "        CDSIServer::OutputStreamInfo const& o = to[k];", "        o.mutex->lock();",
              "        CDSIOStream stream(o.channel, o.socket, o.ipcFd, DSI::RESULT_OK, DSI::DataResponse, %s::UPD_ID_%s," % (ns, r["name"]),
              "                           o.requestId, o.clientParty, o.serverParty);"]
        for a in args:
            s += ty.write(parse_type(a["type"]), a["name"], 8)
        s += ["        stream.send(-1);", "        o.mutex->unlock();", "    }", "}", ""]
    s += ["void %s::sendError(%s::UpdateIdEnum id)" % (c, ns), "{", "    tZyUInt32 const updateId = id;",
          "    if (updateId >= 0xC0000000u)", "    {",
          "        if (getAttributeState(updateId) != DSI::DATA_STATE_INVALID)", "        {",
          "            setAttributeState(updateId, DSI::DATA_STATE_INVALID);",
          "            sendNotification(updateId, DSI::UpdateType(0), -1, -1);", "        }", "        return;", "    }",
          "    if (DSI::isNull(getClientParty()))", "    {", "        return;", "    }",
          "    DSI::ResultType result = DSI::RESULT_REQUEST_ERROR;", "    tZyUInt32 requestId = 0;",
          "    if (updateId < 0x80000000u)", "    {", "        unsigned const response = getResponse(updateId);",
          "        if (response != 0xFFFFFFFFu)", "        {",
          "            requestId = getSequenceNumberForResponse(response);",
          "            setResponseState(response, false);", "        }", "    }", "    else", "    {",
          "        result = DSI::RESULT_INVALID;", "        requestId = getSequenceNumberForResponse(updateId);",
          "        setResponseState(updateId, false);", "    }", "    OutputStreamInfo o;",
          "    if (!getOutputStreamInfo(getClientParty(), o))", "    {", "        return;", "    }",
          "    if (o.mutex.get() != nullptr)", "    {", "        o.mutex->lock();", "    }",
          "    CDSIOStream stream(o.channel, o.socket, o.ipcFd, result, DSI::DataResponse, updateId, requestId, o.clientParty,",
          "                       o.serverParty);", "    stream.send(-1);",
          "    if (o.mutex.get() != nullptr)", "    {", "        o.mutex->unlock();", "    }", "}", ""]
    for fn in ("postInternalEvent", "sendInternalEvent"):
        s += ["int %s::%s(int event, void* data)" % (c, fn), "{",
              "    return mConnection != nullptr",
              "               ? mConnection->%s(DSI::PULSE_INTERNAL_EVENT_SERVER, static_cast<int>(mId), event, data)" % fn,
              "               : -1;", "}", ""]
    return h, s


def emit_client_base(itf, ty):
    c = "C%sOrvexClientBase" % itf.name
    p = "C%sDSIProxy" % itf.name
    ns = itf.name

    def attr_cb(a, owner_form):
        t = parse_type(a["type"])
        if owner_form:
            typ = "DSIbool const&" if t.kind == "scalar" and t.name == "bool" else "%s const&" % ty.cxx(t, True)
            return "on%sUpdate(%s value, DSI::DataStateType const& state)" % (cap(a["name"]), typ)
        return "on%sUpdate(%s value, DSI::DataStateType state)" % (cap(a["name"]), ty.param(t))

    h = ["class %s" % c, "{", "public:", "    class Proxy : public %s" % p, "    {", "    public:",
         "        Proxy(%s& owner, char const* roleName);" % c,
         "        void componentConnected() override;", "        void componentDisconnected() override;",
         "        void processInternalEvent(int event, void* data) override;"]
    for a in by_id(itf.attributes):
        h.append("        void %s override;" % attr_cb(a, False))
    for r in by_id(itf.requests):
        h.append("        void %sFailed(tZyUInt32 resultType) override;" % r["name"])
    for r in by_id(itf.responses):
        h.append("        void %s(%s) override;" % (r["name"], args_decl(ty, r.get("args", []))))
    h += ["", "    private:", "        %s& mOwner;" % c, "    };", "",
          "    explicit %s(char const* roleName);" % c, "    virtual ~%s();" % c, ""]
    for a in by_id(itf.attributes):
        h.append("    virtual void %s;" % attr_cb(a, True))
    h += ["    virtual void componentConnected(int const& placeholder) = 0;",
          "    virtual void componentDisconnected(int const& placeholder) = 0;",
          "    virtual void processInternalEvent(int event, void* data);"]
    for r in by_id(itf.requests):
        h.append("    virtual void %sFailed(tZyUInt32 resultType);" % r["name"])
    for r in by_id(itf.responses):
        h.append("    virtual void %s(%s);" % (r["name"], args_decl(ty, r.get("args", []))))
    h += ["", "    Proxy& getProxy() { return mProxy; }", "", "private:", "    Proxy mProxy;", "};", ""]

    s = ["namespace", "{", "int const sPlaceholder = 0;", "}", "",
         "%s::Proxy::Proxy(%s& owner, char const* roleName) : %s(roleName), mOwner(owner) {}" % (c, c, p), "",
         "void %s::Proxy::componentConnected()" % c, "{", "    mOwner.componentConnected(sPlaceholder);", "}", "",
         "void %s::Proxy::componentDisconnected()" % c, "{", "    mOwner.componentDisconnected(sPlaceholder);", "}", "",
         "void %s::Proxy::processInternalEvent(int event, void* data)" % c, "{",
         "    mOwner.processInternalEvent(event, data);", "}", ""]
    for a in by_id(itf.attributes):
        t = parse_type(a["type"])
        val = "DSIbool(value ? 1u : 0u)" if t.kind == "scalar" and t.name == "bool" else "value"
        s += ["void %s::Proxy::%s" % (c, attr_cb(a, False)), "{",
              "    mOwner.on%sUpdate(%s, state);" % (cap(a["name"]), val), "}", ""]
    for r in by_id(itf.requests):
        s += ["void %s::Proxy::%sFailed(tZyUInt32 resultType)" % (c, r["name"]), "{",
              "    mOwner.%sFailed(resultType);" % r["name"], "}", ""]
    for r in by_id(itf.responses):
        args = r.get("args", [])
        s += ["void %s::Proxy::%s(%s)" % (c, r["name"], args_decl(ty, args)), "{",
              "    mOwner.%s(%s);" % (r["name"], args_names(args)), "}", ""]
    s += ["%s::%s(char const* roleName) : mProxy(*this, roleName) {}" % (c, c), "%s::~%s() {}" % (c, c)]
    for a in by_id(itf.attributes):
        t = parse_type(a["type"])
        typ = "DSIbool const&" if t.kind == "scalar" and t.name == "bool" else "%s const&" % ty.cxx(t, True)
        s.append("void %s::on%sUpdate(%s, DSI::DataStateType const&) {}" % (c, cap(a["name"]), typ))
    s.append("void %s::processInternalEvent(int, void*) {}" % c)
    for r in by_id(itf.requests):
        s.append("void %s::%sFailed(tZyUInt32) {}" % (c, r["name"]))
    for r in by_id(itf.responses):
        s.append("void %s::%s(%s) {}" % (c, r["name"], ", ".join(ty.param(parse_type(a["type"])) for a in r.get("args", []))))
    s.append("")
    return h, s


def overflow_includes(itf):
    """The system log, where list counts from the wire are refused."""
    return ["corekit/ZySyslog.hpp"] if itf.list_overflow == "empty" or itf.max_count else []


def generate_common(itf, outdir):
    """The part both shapes share, one object library: the namespace header
    with the types and their functions, toString and the names."""
    ty = Types(itf)
    d = os.path.join(outdir, "interfaces")
    os.makedirs(d, exist_ok=True)
    base_inc = ["svclink/DSIStream.hpp", "corekit/ZyIStream.hpp", "corekit/ZyOStream.hpp", "corekit/ZyBuffer.hpp",
                "corekit/ZyMap.hpp", "corekit/ZyString.hpp", "corekit/ZyVector.hpp", "algorithm", "cstring"] + \
               ["interfaces/%s.hpp" % i.name for i in itf.imported] + \
               (["type_traits"] + sorted(set(e["header"] for e in itf.opaques)) if itf.opaques else [])
    files = {"%s.hpp" % itf.name: header(itf, "%s.hpp" % itf.name, base_inc, emit_namespace_header(itf, ty)),
             "%s_common.cpp" % itf.name: tmpl("source.cpp.in", source=itf.source,
                                              includes="\n".join("#include <%s>" % i for i in
                                                                 ["interfaces/%s.hpp" % itf.name, "cstddef", "cstring"]
                                                                 + overflow_includes(itf)),
                                              body="\n".join(emit_namespace_source(itf, ty)))}
    write_files(d, files)
    return sorted(files)


def generate_dsi(itf, outdir):
    """Writes the dsi shape's headers and its one source; the names written."""
    ty = Types(itf)
    d = os.path.join(outdir, "interfaces")
    os.makedirs(d, exist_ok=True)
    files = {}
    src_inc = ["interfaces/%s.hpp" % itf.name, "cstddef", "cstring"]
    body = source_helpers(itf)
    if itf.has_operations():
        ph, ps = emit_proxy(itf, ty)
        sh, ss = emit_stub(itf, ty)
        ch, cs = emit_client_base(itf, ty)
        files["%sDSIProxy.hpp" % itf.name] = header(itf, "%sDSIProxy.hpp" % itf.name,
                                                    ["interfaces/%s.hpp" % itf.name, "svclink/DSIClient.hpp"],
                                                    "\n".join(ph))
        files["%sDSIStub.hpp" % itf.name] = header(itf, "%sDSIStub.hpp" % itf.name,
                                                   ["interfaces/%s.hpp" % itf.name, "svclink/DSIServer.hpp",
                                                    "svclink/DSIBitMap.hpp", "corekit/ZyCriticalSection.hpp"],
                                                   "\n".join(sh))
        files["%sOrvexClientBase.hpp" % itf.name] = header(itf, "%sOrvexClientBase.hpp" % itf.name,
                                                           ["interfaces/%sDSIProxy.hpp" % itf.name], "\n".join(ch))
        src_inc += ["interfaces/%sDSIStub.hpp" % itf.name, "interfaces/%sOrvexClientBase.hpp" % itf.name,
                    "svclink/DSIConnection.hpp", "corekit/ZyAssert.hpp", "corekit/ZyAutoLock.hpp"]
        body += ["// --- proxy", ""] + ps + ["// --- stub", ""] + ss + ["// --- client base", ""] + cs
    files["%s_dsi.cpp" % itf.name] = tmpl("source.cpp.in", source=itf.source,
                                           includes="\n".join("#include <%s>" % i for i in src_inc),
                                           body="\n".join(body))
    write_files(d, files)
    return sorted(files)


# --- the orvex shape -----------------------------------------------------------------



def short_name(e, prefix):
    n = e["name"]
    return cap(n[len(prefix):]) if n.startswith(prefix) and len(n) > len(prefix) else cap(n)


# The fixed members of the request and response records.
RECORD_MEMBERS = ("mUpdateId", "mSize", "mReserved")


def union_member(short):
    """The record's member of one value structure; one that would take the
    name of a fixed member (a request "requestReserved") gets "Value" added."""
    m = "m%s" % short
    return m + "Value" if m in RECORD_MEMBERS else m


def value_structs(itf):
    """(update id name, struct name, member name, fields) of every request
    (kind "request") and of every response and attribute (kind "response")."""
    req = [(r["name"], "sUnionRequest%s" % short_name(r, "request"), union_member(short_name(r, "request")),
            r.get("args", [])) for r in by_id(itf.requests)]
    resp = [(r["name"], "sUnionResponse%s" % short_name(r, "response"), union_member(short_name(r, "response")),
             r.get("args", [])) for r in by_id(itf.responses)]
    resp += [(a["name"], "sUnionResponse%s" % cap(a["name"]), union_member(cap(a["name"])),
              [{"name": a["name"], "type": a["type"]}]) for a in by_id(itf.attributes)]
    return req, resp


def only_bool(fields):
    return len(fields) == 1 and fields[0]["type"].replace(" ", "") == "bool"


def lone_word(fields):
    """A lone value marked word = true."""
    return len(fields) == 1 and fields[0].get("word") is True


def align_spec(f):
    """The C++ alignment of a field that states one."""
    return "alignas(%d) " % f["align"] if "align" in f else ""


def fw_image_write(sname, fields, expr, ind):
    """The memory image of a value structure, padding zeroed."""
    p = " " * ind
    out = [p + "{", p + "    unsigned char image[sizeof(%s)] = {};" % sname]
    out += [p + "    std::memcpy(image + offsetof(%s, %s), &%s.%s, sizeof %s.%s);" %
            (sname, f["name"], expr, f["name"], expr, f["name"]) for f in fields]
    return out + [p + "    stream.write(image, sizeof image);", p + "}"]


def fw_image_read(sname, fields, expr, ind):
    p = " " * ind
    out = [p + "{", p + "    unsigned char image[sizeof(%s)] = {};" % sname, p + "    readRaw(stream, image, sizeof image);",
           p + "    if (!stream.isReadFailed())", p + "    {"]
    out += [p + "        %s.%s = image[offsetof(%s, %s)] != 0u;" % (expr, f["name"], sname, f["name"])
            if f["type"].strip() == "bool" else
            p + "        std::memcpy(&%s.%s, image + offsetof(%s, %s), sizeof %s.%s);" %
            (expr, f["name"], sname, f["name"], expr, f["name"]) for f in fields]
    return out + [p + "    }", p + "}"]


def fw_write_fields(fty, fields, expr, ind, word_bool=True):
    """word_bool: a request's or response's one bool takes a word; an
    attribute's bool is its one byte."""
    p = " " * ind
    if word_bool and lone_word(fields) and not only_bool(fields):
        # the value in the low bytes of a word, the others 0
        return [p + "{", p + "    tZyUInt32 const word = static_cast<tZyUInt32>(%s.%s) & 0x%Xu;" %
                (expr, fields[0]["name"], (1 << (8 * FW_SIZES[fields[0]["type"]])) - 1),
                p + "    stream.write(&word, 4u);", p + "}"]
    if word_bool and only_bool(fields):
        # a bool alone takes a whole word
        return [p + "{", p + "    tZyUInt32 const word = %s.%s ? 1u : 0u;" % (expr, fields[0]["name"]),
                p + "    stream.write(&word, 4u);", p + "}"]
    out = []
    for f in fields:
        out += fty.write(parse_type(f["type"]), "%s.%s" % (expr, f["name"]), ind)
    return out


def fw_read_fields(fty, fields, expr, ind, word_bool=True):
    p = " " * ind
    if word_bool and lone_word(fields) and not only_bool(fields):
        t = SCALARS[fields[0]["type"]][0]
        return [p + "{", p + "    tZyUInt32 word = 0;", p + "    readRaw(stream, &word, 4u);",
                p + "    %s.%s = static_cast<%s>(word);" % (expr, fields[0]["name"], t), p + "}"]
    if word_bool and only_bool(fields):
        return [p + "{", p + "    tZyUInt32 word = 0;", p + "    readRaw(stream, &word, 4u);",
                p + "    %s.%s = word != 0u;" % (expr, fields[0]["name"]), p + "}"]
    out = []
    for f in fields:
        out += fty.read(parse_type(f["type"]), "%s.%s" % (expr, f["name"]), ind)
    return out


def interface_data_decl(itf):
    return ["namespace %s" % itf.name, "{",
            "// Counts, the fifth word and the request-to-response table (0xC0000000: none).",
            "ZyServices::SZyServiceInterfaceData& createInterfaceData();", "} // namespace %s" % itf.name, ""]


def interface_data_def(itf):
    s = ["namespace %s" % itf.name, "{", "ZyServices::SZyServiceInterfaceData& createInterfaceData()", "{"]
    if itf.requests:
        table = ", ".join("0x%Xu" % ({r["name"]: r for r in itf.responses}[r["response"]]["id"] if "response" in r
                                      else ATTR_BASE) for r in by_id(itf.requests))
        s.append("    static tZyUInt32 const responseOfRequest[] = {%s};" % table)
    else:
        s.append("    static tZyUInt32 const* const responseOfRequest = nullptr;")
    s += ["    static ZyServices::SZyServiceInterfaceData data = {%du, %du, %du, 0u, %s, responseOfRequest};" %
          (len(itf.requests), len(itf.responses), len(itf.attributes), "true" if itf.connection_required else "false"),
          "    return data;", "}", "} // namespace %s" % itf.name, ""]
    return s


def emit_interface_data(itf):
    return "\n".join(interface_data_decl(itf)), interface_data_def(itf)


def member_type(ns, cxx, name):
    """A member named as its own type (a response's "Result" of the enum
    Result) names the type qualified, so that the member does not change
    the meaning of the name within its structure."""
    return "::%s::%s" % (ns, cxx) if cxx == name else cxx


def emit_orvex_events(itf, ty):
    ns = itf.name
    fty = FwTypes(itf)
    req, resp = value_structs(itf)
    attribute_names = set(a["name"] for a in itf.attributes)
    # Requests and responses whose framework form is their structure's image.
    images = set(r["name"] for r in itf.requests + itf.responses if r.get("image", False))
    h = interface_data_decl(itf)[:-2] + [""]
    for _, sname, _, fields in req + resp:
        if not fields:
            continue
        h += ["struct %s" % sname, "{"]
        h.append("    %s()%s {}" % (sname, " : " + ", ".join("%s()" % f["name"] for f in fields)))
        h += ["    %s%s %s;" % (align_spec(f), member_type(ns, ty.cxx(parse_type(f["type"])), f["name"]), f["name"])
              for f in fields]
        h += ["};", ""]
    h += ["} // namespace %s" % ns, ""]
    s = interface_data_def(itf)
    if itf.dsi_forms:
        h[:0] = ["class CZyDSIIStream;", "class CZyDSIOStream;", ""]
    for kind, structs, other in (("Request", req, "requests"), ("Response", resp, "responses and attributes")):
        c = "C%s%s" % (ns, kind)
        h += ["// The active value structure is the one of the update id (-1: none).",
              "class %s" % c, "{", "public:", "    %s();" % c,
              "    %s(IZyIStream const& stream, int updateId);" % c, ""]
        if itf.dsi_forms and kind == "Request":
            h += ["    // full: the value in the framework form, else in the service-interface form.",
                  "    %s(CZyDSIIStream const& stream, int updateId, bool full);" % c, ""]
        elif itf.dsi_forms:
            h += ["    // full: the value in the framework form; else the service-interface",
                  "    // form, where an error result carries no value.",
                  "    %s(CZyDSIIStream const& stream, int updateId, int result, bool full);" % c, ""]
        h += [
              "    // Bytes of the value structure of an update id, 0 for none.",
              "    static tZyInt32 payloadSize(tZyUInt32 updateId);", "",
              "    tZyInt32 mUpdateId;", "    tZyInt32 mSize;", "    tZyInt32 mReserved;"]
        h += ["    %s::%s %s;" % (ns, sname, member) for _, sname, member, fields in structs if fields]
        h += ["};", "",
              "IZyOStream& operator<<(IZyOStream& stream, %s const& value);" % c,
              "IZyIStream const& operator>>(IZyIStream const& stream, %s& value);" % c, ""]
        s += ["%s::%s() : mUpdateId(-1), mSize(0), mReserved(0) {}" % (c, c), "",
              "%s::%s(IZyIStream const& stream, int updateId) : mUpdateId(updateId), mSize(0), mReserved(0)" % (c, c),
              "{", "    stream >> *this;", "    mSize = payloadSize(static_cast<tZyUInt32>(updateId));", "}", "",
              "tZyInt32 %s::payloadSize(tZyUInt32 updateId)" % c, "{", "    switch (updateId)", "    {"]
        for name, sname, _, fields in structs:
            if fields:
                s += ["    case %s::UPD_ID_%s:" % (ns, name), "        return sizeof(%s::%s);" % (ns, sname)]
        s += ["    default:", "        return 0;", "    }", "}", "",
              "IZyOStream& operator<<(IZyOStream& stream, %s const& value)" % c, "{",
              "    switch (static_cast<tZyUInt32>(value.mUpdateId))", "    {"]
        for name, sname, member, fields in structs:
            if fields:
                s += ["    case %s::UPD_ID_%s:" % (ns, name)] + \
                     (fw_image_write("%s::%s" % (ns, sname), fields, "value." + member, 8) if name in images else
                      fw_write_fields(fty, fields, "value." + member, 8, name not in attribute_names)) + \
                     ["        break;"]
        s += ["    default:", "        break;", "    }", "    return stream;", "}", "",
              "IZyIStream const& operator>>(IZyIStream const& stream, %s& value)" % c, "{",
              "    switch (static_cast<tZyUInt32>(value.mUpdateId))", "    {"]
        for name, sname, member, fields in structs:
            if fields:
                s += ["    case %s::UPD_ID_%s:" % (ns, name)] + \
                     (fw_image_read("%s::%s" % (ns, sname), fields, "value." + member, 8) if name in images else
                      fw_read_fields(fty, fields, "value." + member, 8, name not in attribute_names)) + \
                     ["        break;"]
        s += ["    default:", "        (void)stream;", "        break;", "    }", "    return stream;", "}", ""]

    rq, rs = "C%sRequestEvent" % ns, "C%sResponseEvent" % ns
    h += ["class %s : public CZyServiceRequestEvent" % rq, "{", "public:",
          "    // A REQUEST for id with an empty record.",
          "    %s(CZyServiceProxyInfo const& info, %s::UpdateIdEnum id);" % (rq, ns),
          "    explicit %s(IZyIStream const& stream);" % rq] + (
          ["    %s(CZyDSIIStream const& stream, bool full);" % rq,
           "    // The event information, then the record in the service-interface form.",
           "    void writeDSIToStream(CZyDSIOStream& stream) const;"] if itf.dsi_forms else []) + ["",
          "    void* castToPtr(CZyClassID const& id) override;",
          "    CZyClassID const& getClassID() const override { return sClassID; }",
          "    void writeToStream(IZyOStream& stream, bool withComponentPart) const override;",
          "    void readFromStream(IZyIStream const& stream) override;", "",
          "    static %s* factoryFunction(IZyIStream const& stream);" % rq,
          "    static CZyClassID const sClassID;", "", "    C%sRequest mRecord;" % ns, "};", "",
          "class %s : public CZyServiceResponseEvent" % rs, "{", "public:",
          "    %s(CZyProxyAddress const& target, ZyServices::ResultType result, %s::UpdateIdEnum id);" % (rs, ns),
          "    %s(CZyProxyAddress const& target, %s const& other);" % (rs, rs),
          "    explicit %s(IZyIStream const& stream);" % rs] + (
          ["    %s(CZyDSIIStream const& stream, bool full);" % rs,
           "    // The event information, then the value unless the result is an error.",
           "    void writeDSIToStream(CZyDSIOStream& stream) const;"] if itf.dsi_forms else []) + ["",
          "    void* castToPtr(CZyClassID const& id) override;",
          "    CZyClassID const& getClassID() const override { return sClassID; }",
          "    CZyServiceResponseEvent* clone(CZyProxyAddress const& target) const override;",
          "    void writeToStream(IZyOStream& stream, bool withProxyPart) const override;",
          "    void readFromStream(IZyIStream const& stream) override;", "",
          "    // Whether an event of this result and update id carries the id's value.",
          "    static bool carriesValue(tZyUInt32 result, tZyUInt32 updateId);",
          "    static %s* factoryFunction(IZyIStream const& stream);" % rs,
          "    static CZyClassID const sClassID;", "", "    C%sResponse mRecord;" % ns, "};", "",
          "namespace %s" % ns, "{",
          "// The complete event in the framework form; another class is asserted.",
          "void serializeRequestEvent(IZyOStream& stream, CZyIPCEvent const& event);",
          "void serializeResponseEvent(IZyOStream& stream, CZyIPCEvent const& event);",
          "CZyIPCEvent* deserializeRequestEvent(IZyIStream const& stream);",
          "CZyIPCEvent* deserializeResponseEvent(IZyIStream const& stream);"]
    if itf.dsi_forms:
        h += ["// The service-interface forms of the export and import tables; events of",
              "// other classes are written by the framework's plain writers.",
              "void serializeRequestEventDSI(CZyDSIOStream& stream, CZyIPCEvent const& event);",
              "void serializeResponseEventDSI(CZyDSIOStream& stream, CZyIPCEvent const& event);",
              "CZyServiceRequestEvent* deserializeRequestEventDSI(CZyDSIIStream& stream);",
              "CZyServiceResponseEvent* deserializeResponseEventDSI(CZyDSIIStream& stream);"]
    h += ["} // namespace %s" % ns, ""]
    s += ["CZyClassID const %s::sClassID(\"%s\");" % (rq, rq), "CZyClassID const %s::sClassID(\"%s\");" % (rs, rs), "",
          "%s::%s(CZyServiceProxyInfo const& info, %s::UpdateIdEnum id) : CZyServiceRequestEvent(info, id) {}" %
          (rq, rq, ns), "",
          "%s::%s(IZyIStream const& stream)" % (rq, rq),
          "    : CZyServiceRequestEvent(stream), mRecord(stream, static_cast<int>(getUpdateId()))", "{", "}", "",
          "void* %s::castToPtr(CZyClassID const& id)" % rq, "{",
          "    return id == sClassID ? this : CZyServiceRequestEvent::castToPtr(id);", "}", "",
          "void %s::writeToStream(IZyOStream& stream, bool withComponentPart) const" % rq, "{",
          "    CZyServiceRequestEvent::writeToStream(stream, withComponentPart);", "    stream << mRecord;", "}", "",
          "void %s::readFromStream(IZyIStream const& stream)" % rq, "{",
          "    CZyServiceRequestEvent::readFromStream(stream);",
          "    mRecord = C%sRequest(stream, static_cast<int>(getUpdateId()));" % ns, "}", "",
          "%s* %s::factoryFunction(IZyIStream const& stream)" % (rq, rq), "{", "    return new %s(stream);" % rq, "}", "",
          "%s::%s(CZyProxyAddress const& target, ZyServices::ResultType result, %s::UpdateIdEnum id)" % (rs, rs, ns),
          "    : CZyServiceResponseEvent(target, result, id)", "{", "}", "",
          "%s::%s(CZyProxyAddress const& target, %s const& other)" % (rs, rs, rs),
          "    : CZyServiceResponseEvent(target, other), mRecord(other.mRecord)", "{", "}", "",
          "bool %s::carriesValue(tZyUInt32 result, tZyUInt32 updateId)" % rs, "{",
          "    return updateId != ZyServices::UPDATE_ID_IMPL_VERSION && result != ZyServices::RESULT_INVALID &&",
          "           result != ZyServices::RESULT_DATA_INVALID && result != ZyServices::RESULT_REQUEST_ERROR;", "}", "",
          "// An error event carries no value, whatever its update id names.",
          "%s::%s(IZyIStream const& stream)" % (rs, rs),
          "    : CZyServiceResponseEvent(stream),",
          "      mRecord(stream, carriesValue(getResultType(), getUpdateId()) ? static_cast<int>(getUpdateId()) : -1)",
          "{", "}", "",
          "void* %s::castToPtr(CZyClassID const& id)" % rs, "{",
          "    return id == sClassID ? this : CZyServiceResponseEvent::castToPtr(id);", "}", "",
          "CZyServiceResponseEvent* %s::clone(CZyProxyAddress const& target) const" % rs, "{",
          "    return new %s(target, *this);" % rs, "}", "",
          "void %s::writeToStream(IZyOStream& stream, bool withProxyPart) const" % rs, "{",
          "    CZyServiceResponseEvent::writeToStream(stream, withProxyPart);",
          "    if (carriesValue(getResultType(), getUpdateId()))", "    {", "        stream << mRecord;", "    }", "}", "",
          "void %s::readFromStream(IZyIStream const& stream)" % rs, "{",
          "    CZyServiceResponseEvent::readFromStream(stream);",
          "    mRecord = C%sResponse(stream, carriesValue(getResultType(), getUpdateId()) ? static_cast<int>(getUpdateId()) : -1);" % ns,
          "}", "",
          "%s* %s::factoryFunction(IZyIStream const& stream)" % (rs, rs), "{", "    return new %s(stream);" % rs, "}", "",
          "namespace %s" % ns, "{"]
    for kind, cls in (("Request", rq), ("Response", rs)):
        s += ["void serialize%sEvent(IZyOStream& stream, CZyIPCEvent const& event)" % kind, "{",
              "    %s const* const typed = runtime_cast<%s>(const_cast<CZyIPCEvent*>(&event));" % (cls, cls),
              "    if (typed == nullptr)", "    {", "        doCheapAssert(__LINE__, \"%s\");" % ns, "        return;",
              "    }", "    typed->writeToStream(stream, true);", "}", "",
              "CZyIPCEvent* deserialize%sEvent(IZyIStream const& stream)" % kind, "{",
              "    return new %s(stream);" % cls, "}", ""]
    s += ["} // namespace %s" % ns, ""]
    return "\n".join(h), s


class ZyDsiTypes(Types):
    """The service-interface form on the framework's wire streams
    (CZyDSIOStream/CZyDSIIStream): the same bytes as on svclink's streams."""

    fails_reads = True

    def read(self, t, expr, ind):
        return [zy_dsi_reads(line) for line in Types.read(self, t, expr, ind)]


def zy_dsi_reads(line):
    return (line.replace("in(stream).read(", "stream.read(").replace("stream.getError() == 0", "!stream.isReadFailed()")
            .replace("stream.getError() != 0", "stream.isReadFailed()"))


def arg_list_name(name):
    return "Write%sArgList" % cap(name), "Read%sArgList" % cap(name)


def emit_orvex_dsi(itf, ty):
    """Declarations and definitions of the service-interface forms on the
    framework's wire streams: type functions, argument lists, records,
    events and the table serialisers."""
    ns = itf.name
    zty = ZyDsiTypes(itf)
    req, resp = value_structs(itf)
    h = ["class CZyDSIIStream;", "class CZyDSIOStream;", ""]
    # with dsi_types alone: the type functions, no events
    events = itf.has_operations() and itf.dsi_forms
    if events:
        h += ["class C%sRequest;" % ns, "class C%sResponse;" % ns, ""]
    h += ["namespace %s" % ns, "{"]
    for kind, e in type_list(itf):
        h.append("void DSIWrite%s(CZyDSIOStream& stream, %s const& value);" % (e["name"], e["name"]))
        h.append("void DSIRead%s(CZyDSIIStream const& stream, %s& value);" % (e["name"], e["name"]))
    members = [(name, sname, fields) for name, sname, _, fields in req + resp[:len(itf.responses)] if fields and events]
    arg_lists = set(name for name, _, _ in members)
    h += ["struct %s;" % sname for _, sname, _, fields in req + resp if fields and events]
    if members:
        h += ["", "// The arguments of a request or the values of a response, in declaration order."]
    for name, sname, fields in members:
        w, r = arg_list_name(name)
        h.append("void %s(CZyDSIOStream& stream, %s const& value);" % (w, sname))
        h.append("void %s(CZyDSIIStream const& stream, %s& value);" % (r, sname))
    if events:
        h += ["", "// The member of the record's update id; an id without one writes nothing.",
              "void toDSI(CZyDSIOStream& stream, C%sRequest const& value);" % ns,
              "void fromDSI(CZyDSIIStream const& stream, C%sRequest& value);" % ns,
              "void toDSI(CZyDSIOStream& stream, C%sResponse const& value);" % ns,
              "void fromDSI(CZyDSIIStream const& stream, C%sResponse& value);" % ns,
              "// The member of the record's update id, as a reader leaves it for an error result.",
              "void initDSI(C%sResponse& value);" % ns]
    h += ["} // namespace %s" % ns, ""]

    s = ["namespace", "{",
         "// A count from the wire, bounded by what the bytes left can hold.",
         "[[maybe_unused]] tZyUInt32 boundCount(CZyDSIIStream const& stream, tZyUInt32 n, unsigned minSize)", "{",
         "    tZyUInt32 const fit = stream.getReadableBytes() / minSize + 1u;", "    return n < fit ? n : fit;", "}",
         "} // namespace", "", "namespace %s" % ns, "{"]
    for kind, e in type_list(itf):
        s += ["void DSIWrite%s(CZyDSIOStream& stream, %s const& value)" % (e["name"], e["name"]), "{"]
        s += write_body(itf, zty, kind, e)
        s += ["}", "", "void DSIRead%s(CZyDSIIStream const& stream, %s& value)" % (e["name"], e["name"]), "{"]
        s += [zy_dsi_reads(x) for x in read_body(itf, zty, kind, e)]
        s += ["}", ""]
    for name, sname, fields in members:
        w, r = arg_list_name(name)
        s += ["void %s(CZyDSIOStream& stream, %s const& value)" % (w, sname), "{"]
        for f in fields:
            s += zty.write(parse_type(f["type"]), "value.%s" % f["name"], 4)
        s += ["}", "", "void %s(CZyDSIIStream const& stream, %s& value)" % (r, sname), "{"]
        for f in fields:
            s += zty.read(parse_type(f["type"]), "value.%s" % f["name"], 4)
        s += ["}", ""]
    if not events:
        return h, s + ["} // namespace %s" % ns, ""]
    for kind, structs in (("Request", req), ("Response", resp)):
        c = "C%s%s" % (ns, kind)
        for fn, direction in (("toDSI", 0), ("fromDSI", 1)):
            sig = ("void toDSI(CZyDSIOStream& stream, %s const& value)" % c if direction == 0 else
                   "void fromDSI(CZyDSIIStream const& stream, %s& value)" % c)
            s += [sig, "{", "    switch (static_cast<tZyUInt32>(value.mUpdateId))", "    {"]
            for name, sname, member, fields in structs:
                if fields and name in arg_lists:
                    s += ["    case UPD_ID_%s:" % name,
                          "        %s(stream, value.%s);" % (arg_list_name(name)[direction], member), "        break;"]
                elif fields:  # an attribute's one value
                    t, expr = parse_type(fields[0]["type"]), "value.%s.%s" % (member, fields[0]["name"])
                    s += ["    case UPD_ID_%s:" % name] + (zty.write(t, expr, 8) if direction == 0 else zty.read(t, expr, 8))
                    s += ["        break;"]
            s += ["    default:", "        (void)stream;", "        break;", "    }", "}", ""]
    s += ["void initDSI(C%sResponse& value)" % ns, "{", "    switch (static_cast<tZyUInt32>(value.mUpdateId))", "    {"]
    for name, sname, member, fields in resp:
        if fields:
            s += ["    case UPD_ID_%s:" % name, "        value.%s = %s();" % (member, sname), "        break;"]
    s += ["    default:", "        break;", "    }", "}", "", "} // namespace %s" % ns, ""]

    rq, rs = "C%sRequestEvent" % ns, "C%sResponseEvent" % ns
    s += ["C%sRequest::C%sRequest(CZyDSIIStream const& stream, int updateId, bool full)" % (ns, ns),
          "    : mUpdateId(updateId), mSize(0), mReserved(0)", "{", "    if (full)", "    {", "        stream >> *this;",
          "    }", "    else", "    {", "        %s::fromDSI(stream, *this);" % ns, "    }", "}", "",
          "C%sResponse::C%sResponse(CZyDSIIStream const& stream, int updateId, int result, bool full)" % (ns, ns),
          "    : mUpdateId(updateId), mSize(0), mReserved(0)", "{",
          "    bool const value = %s::carriesValue(static_cast<tZyUInt32>(result), static_cast<tZyUInt32>(updateId));" % rs,
          "    if (full)", "    {", "        if (value)", "        {", "            stream >> *this;", "        }", "    }",
          "    else if (value)", "    {", "        %s::fromDSI(stream, *this);" % ns, "    }",
          "    else if (static_cast<tZyUInt32>(updateId) != ZyServices::UPDATE_ID_IMPL_VERSION)", "    {",
          "        %s::initDSI(*this);" % ns, "    }", "}", "",
          "%s::%s(CZyDSIIStream const& stream, bool full)" % (rq, rq),
          "    : CZyServiceRequestEvent(stream, false), mRecord(stream, static_cast<int>(getUpdateId()), full)", "{", "}", "",
          "void %s::writeDSIToStream(CZyDSIOStream& stream) const" % rq, "{",
          "    CZyServiceRequestEvent::writeToStream(stream, false);", "    %s::toDSI(stream, mRecord);" % ns, "}", "",
          "%s::%s(CZyDSIIStream const& stream, bool full)" % (rs, rs),
          "    : CZyServiceResponseEvent(stream, false),",
          "      mRecord(stream, static_cast<int>(getUpdateId()), static_cast<int>(getResultType()), full)", "{", "}", "",
          "void %s::writeDSIToStream(CZyDSIOStream& stream) const" % rs, "{",
          "    CZyServiceResponseEvent::writeToStream(stream, false);",
          "    if (carriesValue(getResultType(), getUpdateId()))", "    {", "        %s::toDSI(stream, mRecord);" % ns, "    }",
          "}", "", "namespace %s" % ns, "{",
          "void serializeRequestEventDSI(CZyDSIOStream& stream, CZyIPCEvent const& event)", "{",
          "    %s const* const typed = runtime_cast<%s>(const_cast<CZyIPCEvent*>(&event));" % (rq, rq),
          "    if (typed != nullptr)", "    {", "        typed->writeDSIToStream(stream);", "        return;", "    }",
          "    ZyComponentEvents::serializeServiceRequestEventDSI(stream, event);", "}", "",
          "void serializeResponseEventDSI(CZyDSIOStream& stream, CZyIPCEvent const& event)", "{",
          "    %s const* const typed = runtime_cast<%s>(const_cast<CZyIPCEvent*>(&event));" % (rs, rs),
          "    if (typed != nullptr)", "    {", "        typed->writeDSIToStream(stream);", "        return;", "    }",
          "    // another class in the same form: the peer reads event information, not a framework header",
          "    ZyComponentEvents::serializeServiceResponseEventDSI(stream, event);", "}", "",
          "CZyServiceRequestEvent* deserializeRequestEventDSI(CZyDSIIStream& stream)", "{",
          "    return new %s(stream, false);" % rq, "}", "",
          "CZyServiceResponseEvent* deserializeResponseEventDSI(CZyDSIIStream& stream)", "{",
          "    return new %s(stream, false);" % rs, "}", "} // namespace %s" % ns, ""]
    return h, s


def getter_groups(itf, ty):
    """Response values by name: (C++ type, [(response name, member, field)])."""
    groups = {}
    _, resp = value_structs(itf)
    for name, _, member, fields in resp[:len(itf.responses)]:
        for f in fields:
            t = ty.cxx(parse_type(f["type"]), True)
            g = groups.setdefault(f["name"], (t, []))
            if g[0] != t:
                raise Refused("%s: response values named '%s' differ in type" % (itf.source, f["name"]))
            g[1].append((name, member, f["name"]))
    return groups


def orvex_args(ty, fields):
    return ", ".join("%s %s" % (ty.param(parse_type(f["type"])), f["name"]) for f in fields)


def is_session_request(r):
    return "register_pair" in r or r.get("unregister", False)


def handler_name(r):
    """The framework stub's handler of a request: its name unless "handler"
    names it otherwise (the proxy method keeps the request's name)."""
    return r.get("handler", r["name"])


def handler_args(ty, r, named=True):
    """The stub handler's parameters: an unregister handler gets the session."""
    if r.get("unregister", False):
        return "int sessionId" if named else "int"
    if named:
        return orvex_args(ty, r.get("args", []))
    return ", ".join(ty.param(parse_type(f["type"])) for f in r.get("args", []))


def proxy_args(ty, r):
    """A register or unregister request names its registration: the register
    id travels in the sequence word."""
    a = orvex_args(ty, r.get("args", []))
    if is_session_request(r):
        return "int registerId" + (", " + a if a else "")
    return a


def emit_orvex_proxy(itf, ty):
    ns, c = itf.name, "C%sProxy" % itf.name
    base = "CZyRegisterProxyBase" if itf.register else "CZyProxyBase"
    nc, ne, nd, ic = "C%sNotification" % ns, "C%sNotificationEvent" % ns, "C%sNotificationData" % ns, \
        "I%sNotificationConsumer" % ns
    req, resp = value_structs(itf)
    nattr = max(1, len(itf.attributes))
    ids = len(itf.requests) + len(itf.responses) + len(itf.attributes) + 1
    groups = getter_groups(itf, ty)
    h = ["class %s;" % c, "class %s;" % ic, "",
         "// Returns the proxy's counts once: at dispatch when embedded, at deletion otherwise.",
         "class %s" % nc, "{", "public:", "    %s();" % nc, "    ~%s();" % nc, "    void release();",
         "    // The values of other; a proxy set there gets a reference of this",
         "    // record's own, never one of other's counts.",
         "    void copyFrom(%s const& other);" % nc, "",
         "    %s* mProxy;" % c, "    ZyServices::ResultType mResult;", "    tZyUInt32 mUpdateId;",
         "    tZyInt32 mSequence;", "    bool mCounted;",
         "    // The response the getters read while this notification is delivered.",
         "    C%sResponseEvent const* mResponse;" % ns, "", "private:", "    %s(%s const&) = delete;" % (nc, nc),
         "    %s& operator=(%s const&) = delete;" % (nc, nc), "};", "",
         "class %s : public CZyInternalEvent" % nd, "{", "public:", "    void* castToPtr(CZyClassID const& id) override;",
         "    static CZyClassID const sClassID;", "    %s mNotification;" % nc, "};", "",
         "class %s : public %s" % (ne, nd), "{", "public:", "    explicit %s(bool embedded);" % ne,
         "    // A copy of a notification, not embedded.", "    explicit %s(%s const& delivery);" % (ne, nc),
         "    void* castToPtr(CZyClassID const& id) override;",
         "    void dispatchSelf(CZyDispatcher& dispatcher) const override;",
         "    static %s* createEvent();" % ne, "    static %s* createEvent(%s const& delivery);" % (ne, nc),
         "    // Without a target consumer the event reaches the listeners of its class.",
         "    static void sendEvent();", "    static void sendEvent(%s const& delivery);" % nc,
         "    static bool addListener(%s& consumer);" % ic, "    static bool removeListener(%s const& consumer);" % ic,
         "    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);",
         "    static CZyClassID const sClassID;", "    bool mEmbedded;", "};", "",
         "class %s : public IZyEventConsumer" % ic, "{", "public:", "    ~%s() override;" % ic,
         "    virtual void processEvent(%s const& delivery) = 0;" % ne, "};", "",
         "class %s : public %s" % (c, base), "{", "public:",
         "    static CZyProxyBase* create(char const* role, CZyComponentAddress const& stub);",
         "    static %s* createProxy(char const* role, IZyProxyConnectListener& listener);" % c,
         "    static %s* createOptionalProxy(char const* role, IZyProxyConnectListener& listener);" % c,
         "    // Without a connect listener nobody waits for the connection: the proxy counts as connected.",
         "    static %s* createProxy(char const* role);" % c, "    static %s* createOptionalProxy(char const* role);" % c,
         "    void freeProxy(IZyProxyConnectListener& listener) { freeProxyInstance(&listener); }",
         "    void freeProxy() { freeProxyInstance(nullptr); }",
         "    static void load(char const* role) { CZyProxyBase::load(%s::SERVICE_NAME, role); }" % ns,
         "    static void getAvailableRoles(TZyVector<CZyString>& roles);", "",
         "    %s* createRequestEvent(%s::UpdateIdEnum id) const;" % ("C%sRequestEvent" % ns, ns)]
    for r in by_id(itf.requests):
        a = proxy_args(ty, r)
        if "response" in r:
            h.append("    // The sequence number, -1 when the request is not possible.")
            h.append("    int %s(%s& consumer%s);" % (r["name"], ic, ", " + a if a else ""))
        else:
            h.append("    void %s(%s);" % (r["name"], a))
    if itf.register:
        h += ["", "    // A register id above 0 subscribes within that registration; 0 is a plain notification.",
              "    void setNotification(%s::UpdateIdEnum id, %s& consumer, int registerId = 0);" % (ns, ic),
              "    void clearNotification(%s::UpdateIdEnum id, %s& consumer, int registerId = 0);" % (ns, ic)]
    else:
        h += ["", "    void setNotification(%s::UpdateIdEnum id, %s& consumer) { CZyProxyBase::setNotification(id, &consumer); }" % (ns, ic),
              "    void clearNotification(%s::UpdateIdEnum id, %s& consumer) { CZyProxyBase::clearNotification(id, &consumer); }" % (ns, ic)]
    h += [
          "    // Stop requests go out for the ids left without a listener.",
          "    void clearAllNotifications(%s& consumer) { CZyProxyBase::clearAllNotifications(&consumer, true); }" % ic,
          "    // REQUEST_STOP_NOTIFY for each id, in order.",
          "    void stopAllNotifications(%s::UpdateIdEnum const* ids, int count);" % ns, "",
          "    void processEvent(CZyProxyEvent const& event) override;",
          "    void processEvent(C%sResponseEvent const& event);" % ns, "    void releaseResponse() override;",
          "    void sendNotificationEvent(int eventId, ZyServices::ResultType result, int sequence, void* consumer) override;",
          "    void sendNotificationEvent(int eventId, ZyServices::ResultType result, int sequence, %s& consumer);" % ic, ""]
    for p, (t, _) in groups.items():
        h.append("    %s const& get%s() const;" % (t, cap(p)))
    for a in by_id(itf.attributes):
        h.append("    %s const& get%s() const { return m%s; }" % (ty.cxx(parse_type(a["type"]), True), cap(a["name"]),
                                                              cap(a["name"])))
    h += ["", "    static CZyVersion const sVersion;", "", "protected:",
          "    %s(char const* role, CZyComponentAddress const& stub);" % c, "    ~%s() override;" % c, "",
          "private:", "    friend class %s;" % ne, "    friend class %s;" % nc,
          "    // A held response lives while notifications that refer to it are outstanding.",
          "    struct SHeld", "    {", "        C%sResponseEvent const* response;" % ns, "        int count;", "    };",
          "    void releaseHeld(C%sResponseEvent const* response);" % ns, "",
          "    C%sResponseEvent const* mpCurrentResponse;" % ns, "    C%sResponseEvent const* mpIncoming;" % ns,
          "    std::vector<SHeld> mHeld;",
          "    %s mEmbedded;" % ne, "    bool mEmbeddedInUse;", "    int mSequence;",
          "    ZyServices::DataStateType mStates[%d];" % nattr]
    h += ["    %s m%s;" % (ty.cxx(parse_type(a["type"]), True), cap(a["name"])) for a in by_id(itf.attributes)]
    h += ["};", ""]

    major, minor, patch = (int(x) for x in itf.version.split("."))
    s = ["%s::%s()" % (nc, nc),
         "    : mProxy(nullptr), mResult(ZyServices::RESULT_OK), mUpdateId(0), mSequence(0), mCounted(false), mResponse(nullptr)",
         "{", "}", "",
         "%s::~%s()" % (nc, nc), "{", "    release();", "}", "",
         "void %s::release()" % nc, "{", "    %s* const proxy = mProxy;" % c, "    if (proxy == nullptr)", "    {",
         "        return;", "    }", "    mProxy = nullptr;", "    if (mCounted)", "    {",
         "        proxy->releaseHeld(mResponse);", "        proxy->decrementResponse();", "    }", "    mResponse = nullptr;",
         "    proxy->freeProxyInstance(nullptr);", "}", "",
         "CZyClassID const %s::sClassID(\"%s\");" % (nd, nd), "CZyClassID const %s::sClassID(\"%s\");" % (ne, ne), "",
         "void* %s::castToPtr(CZyClassID const& id)" % nd, "{",
         "    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);", "}", "",
         "void %s::copyFrom(%s const& other)" % (nc, nc), "{", "    if (&other == this)", "    {", "        return;", "    }",
         "    release();", "    mProxy = other.mProxy;", "    mResult = other.mResult;", "    mUpdateId = other.mUpdateId;",
         "    mSequence = other.mSequence;", "    mCounted = false;", "    mResponse = other.mResponse;", "    if (mProxy != nullptr)", "    {",
         "        ++mProxy->mInstanceCount;", "    }", "}", "",
         "%s::%s(bool embedded) : mEmbedded(embedded) {}" % (ne, ne), "",
         "%s::%s(%s const& delivery) : mEmbedded(false)" % (ne, ne, nc), "{",
         "    mNotification.copyFrom(delivery);", "}", "",
         "%s* %s::createEvent()" % (ne, ne), "{", "    return new %s(false);" % ne, "}", "",
         "%s* %s::createEvent(%s const& delivery)" % (ne, ne, nc), "{", "    return new %s(delivery);" % ne, "}", "",
         "void %s::sendEvent()" % ne, "{", "    createEvent()->send();", "}", "",
         "void %s::sendEvent(%s const& delivery)" % (ne, nc), "{", "    createEvent(delivery)->send();", "}", "",
         "void* %s::castToPtr(CZyClassID const& id)" % ne, "{", "    return id == sClassID ? this : %s::castToPtr(id);" % nd, "}", "",
         "void %s::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)" % ne, "{",
         "    static_cast<%s&>(consumer).processEvent(static_cast<%s const&>(event));" % (ic, ne), "}", "",
         "bool %s::addListener(%s& consumer)" % (ne, ic), "{", "    return CZyEvent::addListener(sClassID, consumer);", "}", "",
         "bool %s::removeListener(%s const& consumer)" % (ne, ic), "{", "    return CZyEvent::removeListener(sClassID, consumer);", "}", "",
         "void %s::dispatchSelf(CZyDispatcher& dispatcher) const" % ne, "{",
         "    if (mNotification.mProxy != nullptr && mNotification.mResponse != nullptr)", "    {",
         "        mNotification.mProxy->mpCurrentResponse = mNotification.mResponse;", "    }",
         "    deliverEvent(dispatcher, sClassID, &deliverFunc);", "    if (!mEmbedded)", "    {", "        return;", "    }",
         "    // The embedded event belongs to its proxy, which the release may delete.",
         "    dispatcher.setSkipDeletion();", "    %s& self = const_cast<%s&>(*this);" % (ne, ne),
         "    %s* const proxy = self.mNotification.mProxy;" % c, "    if (proxy != nullptr)", "    {",
         "        proxy->mEmbeddedInUse = false;", "        self.mNotification.release();", "    }", "}", "",
         "%s::~%s()" % (ic, ic), "{", "    CZyProxyMux::removeConsumer(%s::SERVICE_NAME, this);" % ns, "}", "",
         "CZyVersion const %s::sVersion(%d, %d, %d);" % (c, major, minor, patch), "",
         "%s::%s(char const* role, CZyComponentAddress const& stub)" % (c, c),
         "    : %s(role, stub, %d, %s::createInterfaceData(), mStates), mpCurrentResponse(nullptr), mpIncoming(nullptr)," % (base, ids, ns),
         "      mEmbedded(true), mEmbeddedInUse(false), mSequence(0)%s" %
         "".join(", m%s()" % cap(a["name"]) for a in by_id(itf.attributes)), "{", "}", "",
         "%s::~%s()" % (c, c), "{", "    stopAllServiceNotifications();", "    releaseResponse();", "}", "",
         "CZyProxyBase* %s::create(char const* role, CZyComponentAddress const& stub)" % c, "{",
         "    return new %s(role, stub);" % c, "}", ""]
    for fn, mandatory in (("createProxy", "true"), ("createOptionalProxy", "false")):
        s += ["%s* %s::%s(char const* role, IZyProxyConnectListener& listener)" % (c, c, fn), "{",
              "    return static_cast<%s*>(findOrCreateProxy(%s::SERVICE_NAME, role, &create, listener, %s," % (c, ns, mandatory),
              "                                             %s::createInterfaceData().proxyLookupFlag));" % ns, "}", ""]
    for fn, mandatory in (("createProxy", "true"), ("createOptionalProxy", "false")):
        s += ["%s* %s::%s(char const* role)" % (c, c, fn), "{", "    bool wildcardUsed = false;",
              "    return static_cast<%s*>(findOrCreateProxy(%s::SERVICE_NAME, role, &create, %s, true," % (c, ns, mandatory),
              "                                             %s::createInterfaceData().proxyLookupFlag, wildcardUsed));" % ns,
              "}", ""]
    s += ["void %s::stopAllNotifications(%s::UpdateIdEnum const* ids, int count)" % (c, ns), "{",
          "    for (int i = 0; ids != nullptr && i < count; ++i)", "    {",
          "        stopNotification(static_cast<int>(ids[i]));", "    }", "}", ""]
    s += ["void %s::getAvailableRoles(TZyVector<CZyString>& roles)" % c, "{",
          "    CZyProxyBase::getAvailableRoles(CZyString(%s::SERVICE_NAME), roles);" % ns, "}", "",
          "C%sRequestEvent* %s::createRequestEvent(%s::UpdateIdEnum id) const" % (ns, c, ns), "{",
          "    return new C%sRequestEvent(getProxyInfo(), id);" % ns, "}", ""]
    resp_ids = {r["name"]: r for r in itf.responses}
    if itf.register:
        s += ["void %s::setNotification(%s::UpdateIdEnum id, %s& consumer, int registerId)" % (c, ns, ic), "{",
              "    if (registerId > 0)", "    {", "        setRegistryNotification(static_cast<int>(id), &consumer, registerId);",
              "        return;", "    }", "    CZyProxyBase::setNotification(static_cast<int>(id), &consumer);", "}", "",
              "void %s::clearNotification(%s::UpdateIdEnum id, %s& consumer, int registerId)" % (c, ns, ic), "{",
              "    if (registerId > 0)", "    {",
              "        clearRegistryNotification(static_cast<int>(id), registerId, true, &consumer);", "        return;", "    }",
              "    CZyProxyBase::clearNotification(static_cast<int>(id), &consumer);", "}", ""]
    for (name, sname, member, fields), r in zip(req, by_id(itf.requests)):
        a = proxy_args(ty, r)
        short = short_name(r, "request")
        if "response" in r:
            s += ["int %s::%s(%s& consumer%s)" % (c, name, ic, ", " + a if a else ""), "{",
                  "    if (!isRequestPossible(%s::UPD_ID_%s, %s::SERVICE_NAME))" % (ns, name, ns), "    {", "        return -1;", "    }",
                  "    int const sequence = ++mSequence;",
                  "    addListener(%s::UPD_ID_%s, sequence, &consumer);" % (ns, r["response"])]
        else:
            # without an answer too: a request that is not possible sends nothing
            s += ["void %s::%s(%s)" % (c, name, a), "{",
                  "    if (!isRequestPossible(%s::UPD_ID_%s, %s::SERVICE_NAME))" % (ns, name, ns), "    {", "        return;",
                  "    }", "    int const sequence = %s;" % ("registerId" if is_session_request(r) else "0")]
        s += ["    C%sRequestEvent* const event = createRequestEvent(%s::UPD_ID_%s);" % (ns, ns, name),
              "    event->mRecord.mUpdateId = %s::UPD_ID_%s;" % (ns, name),
              "    event->mRecord.mSize = C%sRequest::payloadSize(%s::UPD_ID_%s);" % (ns, ns, name)]
        s += ["    event->mRecord.%s.%s = %s;" % (member, f["name"], f["name"]) for f in fields]
        s += ["    event->setRequestSequenceNumber(static_cast<tZyUInt32>(sequence));",
              "    ZyServices::traceRequest(CZyComponent::getCurrentComponentReference(), getStubAddress(), %s::UPD_ID_%s, \"%s\"," % (ns, name, short),
              "                             sequence);", "    sendRequestEvent(event);"]
        s += (["    return sequence;"] if "response" in r else []) + ["}", ""]
    s += ["void %s::processEvent(CZyProxyEvent const& event)" % c, "{",
          "    CZyProxyEvent* const any = const_cast<CZyProxyEvent*>(&event);",
          "    CZyServiceResponseEvent const* const response = runtime_cast<CZyServiceResponseEvent>(any);",
          "    if (checkEvent(event, response) == nullptr)", "    {", "        return;", "    }",
          "    C%sResponseEvent const* const typed = runtime_cast<C%sResponseEvent>(any);" % (ns, ns),
          "    if (typed != nullptr)", "    {", "        processEvent(*typed);", "        return;", "    }",
          "    processGenericResponseEvent(*response);", "}", "",
          "void %s::processEvent(C%sResponseEvent const& event)" % (c, ns), "{",
          "    tZyUInt32 const id = event.getUpdateId();", "    ZyServices::ResultType const result = event.getResultType();",
          "    int const outstanding = getOutstandingResponses();",
          "    tZyUInt32 routed = id;", "    switch (result)", "    {", "    case ZyServices::RESULT_OK:",
          "        mpIncoming = &event;"]
    for r in by_id(itf.responses):
        s += ["        if (id == %s::UPD_ID_%s)" % (ns, r["name"]), "        {",
              "            ZyServices::traceResponse(getStubAddress(), static_cast<int>(id), \"%s\"," % short_name(r, "response"),
              "                                      static_cast<int>(event.getResponseSequenceNumber()), result);", "        }"]
    s += ["        break;", "    case ZyServices::RESULT_INVALID:", "    case ZyServices::RESULT_DATA_INVALID:",
          "        setStates(id, ZyServices::DATA_STATE_INVALID);", "        break;", "    case ZyServices::RESULT_DATA_OK:",
          "        switch (id)", "        {", "        case ZyServices::UPDATE_ID_IMPL_VERSION:",
          "            setImplVersion(event.getImplVersion());", "            break;"]
    for a in by_id(itf.attributes):
        s += ["        case %s::UPD_ID_%s:" % (ns, a["name"]),
              "            m%s = event.mRecord.%s.%s;" % (cap(a["name"]), union_member(cap(a["name"])), a["name"]),
              "            ZyServices::traceNotification(getStubAddress(), static_cast<int>(id), \"%s\", result);" % a["name"],
              "            break;"]
    s += ["        default:", "            break;", "        }", "        setStates(id, ZyServices::DATA_STATE_VALID);", "        break;",
          "    case ZyServices::RESULT_REQUEST_ERROR:", "    case ZyServices::RESULT_REQUEST_BUSY:",
          "        // only ids inside the table are routed",
          "        if (id >= getInterfaceData().numRequests)", "        {", "            return;", "        }",
          "        routed = getInterfaceData().responseOfRequest[id];", "        if (routed == ZyServices::ATTRIBUTE_ID_FIRST)",
          "        {", "            routed = id;", "        }", "        else if (routed < ZyServices::ATTRIBUTE_ID_FIRST)", "        {",
          "            setStates(routed, ZyServices::DATA_STATE_INVALID);", "        }", "        break;", "    default:",
          "        return;", "    }", "    bool const isResponse = result == ZyServices::RESULT_OK;"]
    if itf.register:
        s += ["    notifyRegistryListeners(static_cast<int>(routed), static_cast<int>(id), result,",
              "                            static_cast<int>(event.getResponseSequenceNumber()), isResponse);"]
    s += ["    notifyListeners(static_cast<int>(routed), static_cast<int>(id), result, static_cast<int>(event.getResponseSequenceNumber()),",
          "                    isResponse);", "    mpIncoming = nullptr;",
          "    int const held = isResponse ? getOutstandingResponses() - outstanding : 0;", "    if (held > 0)", "    {",
          "        // kept beside earlier ones: their notifications still read their own",
          "        mHeld.push_back(SHeld{&event, held});", "        mpCurrentResponse = &event;", "        event.skipDeletion();",
          "    }", "}", "",
          "void %s::releaseHeld(C%sResponseEvent const* response)" % (c, ns), "{",
          "    for (std::size_t i = 0; i < mHeld.size(); ++i)", "    {", "        if (mHeld[i].response != response)", "        {",
          "            continue;", "        }", "        if (--mHeld[i].count > 0)", "        {", "            return;", "        }",
          "        mHeld.erase(mHeld.begin() + static_cast<std::ptrdiff_t>(i));", "        if (mpCurrentResponse == response)", "        {",
          "            mpCurrentResponse = mHeld.empty() ? nullptr : mHeld.back().response;", "        }", "        delete response;",
          "        return;", "    }", "}", "",
          "void %s::releaseResponse()" % c, "{", "    for (SHeld const& h : mHeld)", "    {", "        delete h.response;", "    }",
          "    mHeld.clear();", "    mpCurrentResponse = nullptr;", "}", "",
          "void %s::sendNotificationEvent(int eventId, ZyServices::ResultType result, int sequence, void* consumer)" % c, "{",
          "    sendNotificationEvent(eventId, result, sequence, *static_cast<%s*>(consumer));" % ic, "}", "",
          "void %s::sendNotificationEvent(int eventId, ZyServices::ResultType result, int sequence, %s& consumer)" % (c, ic), "{",
          "    %s* event = &mEmbedded;" % ne, "    if (mEmbeddedInUse)", "    {", "        event = new %s(false);" % ne, "    }",
          "    else", "    {", "        mEmbeddedInUse = true;", "    }", "    event->mNotification.mProxy = this; // notification",
          "    event->mNotification.mResult = result;", "    event->mNotification.mUpdateId = static_cast<tZyUInt32>(eventId);",
          "    event->mNotification.mSequence = sequence;", "    event->mNotification.mCounted = result == ZyServices::RESULT_OK;",
          "    event->mNotification.mResponse = result == ZyServices::RESULT_OK ? mpIncoming : nullptr;",
          "    event->setTargetConsumer(&consumer);", "    event->send();", "}", ""]
    for p, (t, where) in groups.items():
        s += ["%s const& %s::get%s() const" % (t, c, cap(p)), "{", "    if (mpCurrentResponse != nullptr)", "    {",
              "        switch (mpCurrentResponse->mRecord.mUpdateId)", "        {"]
        for name, member, field in where:
            s += ["        case static_cast<tZyInt32>(%s::UPD_ID_%s):" % (ns, name),
                  "            return mpCurrentResponse->mRecord.%s.%s;" % (member, field)]
        s += ["        default:", "            break;", "        }", "    }",
              "    // the kept response is another one, or there is none: a value of",
              "    // the type, never bytes of another member",
              "    onInvalidParameterAccessed(\" %s\", mpCurrentResponse != nullptr ? \"%s\" : \"%s_NoResponse\");" % (c, p, p),
              "    static %s const none = %s();" % (t, t), "    return none;", "}", ""]
    return h, s


def error_all_order(itf):
    """The names errorAll reports: the description's order, else attributes
    and then responses by id."""
    if itf.error_all is not None:
        return list(itf.error_all)
    return [e["name"] for e in by_id(itf.attributes) + by_id(itf.responses)]


def update_bool_decl(a):
    """An attribute with update_bool: its setter from a bool, storing 1 or 0."""
    if not a.get("update_bool", False):
        return []
    return ["    void update%s(bool value) { set%s(value ? 1u : 0u); }" % (cap(a["name"]), cap(a["name"]))]


def emit_orvex_stub(itf, ty):
    ns, c, re_ = itf.name, "C%sStub" % itf.name, "C%sResponseEvent" % itf.name
    base = "CZyRegisterStubBase" if itf.register else "CZyStubBase"
    by_name = {r["name"]: r for r in itf.requests}
    req, resp = value_structs(itf)
    nattr = max(1, len(itf.attributes))
    ids = len(itf.requests) + len(itf.responses) + len(itf.attributes) + 1
    resp_by = {r["name"]: r for r in itf.responses}
    iv = tuple(int(x) for x in itf.impl_version.split("."))
    h = ["class %s : public %s" % (c, base), "{", "public:", "    %s();" % c, "    ~%s() override;" % c, "",
         "    void processEvent(CZyComponentEvent const& event) override;",
         "    void processEvent(C%sRequestEvent const& event);" % ns,
         "    void processEvent(CZyServiceRequestEvent const& event);",
         "    void reportLastNotifcationCleared(int updateId) override;"]
    if itf.register:
        h += ["    // A registration that ended: the handler of its unregister request.",
              "    using CZyRegisterStubBase::unRegisterAll;",
              "    void unRegisterAll(RegistryValue const& value) override;"]
    h += ["    virtual CZyVersion getImplVersion();"]
    for a in by_id(itf.attributes):
        h.append("    virtual void set%s(%s value);" % (cap(a["name"]), ty.param(parse_type(a["type"]))))
        h += update_bool_decl(a)
    handlers = by_id(itf.requests)
    if itf.handler_order is not None:
        handlers = [by_name[n] for n in itf.handler_order]
    for r in handlers:
        h.append("    virtual void %s(%s) = 0;" % (handler_name(r), handler_args(ty, r)))
    for r in by_id(itf.responses):
        h.append("    virtual void %s(%s);" % (r["name"], orvex_args(ty, r.get("args", []))))
    err = itf.error_method
    h += ["    virtual void %s(%s::UpdateIdEnum id);" % (err, ns), "    void errorAll();",
          "    // Marks the attribute valid and sends its stored value to its listeners",
          "    // (after the implementation changed it in place).",
          "    void notifyAttribute(%s::UpdateIdEnum id);" % ns,
          "    virtual void firstNotifcationSet(%s::UpdateIdEnum const& id);" % ns,
          "    virtual void firstNotificationSet(%s::UpdateIdEnum const& id);" % ns,
          "    virtual void lastNotifcationCleared(%s::UpdateIdEnum const& id);" % ns,
          "    virtual void lastNotificationCleared(%s::UpdateIdEnum const& id);" % ns, "",
          "    static CZyVersion const sVersion;", "", "protected:",
          "    void sendNotification(%s::UpdateIdEnum id);" % ns,
          "    void fillNotification(%s& event, %s::UpdateIdEnum id);" % (re_, ns),
          "    void sendBusyResponse(Listener const& listener);",
          "    bool canExecuteRequest(Listener& listener, %s::UpdateIdEnum responseId, int sequence);" % ns,
          "    %s* createDataInvalidEvent(Listener const& listener);" % re_,
          "    %s* createDataUpdateEvent(Listener const& listener);" % re_, "",
          "    ZyServices::DataStateType mStates[%d];" % nattr]
    h += ["    %s m%s;" % (ty.cxx(parse_type(a["type"]), True), cap(a["name"])) for a in by_id(itf.attributes)]
    h += ["};", ""]
    major, minor, patch = (int(x) for x in itf.version.split("."))
    s = ["CZyVersion const %s::sVersion(%d, %d, %d);" % (c, major, minor, patch), "",
         "%s::%s() : %s(%s::SERVICE_NAME, %d, %s::createInterfaceData(), mStates)%s" %
         (c, c, base, ns, ids, ns, "".join(", m%s()" % cap(a["name"]) for a in by_id(itf.attributes))), "{",
         "    for (ZyServices::DataStateType& state : mStates)", "    {", "        state = ZyServices::DATA_STATE_NO_DATA;",
         "    }"]
    for a in by_id(itf.attributes):
        if "initial" in a:
            # valid from the start; nobody listens yet
            s += ["    m%s = %s;" % (cap(a["name"]), field_default({"type": a["type"], "default": a["initial"]})),
                  "    mStates[%d] = ZyServices::DATA_STATE_VALID;" % (a["id"] - ATTR_BASE)]
    s += ["}", "", "%s::~%s() {}" % (c, c), "",
         "CZyVersion %s::getImplVersion()" % c, "{", "    return CZyVersion(%d, %d, %d);" % iv, "}", "",
         "void %s::processEvent(CZyComponentEvent const& event)" % c, "{",
         "    CZyComponentEvent* const any = const_cast<CZyComponentEvent*>(&event);",
         "    if (event.getTarget() != getComponentAddress())", "    {", "        doCheapAssert(__LINE__, \"%s\");" % c,
         "        return;", "    }", "    C%sRequestEvent const* const typed = runtime_cast<C%sRequestEvent>(any);" % (ns, ns),
         "    if (typed != nullptr)", "    {", "        processEvent(*typed);", "        return;", "    }",
         "    CZyServiceRequestEvent const* const request = runtime_cast<CZyServiceRequestEvent>(any);",
         "    if (request == nullptr)", "    {", "        doCheapAssert(__LINE__, \"%s\");" % c, "        return;", "    }",
         "    processEvent(*request);", "}", "",
         "void %s::processEvent(C%sRequestEvent const& event)" % (c, ns), "{",
         "    Listener listener(static_cast<int>(event.getUpdateId()), 0, event.getSource());",
         "    if (event.getRequestType() != ZyServices::REQUEST)", "    {", "        return;", "    }",
         "    int const sequence = static_cast<int>(event.getRequestSequenceNumber());", "    (void)sequence;",
         "    switch (event.getUpdateId())", "    {"]
    for (name, sname, member, fields), r in zip(req, by_id(itf.requests)):
        call = "%s(%s);" % (handler_name(r), ", ".join("event.mRecord.%s.%s" % (member, f["name"]) for f in fields))
        s.append("    case %s::UPD_ID_%s:" % (ns, name))
        if "register_pair" in r:
            s += ["        prepareRegister(listener, sequence, static_cast<int>(%s::UPD_ID_%s));" % (ns, r["register_pair"]),
                  "        " + call]
        elif r.get("unregister", False):
            s += ["        {", "            RegistryValue const registration = clearAllSessionListener(event.getSource(), sequence);",
                  "            if (registration.mSessionId != -1)", "            {",
                  "                %s(registration.mSessionId);" % handler_name(r), "            }", "        }"]
        elif "response" in r:
            s += ["        if (canExecuteRequest(listener, %s::UPD_ID_%s, sequence))" % (ns, r["response"]), "        {",
                  "            " + call, "        }"]
        else:
            s.append("        " + call)
        s.append("        break;")
    s += ["    default:", "        break;", "    }", "    clearCurrentRequest();", "}", "",
          "void %s::processEvent(CZyServiceRequestEvent const& event)" % c, "{"]
    if itf.register:
        s += ["    setCurrentSession(-1);", "    switch (event.getRequestType())", "    {",
              "    case ZyServices::REQUEST_STOP_ALL_NOTIFY:", "        stopAllNotify(event);", "        return;",
              "    case ZyServices::REQUEST_STOP_ALL_REGISTER_NOTIFY:", "        stopAllRegisterNotify(event);", "        return;",
              "    case ZyServices::REQUEST_REGISTER_NOTIFY:", "    case ZyServices::REQUEST_STOP_REGISTER_NOTIFY:", "    {",
              "        Listener listener(static_cast<int>(event.getUpdateId()), 0, event.getSource());",
              "        int const registerId = static_cast<int>(event.getRequestSequenceNumber());",
              "        int const updateId = static_cast<int>(event.getUpdateId());",
              "        if (event.getRequestType() == ZyServices::REQUEST_REGISTER_NOTIFY)", "        {",
              "            setUpdateIDNotification(listener, registerId, updateId);", "        }", "        else", "        {",
              "            clearUpdateIDNotification(listener, registerId, updateId);", "        }", "        return;", "    }"]
    else:
        s += ["    switch (event.getRequestType())", "    {",
              "    case ZyServices::REQUEST_STOP_ALL_NOTIFY:", "        stopAllNotify(event);", "        return;"]
    s += ["    case ZyServices::REQUEST_STOP_NOTIFY:", "        stopNotify(event);", "        return;",
          "    case ZyServices::REQUEST_NOTIFY:", "        break;", "    default:", "        return;", "    }"]
    if itf.notify_needs_registration:
        s += ["    if (!CZyComponentMux::getInterfaceRegistrationStatus(static_cast<unsigned int>(getComponentAddress().getIndex())))",
              "    {", "        return;", "    }"]
    first_hook, last_hook = (("firstNotificationSet", "lastNotificationCleared") if itf.spelled_hooks else
                             ("firstNotifcationSet", "lastNotifcationCleared"))
    s += ["    int const id = static_cast<int>(event.getUpdateId());", "    Listener listener(id, 0, event.getSource());",
          "    if (findFirstListener(id) < 0)", "    {",
          "        %s(static_cast<%s::UpdateIdEnum>(event.getUpdateId()));" % (first_hook, ns), "    }",
          "    mListeners.insert(listener);", "    %s* answer = nullptr;" % re_,
          "    tZyUInt32 const updateId = event.getUpdateId();",
          "    if (updateId == ZyServices::UPDATE_ID_IMPL_VERSION)", "    {", "        answer = createDataUpdateEvent(listener);",
          "        answer->mRecord.mUpdateId = static_cast<tZyInt32>(updateId);", "        answer->setImplVersion(getImplVersion());",
          "    }"]
    if itf.attributes:
        s += ["    else if (updateId >= ZyServices::ATTRIBUTE_ID_FIRST && updateId - ZyServices::ATTRIBUTE_ID_FIRST < %du)" % len(itf.attributes),
              "    {", "        ZyServices::DataStateType const state = mStates[updateId - ZyServices::ATTRIBUTE_ID_FIRST];",
              "        if (state == ZyServices::DATA_STATE_VALID)", "        {", "            answer = createDataUpdateEvent(listener);",
              "            fillNotification(*answer, static_cast<%s::UpdateIdEnum>(updateId));" % ns, "        }",
              "        else if (state == ZyServices::DATA_STATE_INVALID)", "        {",
              "            answer = createDataInvalidEvent(listener);", "        }", "    }"]
    s += ["    if (answer != nullptr)", "    {",
          "        sendServiceResponseEvent(answer);", "    }", "}", "",
          "void %s::reportLastNotifcationCleared(int updateId)" % c, "{",
          "    %s(static_cast<%s::UpdateIdEnum>(updateId));" % (last_hook, ns), "}", ""]
    if itf.register:
        s += ["void %s::unRegisterAll(RegistryValue const& value)" % c, "{", "    switch (value.mUpdateId)", "    {"]
        for pair in sorted(set(r["register_pair"] for r in itf.requests if "register_pair" in r),
                           key=lambda n: by_name[n]["id"]):
            s += ["    case static_cast<int>(%s::UPD_ID_%s):" % (ns, pair), "        %s(value.mSessionId);" % pair,
                  "        break;"]
        s += ["    default:", "        break;", "    }", "}", ""]
    for a in by_id(itf.attributes):
        A = cap(a["name"])
        k = a["id"] - ATTR_BASE
        s += ["void %s::set%s(%s value)" % (c, A, ty.param(parse_type(a["type"]))), "{"]
        if a.get("compares", itf.setter_compares):
            s += ["    if (mStates[%d] == ZyServices::DATA_STATE_VALID && m%s == value)" % (k, A), "    {", "        return;", "    }"]
        s += ["    m%s = value;" % A, "    sendNotification(%s::UPD_ID_%s);" % (ns, a["name"]), "}", ""]
    if not itf.attributes:
        s += ["void %s::sendNotification(%s::UpdateIdEnum)" % (c, ns), "{", "}", ""]
    else:
        s += ["void %s::sendNotification(%s::UpdateIdEnum id)" % (c, ns), "{",
          "    tZyUInt32 const updateId = id;",
          "    if (updateId < ZyServices::ATTRIBUTE_ID_FIRST || updateId - ZyServices::ATTRIBUTE_ID_FIRST >= %du)" % len(itf.attributes),
          "    {", "        return;", "    }", "    mStates[updateId - ZyServices::ATTRIBUTE_ID_FIRST] = ZyServices::DATA_STATE_VALID;",
          "    int const first = findFirstListener(static_cast<int>(updateId));", "    if (first < 0)", "    {", "        return;", "    }",
          "    %s* const event = createDataUpdateEvent(mListeners[static_cast<std::size_t>(first)]);" % re_,
          "    fillNotification(*event, id);", "    sendDataNotification(first, event);", "}", ""]
    s += ["void %s::notifyAttribute(%s::UpdateIdEnum id)" % (c, ns), "{", "    sendNotification(id);", "}", ""]
    s += ["void %s::fillNotification(%s& event, %s::UpdateIdEnum id)" % (c, re_, ns), "{",
          "    event.mRecord.mUpdateId = static_cast<tZyInt32>(id);",
          "    event.mRecord.mSize = C%sResponse::payloadSize(id);" % ns, "    switch (id)", "    {"]
    for a in by_id(itf.attributes):
        s += ["    case %s::UPD_ID_%s:" % (ns, a["name"]),
              "        event.mRecord.%s.%s = m%s;" % (union_member(cap(a["name"])), a["name"], cap(a["name"])), "        break;"]
    s += ["    default:", "        break;", "    }", "}", ""]
    for name, sname, member, fields in resp[:len(itf.responses)]:
        s += ["void %s::%s(%s)" % (c, name, orvex_args(ty, fields)), "{"]
        if itf.register:
            s += ["    prepareNextAnswer(static_cast<int>(%s::UPD_ID_%s));" % (ns, name)]
        s += ["    int const first = findFirstListener(static_cast<int>(%s::UPD_ID_%s));" % (ns, name), "    if (first < 0)", "    {",
              "        return;", "    }",
              "    %s* const event = new %s(mListeners[static_cast<std::size_t>(first)].mProxy, ZyServices::RESULT_OK," % (re_, re_),
              "                                 %s::UPD_ID_%s);" % (ns, name),
              "    event->mRecord.mUpdateId = static_cast<tZyInt32>(%s::UPD_ID_%s);" % (ns, name),
              "    event->mRecord.mSize = C%sResponse::payloadSize(%s::UPD_ID_%s);" % (ns, ns, name)]
        s += ["    event->mRecord.%s.%s = %s;" % (member, f["name"], f["name"]) for f in fields]
        s += ["    sendResponseNotification(first, event);", "}", ""]
    s += ["void %s::%s(%s::UpdateIdEnum id)" % (c, err, ns), "{"]
    if not itf.responses and not itf.attributes:
        s += ["    (void)id;", "}", "", "void %s::errorAll() {}" % c, ""]
    else:
        s += ["    tZyUInt32 const updateId = id;", "    tZyUInt32 routed = updateId;",
              "    ZyServices::ResultType result = ZyServices::ResultType(0);",
              "    if (updateId < ZyServices::RESPONSE_ID_FIRST)", "    {",
              "        if (updateId >= getInterfaceData().numRequests)", "        {", "            return;", "        }",
              "        result = ZyServices::RESULT_REQUEST_ERROR;", "        routed = getInterfaceData().responseOfRequest[updateId];",
              "        if (routed == ZyServices::ATTRIBUTE_ID_FIRST)", "        {", "            routed = updateId;", "        }", "    }",
              "    else if (updateId < ZyServices::ATTRIBUTE_ID_FIRST)", "    {", "        result = ZyServices::RESULT_INVALID;", "    }"]
        if itf.attributes:
            s += ["    else if (updateId - ZyServices::ATTRIBUTE_ID_FIRST < %du)" % len(itf.attributes), "    {",
                  "        result = ZyServices::RESULT_DATA_INVALID;",
                  "        mStates[updateId - ZyServices::ATTRIBUTE_ID_FIRST] = ZyServices::DATA_STATE_INVALID;", "    }"]
        s += [
              "    int const first = findFirstListener(static_cast<int>(routed));", "    if (first < 0)", "    {", "        return;", "    }",
              "    sendErrorNotification(first, new %s(mListeners[static_cast<std::size_t>(first)].mProxy, result, id));" % re_,
              "}", "", "void %s::errorAll()" % c, "{"]
        s += ["    %s(%s::UPD_ID_%s);" % (err, ns, n) for n in error_all_order(itf)]
        s += ["}", ""]
    # the hook the dispatch calls forwards to the other spelling, the empty default
    for called, other in ((first_hook, "firstNotificationSet" if not itf.spelled_hooks else "firstNotifcationSet"),
                          (last_hook, "lastNotificationCleared" if not itf.spelled_hooks else "lastNotifcationCleared")):
        s += ["void %s::%s(%s::UpdateIdEnum const& id)" % (c, called, ns), "{", "    %s(id);" % other, "}", "",
              "void %s::%s(%s::UpdateIdEnum const&) {}" % (c, other, ns), ""]
    s += [
          "void %s::sendBusyResponse(Listener const& listener)" % c, "{",
          "    %s* const busy = new %s(listener.mProxy, ZyServices::RESULT_REQUEST_BUSY," % (re_, re_),
          "                                static_cast<%s::UpdateIdEnum>(listener.mUpdateId));" % ns,
          "    busy->setResponseSequenceNumber(static_cast<tZyUInt32>(listener.mSequence));", "    sendServiceResponseEvent(busy);", "}", "",
          "bool %s::canExecuteRequest(Listener& listener, %s::UpdateIdEnum responseId, int sequence)" % (c, ns), "{",
          "    if (isBusy(static_cast<int>(responseId)))", "    {", "        listener.mSequence = sequence;",
          "        sendBusyResponse(listener);", "        return false;", "    }",
          "    prepareRequest(listener, sequence, static_cast<int>(responseId));", "    return true;", "}", ""]
    for fn, res in (("createDataInvalidEvent", "RESULT_DATA_INVALID"), ("createDataUpdateEvent", "RESULT_DATA_OK")):
        s += ["%s* %s::%s(Listener const& listener)" % (re_, c, fn), "{",
              "    return new %s(listener.mProxy, ZyServices::%s, static_cast<%s::UpdateIdEnum>(listener.mUpdateId));" % (re_, res, ns),
              "}", ""]
    return h, s


def emit_orvex_client(itf, ty):
    ns, c, p = itf.name, "C%sClientBase" % itf.name, "C%sProxy" % itf.name
    ne, ic = "C%sNotificationEvent" % ns, "I%sNotificationConsumer" % ns
    groups = getter_groups(itf, ty)
    # the requests with a failure handler; with failed_handlers every one,
    # in declaration order
    with_resp = (list(itf.requests) if itf.failed_handlers else [r for r in by_id(itf.requests) if "response" in r])
    h = ["class %s : public %s, public IZyProxyConnectListener, public CZyClientBase" % (c, ic), "{", "public:",
         "    explicit %s(char const* role);" % c, "    %s(char const* role, bool noProxy);" % c, "    ~%s() override;" % c, "",
         ("    void notifyOn(%s::UpdateIdEnum id, bool on, int registerId = 0);" % ns if itf.register else
          "    void notifyOn(%s::UpdateIdEnum id, bool on);" % ns), "    void clearAllNotifications();",
         "    void processEvent(%s const& delivery) override;" % ne]
    for a in by_id(itf.attributes):
        h.append("    virtual void on%sUpdate(%s const& value, ZyServices::DataStateType const& state);" %
                 (cap(a["name"]), ty.cxx(parse_type(a["type"]), True)))
    for r in with_resp:
        h.append("    virtual void %sFailed(ZyServices::ResultType result);" % r["name"])
    for r in by_id(itf.responses):
        h.append("    virtual void %s(%s);" % (r["name"], orvex_args(ty, r.get("args", []))))
    h.append("    virtual void responseInvalid(%s::UpdateIdEnum id);" % ns)
    if itf.client_connect == "empty":
        h += ["    void componentConnected(CZyProxyBase& proxy) override;",
              "    void componentDisconnected(CZyProxyBase& proxy) override;"]
    h += ["", "    %s* getProxy() const { return mpProxy; }" % p, "    int getLastSequenceNumber() const { return mLastSequence; }",
          "", "protected:", "    %s* mpProxy;" % p, "    int mLastSequence;", "};", ""]
    s = ["%s::%s(char const* role) : mpProxy(%s::createProxy(role, *this)), mLastSequence(0) {}" % (c, c, p), "",
         "%s::%s(char const*, bool) : mpProxy(nullptr), mLastSequence(0) {}" % (c, c), "",
         "%s::~%s()" % (c, c), "{", "    if (mpProxy != nullptr)", "    {", "        mpProxy->clearAllNotifications(*this);",
         "        mpProxy->freeProxy(*this);", "        mpProxy = nullptr;", "    }", "}", "",
         "void %s::notifyOn(%s::UpdateIdEnum id, bool on%s)" % (c, ns, ", int registerId" if itf.register else ""),
         "{", "    if (mpProxy == nullptr)", "    {", "        return;", "    }",
         "    if (on)", "    {", "        mpProxy->setNotification(id, *this%s);" % (", registerId" if itf.register else ""),
         "    }", "    else", "    {",
         "        mpProxy->clearNotification(id, *this%s);" % (", registerId" if itf.register else ""), "    }", "}", "",
         "void %s::clearAllNotifications()" % c, "{", "    if (mpProxy != nullptr)", "    {",
         "        mpProxy->clearAllNotifications(*this);", "    }", "}", ""]
    handled = set(r["name"] for r in with_resp)
    if with_resp:
        s += ["namespace", "{", "typedef void (%s::*tFailedHandler)(ZyServices::ResultType);" % c,
              "// By request id; requests without a response have none.",
              "tFailedHandler const sFailedHandlers[] = {%s};" % ", ".join(
                  "&%s::%sFailed" % (c, r["name"]) if r["name"] in handled else "nullptr" for r in by_id(itf.requests)),
              "} // namespace", ""]
    s += ["void %s::processEvent(%s const& delivery)" % (c, ne), "{",
          "    %s const& n = delivery.mNotification;" % ("C%sNotification" % ns), "    mLastSequence = n.mSequence;",
          "    tZyUInt32 const id = n.mUpdateId;", "    (void)id;", "    switch (n.mResult)", "    {",
          "    case ZyServices::RESULT_OK:", "        switch (id)", "        {"]
    for r in by_id(itf.responses):
        vals = ", ".join("mpProxy->get%s()" % cap(f["name"]) for f in r.get("args", []))
        s += ["        case %s::UPD_ID_%s:" % (ns, r["name"]), "            %s(%s);" % (r["name"], vals), "            break;"]
    s += ["        default:", "            break;", "        }", "        break;", "    case ZyServices::RESULT_INVALID:",
          "        responseInvalid(static_cast<%s::UpdateIdEnum>(id));" % ns, "        break;",
          "    case ZyServices::RESULT_DATA_OK:", "    case ZyServices::RESULT_DATA_INVALID:", "        switch (id)", "        {"]
    for a in by_id(itf.attributes):
        s += ["        case %s::UPD_ID_%s:" % (ns, a["name"]),
              "            on%sUpdate(mpProxy->get%s(), mpProxy->CZyProxyBase::getState(id));" % (cap(a["name"]), cap(a["name"])),
              "            break;"]
    s += ["        default:", "            break;", "        }", "        break;", "    case ZyServices::RESULT_REQUEST_ERROR:",
          "    case ZyServices::RESULT_REQUEST_BUSY:"]
    if with_resp:
        s += ["        // ids beyond the table are ignored",
              "        if (id < sizeof sFailedHandlers / sizeof sFailedHandlers[0] && sFailedHandlers[id] != nullptr)",
              "        {", "            (this->*sFailedHandlers[id])(n.mResult);", "        }"]
    s += ["        break;", "    default:", "        break;", "    }", "}", ""]
    for a in by_id(itf.attributes):
        s += ["void %s::on%sUpdate(%s const&, ZyServices::DataStateType const&)" % (c, cap(a["name"]), ty.cxx(parse_type(a["type"]), True)),
              "{", "    onUpdateNotImplemented(\"%s\", %s::UPD_ID_%s);" % (c, ns, a["name"]), "}", ""]
    for r in with_resp:
        s += ["void %s::%sFailed(ZyServices::ResultType)" % (c, r["name"]), "{",
              "    requestFailedNotImplemented(\"%s\", %s::UPD_ID_%s);" % (c, ns, r["name"]), "}", ""]
    for r in by_id(itf.responses):
        s += ["void %s::%s(%s)" % (c, r["name"], ", ".join(ty.param(parse_type(f["type"])) for f in r.get("args", []))), "{",
              "    responseNotImplemented(\"%s\", %s::UPD_ID_%s);" % (c, ns, r["name"]), "}", ""]
    s += ["void %s::responseInvalid(%s::UpdateIdEnum id)" % (c, ns), "{", "    responseInvalidNotImplemented(\"%s\", id);" % c, "}", ""]
    if itf.client_connect == "empty":
        s += ["void %s::componentConnected(CZyProxyBase&) {}" % c, "void %s::componentDisconnected(CZyProxyBase&) {}" % c, ""]
    # the dummy implementation
    d = "C%sDummyImpl" % ns
    dv = tuple(int(x) for x in itf.dummy_impl_version.split("."))
    dh = ["class %s : public C%sStub" % (d, ns), "{", "public:", "    CZyVersion getImplVersion() override;"]
    dh += ["    void %s(%s) override;" % (handler_name(r), handler_args(ty, r)) for r in by_id(itf.requests)]
    dh += ["};", ""]
    ds = ["CZyVersion %s::getImplVersion()" % d, "{", "    return CZyVersion(%d, %d, %d);" % dv, "}", ""]
    ds += ["void %s::%s(%s) {}" % (d, handler_name(r), handler_args(ty, r, named=False)) for r in by_id(itf.requests)]
    return h, s, dh, ds


# The thread-safe variants: the same classes on the Ts bases, named ...Ts.
def ts_variant(itf, lines):
    ns = itf.name
    names = [("C%sProxy" % ns, "C%sProxyTs" % ns), ("C%sStub" % ns, "C%sStubTs" % ns),
             ("C%sClientBase" % ns, "C%sClientBaseTs" % ns), ("C%sNotification" % ns, "C%sNotificationTs" % ns),
             ("I%sNotificationConsumer" % ns, "I%sNotificationTsConsumer" % ns)]
    calls = [("public CZyProxyBase", "public CZyProxyBaseTs"), ("public CZyStubBase", "public CZyStubBaseTs"),
             (": CZyProxyBase(role", ": CZyProxyBaseTs(role"), (": CZyStubBase(", ": CZyStubBaseTs("),
             ("static CZyProxyBase* create(", "static CZyProxyBaseTs* create("),
             ("CZyProxyBase* %sTs::create(" % ("C%sProxy" % ns), "CZyProxyBaseTs* %sTs::create(" % ("C%sProxy" % ns)),
             ("findOrCreateProxy(", "findOrCreateProxyTs("), ("CZyProxyBase::setNotification(", "setNotificationTs("),
             ("CZyProxyBase::clearNotification(", "clearNotificationTs("),
             ("CZyProxyBase::clearAllNotifications(", "clearAllNotificationsTs("),
             ("    addListener(%s::" % ns, "    addListenerTs(%s::" % ns), ("    notifyListeners(", "    notifyListenersTs("),
             ("isBusy(", "isBusyTs("), ("    prepareRequest(", "    prepareRequestTs("),
             ("= findFirstListener(", "= findFirstListenerTs("), ("(findFirstListener(", "(findFirstListenerTs("),
             ("sendDataNotification(first", "sendDataNotificationTs(first"),
             ("sendResponseNotification(first", "sendResponseNotificationTs(first"),
             ("sendErrorNotification(first", "sendErrorNotificationTs(first"),
             ("stopNotify(event)", "stopNotifyTs(event)"), ("stopAllNotify(event)", "stopAllNotifyTs(event)"),
             ("    mListeners.insert(listener);",
              "    {\n        TZyAutoLock<CZyMutex> const lock(getMutex());\n        mListeners.insert(listener);\n    }"),
             # every notification gets its own event
             ("    if (mEmbeddedInUse)\n", "    if (true)\n"),
             ("tFailedHandler", "tFailedHandlerTs"), ("sFailedHandlers", "sFailedHandlersTs")]
    text = "\n".join(lines)
    for a, b in names:
        text = re.sub(r"\b%s(?=[A-Za-z]*\b)" % a, b, text)
    for a, b in calls:
        text = text.replace(a, b)
    return text.split("\n")


def generate_orvex(itf, outdir):
    """Writes the orvex shape's headers and its one source; the names written."""
    ty = Types(itf)
    d = os.path.join(outdir, "interfaces")
    os.makedirs(d, exist_ok=True)
    files = {}
    src_inc = ["interfaces/%s.hpp" % itf.name, "cstddef", "cstring"] + overflow_includes(itf)
    body = source_helpers(itf)
    if not itf.has_operations():
        # types only: the interface data alone
        eh, es = emit_interface_data(itf)
        files["%sEvents.hpp" % itf.name] = header(itf, "%sEvents.hpp" % itf.name,
                                                  ["interfaces/%s.hpp" % itf.name, "model/ZyServices.hpp"], eh)
        src_inc.append("interfaces/%sEvents.hpp" % itf.name)
        body += es
    if itf.has_operations():
        eh, es = emit_orvex_events(itf, ty)
        files["%sEvents.hpp" % itf.name] = header(itf, "%sEvents.hpp" % itf.name,
                                                  ["interfaces/%s.hpp" % itf.name, "model/ZyServiceEvents.hpp",
                                                   "model/ZyServices.hpp"], eh)
        src_inc += ["interfaces/%sEvents.hpp" % itf.name, "corekit/ZyAssert.hpp"]
        body += ["// --- events", ""] + es
        ev = "interfaces/%sEvents.hpp" % itf.name
        pbase = "model/ZyRegisterProxyBase.hpp" if itf.register else "model/ZyProxyBase.hpp"
        sbase = "model/ZyRegisterStubBase.hpp" if itf.register else "model/ZyStubBase.hpp"
        ph, ps = emit_orvex_proxy(itf, ty)
        sh, ss = emit_orvex_stub(itf, ty)
        ch, cs, dh, ds = emit_orvex_client(itf, ty)
        classes = [("Proxy", [ev, pbase, "runtime/ZyEvent.hpp", "runtime/ZyEventConsumer.hpp", "vector"], ph),
                   ("Stub", [ev, sbase], sh),
                   ("ClientBase", ["interfaces/%sProxy.hpp" % itf.name, "model/ZyComponent.hpp"], ch),
                   ("DummyImpl", ["interfaces/%sStub.hpp" % itf.name], dh)]
        # the register bases have no thread-safe forms
        if itf.ts and not itf.register:
            classes += [("ProxyTs", [ev, "model/ZyProxyBaseTs.hpp", "runtime/ZyEvent.hpp",
                                     "runtime/ZyEventConsumer.hpp", "vector"], ts_variant(itf, ph)),
                        ("StubTs", [ev, "model/ZyStubBase.hpp"], ts_variant(itf, sh)),
                        ("ClientBaseTs", ["interfaces/%sProxyTs.hpp" % itf.name, "model/ZyComponent.hpp"],
                         ts_variant(itf, ch))]
            body += ["// --- thread-safe variants", ""] + ts_variant(itf, ps + ss + cs)
            src_inc.append("corekit/ZyAutoLock.hpp")
        for cls, inc, text in classes:
            fname = "%s%s.hpp" % (itf.name, cls)
            files[fname] = header(itf, fname, inc, "\n".join(h for h in text))
            src_inc.append("interfaces/" + fname)
        src_inc += ["model/ZyComponentMux.hpp", "model/ZyProxyMux.hpp", "model/ZyServicesTrace.hpp",
                    "runtime/ZyDispatcher.hpp"]
        body += ["// --- proxy", ""] + ps + ["// --- stub", ""] + ss + ["// --- client base and dummy", ""] + cs + ds
    files["%s_orvex.cpp" % itf.name] = tmpl("source.cpp.in", source=itf.source,
                                             includes="\n".join("#include <%s>" % i for i in src_inc),
                                             body="\n".join(body))
    if itf.dsi_forms or itf.dsi_types:
        # A separate source: built where the framework's wire streams are.
        dh, ds = emit_orvex_dsi(itf, ty)
        fname = "%sDSIForms.hpp" % itf.name
        files[fname] = header(itf, fname, ["interfaces/%s.hpp" % itf.name] +
                              ["interfaces/%sDSIForms.hpp" % i.name for i in itf.imported if i.dsi_forms or i.dsi_types], "\n".join(dh))
        inc = ["interfaces/" + fname, "transport/ZyDSIIStream.hpp", "transport/ZyDSIOStream.hpp"] + overflow_includes(itf)
        if itf.has_operations() and itf.dsi_forms:
            inc += ["interfaces/%sEvents.hpp" % itf.name, "model/ZyComponentRegistry.hpp"]
        files["%s_orvex_dsi.cpp" % itf.name] = tmpl("source.cpp.in", source=itf.source,
                                                 includes="\n".join("#include <%s>" % i for i in inc),
                                                 body="\n".join(ds))
    write_files(d, files)
    return sorted(files)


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
