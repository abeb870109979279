"""The C++ of the description's types, in the service-interface form and in
the framework's form, and the file frame every generated file shares.
"""

import os
import re
from string import Template

from .model import FW_SIZES, SCALARS, Type, cap, parse_type

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "templates")


def by_id(items):
    return sorted(items, key=lambda e: e["id"])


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


def tag_cxx(ty, e):
    tt = e.get("tag", "u32")
    return SCALARS[tt][0] if tt in SCALARS else ty.cxx(Type("named", tt))


def align_spec(f):
    """The C++ alignment of a field that states one."""
    return "alignas(%d) " % f["align"] if "align" in f else ""
