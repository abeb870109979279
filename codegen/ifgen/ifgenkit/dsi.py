"""The class-library shape: namespace header and source, proxy, stub and
client base.
"""

import os
from descfile import Refused, write_files

from .model import SCALARS, Type, cap, parse_type
from .types import FW_HELPERS, FwTypes, Types, align_spec, by_id, fw_read_body, fw_write_body, header, tag_cxx, tmpl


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


def read_and_call_case(ns, ty, e):
    """The case of a received request or response: its arguments read, then
    the call with them when the stream read them whole."""
    args = e.get("args", [])
    s = ["    case %s::UPD_ID_%s:" % (ns, e["name"]), "    {"]
    for a in args:
        t = parse_type(a["type"])
        s.append("        %s %s = %s();" % (ty.cxx(t, True), a["name"], ty.cxx(t, True)))
    for a in args:
        s += ty.read(parse_type(a["type"]), a["name"], 8)
    return s + ["        if (stream.getError() == 0)", "        {", "            %s(%s);" % (e["name"], args_names(args)),
                "        }", "        break;", "    }"]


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
    # An error answer on a response's id (a server of the class library
    # answers so a request it neither answered nor deferred): the request
    # failed; it is never read as the response. With several requests
    # behind the response it cannot tell which, and only drops it.
    answering = {}
    for q in by_id(itf.requests):
        if "response" in q:
            answering.setdefault(q["response"], []).append(q["name"])
    for r in by_id(itf.responses):
        case = read_and_call_case(ns, ty, r)
        mapped = answering.get(r["name"], [])
        guard = ["        if (type == DSI::RESULT_REQUEST_BUSY || type == DSI::RESULT_REQUEST_ERROR)", "        {"]
        if len(mapped) == 1:
            guard.append("            %sFailed(type);" % mapped[0])
        s += case[:2] + guard + ["            break;", "        }"] + case[2:]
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
        s += read_and_call_case(ns, ty, r)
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
