"""The framework shape: events, service-interface glue, proxy, stub and
client, with their thread-safe variants.
"""

import os
import re
from descfile import Refused, write_files

from .model import ATTR_BASE, FW_SIZES, SCALARS, cap, parse_type
from .types import FwTypes, Types, align_spec, by_id, header, tmpl
from .dsi import field_default, overflow_includes, read_body, source_helpers, type_list, write_body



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
