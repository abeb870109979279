"""The description of an interface: its types, requests, responses and
attributes, read from TOML and checked before anything is generated.
"""

import os
import re

from descfile import CXX_KEYWORDS, IDENT, Refused, read_toml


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


def cap(name):
    return name[:1].upper() + name[1:]


FW_SIZES = {"u8": 1, "u16": 2, "u32": 4, "u64": 8, "i8": 1, "i16": 2, "i32": 4, "i64": 8, "bool": 1,
            "float": 4, "double": 8, "string": 4, "buffer": 4}
FIXED = ("u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "bool", "float", "double")
# Values that a request or response may carry alone as a 32-bit word.
WORD_TYPES = ("u8", "u16", "i8", "i16", "bool")
