#!/usr/bin/env python3
"""someipgen: the C++ of a SOME/IP interface description.

    someipgen.py generate --out DIR DESC.toml
    someipgen.py check DESC.toml...

From interfaces/someip/<If>.toml it writes DIR/someip_interfaces/<If>.hpp
(the payload types with their serializers, the generated server base and
client base), <If>Server.cpp and <If>Client.cpp. A broken description is
refused with its file and line and the generator exits with 1, so the build
stops there."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from descfile import Refused, is_identifier, read_toml, write_files  # noqa: E402

NUMBERS = {
    "BOOL": "bool",
    "UINT8": "uint8_t",
    "UINT16": "uint16_t",
    "UINT32": "uint32_t",
    "UINT64": "uint64_t",
    "INT8": "int8_t",
    "INT16": "int16_t",
    "INT32": "int32_t",
    "INT64": "int64_t",
    "FLOAT32": "float",
    "FLOAT64": "double",
}
WIDTHS = {8: "uint8_t", 16: "uint16_t", 32: "uint32_t"}
ARRAY = re.compile(r"^(.+)\[(\d*)\](?::(\d+))?$")
STRING = re.compile(r"^(UTF8|UTF16)(?:\((\d+)\))?$")
KINDS = ("rr", "ff")
PATHS = ("udp", "tcp", "multicast")
SUBSCRIBE = {"tcp+udp": ("true", "true"), "udp": ("false", "true"), "none": ("false", "false")}


def raise_first(name):
    return name[:1].upper() + name[1:]


class Lines:
    """Where the entries of a description stand, for messages that name a line."""

    def __init__(self, path):
        self.name = os.path.basename(path)
        with open(path, encoding="utf-8") as f:
            self.text = f.read().split("\n")
        self.heads = {}
        for n, line in enumerate(self.text, 1):
            m = re.match(r"^\s*\[\[\s*([A-Za-z_]+)\s*\]\]", line)
            if m:
                self.heads.setdefault(m.group(1), []).append(n)

    def _span(self, kind, index):
        starts = self.heads.get(kind, [])
        if index >= len(starts):
            return 1, len(self.text)
        start = starts[index]
        later = [n for ns in self.heads.values() for n in ns if n > start]
        return start, (min(later) - 1 if later else len(self.text))

    def line(self, kind, index, key=None, word=None):
        """The line of entry index of kind: of its key, or of a quoted word in it."""
        start, end = self._span(kind, index)
        for n in range(start, end + 1):
            t = self.text[n - 1]
            if word is not None and '"%s"' % word in t:
                return n
            if word is None and key is not None and re.match(r"^\s*%s\s*=" % re.escape(key), t):
                return n
        return start

    def top(self, key):
        for n, t in enumerate(self.text, 1):
            if re.match(r"^\s*%s\s*=" % re.escape(key), t):
                return n
        return 1

    def refuse(self, line, what):
        raise Refused("%s:%d: %s" % (self.name, line, what))


class Model:
    def __init__(self, path):
        self.lines = Lines(path)
        self.desc = read_toml(path)
        d = self.desc
        L = self.lines
        for key in ("name", "classes", "namespace", "service_id", "major", "minor"):
            if key not in d:
                L.refuse(1, "%s: is missing" % key)
        for key in ("name", "classes", "namespace"):
            if not is_identifier(d[key]):
                L.refuse(L.top(key), "%s: '%s' is no C++ identifier" % (key, d[key]))
        self.name = d["name"]
        self.cls = d["classes"]
        self.ns = d["namespace"]
        self.service = self.number(d["service_id"], 0xFFFE, L.top("service_id"), "service_id")
        self.major = self.number(d["major"], 0xFF, L.top("major"), "major")
        self.minor = self.number(d["minor"], 0xFFFFFFFF, L.top("minor"), "minor")
        self.types = {}  # name -> (kind, entry, index)
        self.order = []
        for kind in ("struct", "enum", "union"):
            for i, e in enumerate(d.get(kind, [])):
                n = e.get("name")
                if not is_identifier(n):
                    L.refuse(L.line(kind, i, "name"), "%s: '%s' is no C++ identifier" % (kind, n))
                if n in self.types or n in NUMBERS or STRING.match(n or ""):
                    L.refuse(L.line(kind, i, "name"), "%s %s: the type is defined twice" % (kind, n))
                self.types[n] = (kind, e, i)
        self.read_types()
        self.read_methods()
        self.read_events()
        self.read_groups()

    def number(self, v, top, line, what):
        if not isinstance(v, int) or isinstance(v, bool) or v < 0 or v > top:
            self.lines.refuse(line, "%s: %r is no number of 0 to %d" % (what, v, top))
        return v

    # ---- types ------------------------------------------------------------

    def check_type(self, t, kind, index):
        """The type string t, refused at its line when it names nothing."""
        entries = self.desc.get(kind, [])
        if index < len(entries) and entries[index].get("name"):
            what = "%s %s" % (kind, entries[index]["name"])
        else:
            what = kind
        if not isinstance(t, str):
            self.lines.refuse(self.lines.line(kind, index), "%s: type %r is no text" % (what, t))
        inner = t
        while True:
            m = ARRAY.match(inner)
            if not m:
                break
            if m.group(3) is not None and (m.group(2) or int(m.group(3)) not in WIDTHS):
                self.lines.refuse(self.lines.line(kind, index, word=t),
                                  "%s: array '%s' has a length field of %s bits, not 8, 16 or 32"
                                  % (what, t, m.group(3)))
            if m.group(2) and int(m.group(2)) == 0:
                self.lines.refuse(self.lines.line(kind, index, word=t), "%s: fixed array '%s' of no element"
                                  % (what, t))
            inner = m.group(1)
        s = STRING.match(inner)
        if s and s.group(2) is not None:
            # Room for the mark and a terminator, 4 bytes in both encodings.
            if int(s.group(2)) < 4:
                self.lines.refuse(self.lines.line(kind, index, word=t), "%s: fixed string '%s' is shorter than "
                                  "its mark and terminator" % (what, t))
        if inner not in NUMBERS and not s and inner not in self.types:
            self.lines.refuse(self.lines.line(kind, index, word=t), "%s: unknown type '%s'" % (what, inner))
        return t

    def composites_of(self, t):
        inner = t
        while ARRAY.match(inner):
            inner = ARRAY.match(inner).group(1)
        return [inner] if inner in self.types else []

    def read_types(self):
        d = self.desc
        L = self.lines
        deps = {}
        for i, e in enumerate(d.get("struct", [])):
            members = e.get("members", [])
            if not members:
                L.refuse(L.line("struct", i), "struct %s: has no members" % e["name"])
            seen = set()
            for m in members:
                if not is_identifier(m.get("name")) or m["name"] in seen:
                    L.refuse(L.line("struct", i, word=m.get("name")),
                             "struct %s: member name %r is no free C++ identifier" % (e["name"], m.get("name")))
                seen.add(m["name"])
                self.check_type(m.get("type"), "struct", i)
            deps[e["name"]] = [c for m in members for c in self.composites_of(m["type"])]
        for i, e in enumerate(d.get("enum", [])):
            vals = e.get("values", [])
            if not vals or any(not isinstance(v, int) or isinstance(v, bool) or v < 0 or v > 255 for v in vals):
                L.refuse(L.line("enum", i, "values"), "enum %s: values must be numbers of 0 to 255" % e["name"])
            if len(set(vals)) != len(vals):
                L.refuse(L.line("enum", i, "values"), "enum %s: a value is listed twice" % e["name"])
            deps[e["name"]] = []
        for i, e in enumerate(d.get("union", [])):
            w = e.get("width")
            if w not in WIDTHS:
                L.refuse(L.line("union", i, "width"),
                         "union %s: length and type fields of %r bits, not 8, 16 or 32" % (e["name"], w))
            alts = e.get("alternatives", [])
            if not alts:
                L.refuse(L.line("union", i), "union %s: has no alternatives" % e["name"])
            for a in alts:
                self.check_type(a, "union", i)
            deps[e["name"]] = [c for a in alts for c in self.composites_of(a)]
        # Definitions before their users; a cycle has no value type.
        state = {}

        def visit(n, trail):
            if state.get(n) == 2:
                return
            if state.get(n) == 1:
                kind, _, i = self.types[n]
                L.refuse(L.line(kind, i, "name"), "%s %s: contains itself" % (kind, n))
            state[n] = 1
            for c in deps[n]:
                visit(c, trail + [n])
            state[n] = 2
            self.order.append(n)

        for n in self.types:
            visit(n, [])

    def cpp(self, t):
        m = ARRAY.match(t)
        if m:
            return "std::vector<%s>" % self.cpp(m.group(1))
        if STRING.match(t):
            return "std::string"
        if t in NUMBERS:
            return NUMBERS[t]
        return t

    def initial(self, t, prefix=""):
        """The initialiser of a value: an enumeration starts at its first valid value."""
        if t in self.types and self.types[t][0] == "enum":
            return " = %s%s_%d" % (prefix, t, self.types[t][1]["values"][0])
        return "{}"

    def ser(self, t):
        m = ARRAY.match(t)
        if m:
            if m.group(2):
                return "SomeIP::TFixedLengthArraySerializer<%s, %su>" % (self.ser(m.group(1)), m.group(2))
            width = int(m.group(3) or 32)
            return "SomeIP::TVariableLengthArraySerializer<%s, Num<%s>, 0u, 0xFFFFFFFFu>" % (
                self.ser(m.group(1)), WIDTHS[width])
        s = STRING.match(t)
        if s:
            enc = "SomeIP::E" + s.group(1)
            if s.group(2):
                return "SomeIP::TStringSerializer<%s, %su>" % (enc, s.group(2))
            return "SomeIP::TVariableLengthStringSerializer<%s, Num<uint32_t>>" % enc
        if t in NUMBERS:
            return "Num<%s>" % NUMBERS[t]
        return t + "Ser"

    # ---- methods, fields, events, groups ----------------------------------

    def params(self, entry, key, kind, index):
        out = []
        seen = set()
        for p in entry.get(key, []):
            n = p.get("name")
            if not is_identifier(n) or n in seen or n in ("session", "msg", "value_", "os", "is", "m"):
                self.lines.refuse(self.lines.line(kind, index, word=n),
                                  "%s %s: parameter name %r is no free C++ identifier" % (kind, entry.get("name"), n))
            seen.add(n)
            self.check_type(p.get("type"), kind, index)
            out.append((n, p["type"]))
        return out

    def read_methods(self):
        L = self.lines
        self.methods = []
        self.ids = {}
        names = set()
        for i, e in enumerate(self.desc.get("method", [])):
            n = e.get("name")
            if not is_identifier(n) or n in names:
                L.refuse(L.line("method", i, "name"), "method: name %r is no free C++ identifier" % n)
            names.add(n)
            mid = self.number(e.get("id"), 0x7FFF, L.line("method", i, "id"), "method %s: id" % n)
            if mid == 0:
                L.refuse(L.line("method", i, "id"), "method %s: id 0 is no method" % n)
            if mid in self.ids:
                L.refuse(L.line("method", i, "id"), "method %s: duplicate method id %d (%s)" % (n, mid, self.ids[mid]))
            self.ids[mid] = n
            kind = e.get("kind")
            if kind not in KINDS:
                L.refuse(L.line("method", i, "kind"), "method %s: kind %r is neither rr nor ff" % (n, kind))
            req = self.params(e, "request", "method", i)
            resp = self.params(e, "response", "method", i)
            if kind == "ff" and resp:
                L.refuse(L.line("method", i, "response"), "method %s: a fire-and-forget method has no response" % n)
            m = {
                "id": mid,
                "name": n,
                "kind": kind,
                "request": req,
                "response": resp,
                "operation": e.get("operation", n),
                "answer": e.get("answer", "response" + raise_first(n)),
                "client_response": bool(e.get("client_response", False)),
                "up": raise_first(n),
            }
            for key in ("operation", "answer"):
                if not is_identifier(m[key]):
                    L.refuse(L.line("method", i, key), "method %s: %s %r is no C++ identifier" % (n, key, m[key]))
            self.methods.append(m)
        self.methods.sort(key=lambda m: m["id"])
        self.fields = []
        for i, e in enumerate(self.desc.get("field", [])):
            n = e.get("name")
            if not is_identifier(n):
                L.refuse(L.line("field", i, "name"), "field: name %r is no C++ identifier" % n)
            t = self.check_type(e.get("type"), "field", i)
            f = {"name": n, "type": t, "setter": None}
            for key in ("getter", "setter"):
                if key not in e:
                    if key == "getter":
                        L.refuse(L.line("field", i), "field %s: has no getter" % n)
                    continue
                mid = self.number(e[key], 0x7FFF, L.line("field", i, key), "field %s: %s" % (n, key))
                if mid in self.ids or mid == 0:
                    L.refuse(L.line("field", i, key), "field %s: duplicate method id %d (%s)"
                             % (n, mid, self.ids.get(mid, "none")))
                self.ids[mid] = "%s of %s" % (key, n)
                f[key] = mid
            f["notifier"] = self.number(e.get("notifier"), 0xFFFF, L.line("field", i, "notifier"),
                                        "field %s: notifier" % n)
            f["path"] = e.get("path")
            if f["path"] not in PATHS:
                L.refuse(L.line("field", i, "path"), "field %s: path %r is none of %s" % (n, f["path"], PATHS))
            self.fields.append(f)

    def read_events(self):
        L = self.lines
        self.events = []
        self.notifiers = {}
        for f in self.fields:
            self.notifiers[f["notifier"]] = ("field", f)
        for i, e in enumerate(self.desc.get("event", [])):
            n = e.get("name")
            if not is_identifier(n):
                L.refuse(L.line("event", i, "name"), "event: name %r is no C++ identifier" % n)
            eid = self.number(e.get("id"), 0xFFFF, L.line("event", i, "id"), "event %s: id" % n)
            if eid < 0x8000:
                L.refuse(L.line("event", i, "id"), "event %s: id 0x%04X lacks the top bit" % (n, eid))
            if eid in self.notifiers:
                L.refuse(L.line("event", i, "id"), "event %s: duplicate event id 0x%04X" % (n, eid))
            path = e.get("path")
            if path not in PATHS:
                L.refuse(L.line("event", i, "path"), "event %s: path %r is none of %s" % (n, path, PATHS))
            ev = {"id": eid, "name": n, "payload": self.params(e, "payload", "event", i), "path": path}
            self.notifiers[eid] = ("event", ev)
            self.events.append(ev)
        for f in self.fields:
            if f["notifier"] < 0x8000:
                L.refuse(L.top("notifier"), "field %s: notifier 0x%04X lacks the top bit" % (f["name"], f["notifier"]))

    def read_groups(self):
        L = self.lines
        self.groups = []
        seen = set()
        for i, g in enumerate(self.desc.get("group", [])):
            gid = self.number(g.get("id"), 0xFFFF, L.line("group", i, "id"), "group: id")
            if gid in seen:
                L.refuse(L.line("group", i, "id"), "group %d: defined twice" % gid)
            seen.add(gid)
            evs = g.get("events", [])
            for e in evs:
                if e not in self.notifiers:
                    L.refuse(L.line("group", i, "events"), "group %d: unknown event id %r" % (gid, e))
            if len(set(evs)) != len(evs):
                L.refuse(L.line("group", i, "events"), "group %d: an event is listed twice" % gid)
            sub = g.get("subscribe")
            if sub not in SUBSCRIBE:
                L.refuse(L.line("group", i, "subscribe"), "group %d: subscribe %r is none of %s"
                         % (gid, sub, tuple(SUBSCRIBE)))
            self.groups.append({"id": gid, "events": evs, "subscribe": sub})
        if not self.groups:
            L.refuse(1, "group: the interface has no event group")
        self.valid_events = sorted(self.notifiers)


# ---- code ---------------------------------------------------------------------


def names(params):
    return ", ".join(n for n, _ in params)


def header(model):
    o = []
    w = o.append
    ns = model.ns
    w("// Generated by someipgen from %s.toml; do not edit.\n" % model.name)
    w("#pragma once\n\n")
    for h in ("SomeIPProtocolAdapter", "RecursiveMutex"):
        w("#include <someip/%s.hpp>\n" % h)
    for h in ("TEnumSerializer", "TFixedLengthArraySerializer", "TPODSerializer", "TStringSerializer",
              "TStructSerializer", "TVarSerializer", "TVariableLengthArraySerializer",
              "TVariableLengthStringSerializer"):
        w("#include <someip/serialization/%s.hpp>\n" % h)
    w("\n#include <cstdint>\n#include <list>\n#include <map>\n#include <memory>\n#include <set>\n"
      "#include <string>\n#include <variant>\n#include <vector>\n\nstruct sockaddr_in;\n\n")
    w("namespace %s\n{\n\n" % ns)
    w("template <class T> using Num = SomeIP::TPODSerializer<T, SomeIP::EBigEndian, SomeIP::Alignment<1u>>;\n\n")
    w("const uint16_t kServiceId = 0x%04X;\nconst uint8_t kMajorVersion = %d;\nconst uint32_t kMinorVersion = %d;\n\n"
      % (model.service, model.major, model.minor))
    for n in model.order:
        kind, e, _ = model.types[n]
        if kind == "struct":
            w("struct %s\n{\n" % n)
            for m in e["members"]:
                w("    %s %s%s;\n" % (model.cpp(m["type"]), m["name"], model.initial(m["type"])))
            w("};\n")
            members = ["SomeIP::TStructMember<&%s::%s, %s>" % (n, m["name"], model.ser(m["type"]))
                       for m in e["members"]]
            acc = members[0]
            for m in members[1:]:
                acc = "SomeIP::SerializerTuple<%s, %s>" % (acc, m)
            w("using %sSer = SomeIP::TStructSerializer<%s>;\n\n" % (n, acc))
        elif kind == "enum":
            w("enum %s : uint8_t\n{\n" % n)
            for v in e["values"]:
                w("    %s_%d = %d,\n" % (n, v, v))
            w("};\n")
            w("using %sSer = SomeIP::TEnumSerializer<%s, %s>;\n\n" % (n, n, ", ".join("%s_%d" % (n, v)
                                                                                    for v in e["values"])))
        else:
            w("// Index k holds alternative k; 0 is the empty union.\n")
            w("using %s = std::variant<std::monostate, %s>;\n" % (n, ", ".join(model.cpp(a)
                                                                           for a in e["alternatives"])))
            width = WIDTHS[e["width"]]
            w("using %sSer = SomeIP::TVarSerializer<Num<%s>, Num<%s>, %s>;\n\n"
              % (n, width, width, ", ".join(model.ser(a) for a in e["alternatives"])))
    w("} // namespace %s\n\n" % ns)
    server_header(model, w)
    client_header(model, w)
    return "".join(o)


def server_header(model, w):
    ns = model.ns
    cls = model.cls + "ServerBase"
    w("// The generated server base: decodes each request by its method id, calls\n"
      "// one operation per method, answers, sends events and field notifications\n"
      "// by the paths of their event groups and keeps the subscribers. Everything\n"
      "// runs in the adapter's dispatch thread. Owned by a shared pointer.\n")
    w("class %s : public SomeIP::CServer, public std::enable_shared_from_this<%s>\n{\npublic:\n" % (cls, cls))
    w("    using Subscriber = SomeIP::CSubscriberHandle<SomeIP::CSomeIPProtocolAdapter>;\n\n")
    w("    %s(SomeIP::CSomeIPProtocolAdapter& adapter, uint16_t instanceId);\n" % cls)
    w("    ~%s() override;\n" % cls)
    w("    %s(const %s&) = delete;\n    %s& operator=(const %s&) = delete;\n\n" % (cls, cls, cls, cls))
    w("    void revealService();\n    void hideService();\n\n")
    w("    void handleSubscribeEventGroupRequest(unsigned short subscription, unsigned short eventGroup,\n"
      "                                          const SomeIP::CIPTuple& udp, const SomeIP::CIPTuple& tcp) override;\n"
      "    void handleStopSubscribeEventGroupRequest(unsigned short subscription, unsigned short eventGroup) override;\n"
      "    void handleSubscriptionAckWait(unsigned short subscription, unsigned short eventGroup) override;\n"
      "    void handlePeerDisconnect(std::weak_ptr<SomeIP::sender_receiver_t> sr) override;\n"
      "    void handleRequest(SomeIP::CSomeIPMessage* msg) override;\n\n")
    w("    // The setter hooks: the implementation answers and notifies.\n")
    for f in model.fields:
        if f["setter"] is not None:
            w("    virtual void set%sRequest(%s& value) = 0;\n" % (f["name"], tq(model, f["type"])))
    w("\n    // One operation per method; the session form calls the plain one, whose\n"
      "    // default logs that it is not implemented and answers nothing.\n")
    for m in model.methods:
        args = sig_ns(model, m["request"], False)
        w("    virtual void %s(%s);\n" % (m["operation"], args))
        w("    virtual void %s(SomeIP::CSomeIPSession& session%s);\n" % (m["operation"], lead(args)))
    w("\n    // Answers to the request of the session record: the send's result or -1.\n")
    for m in model.methods:
        if m["kind"] != "rr":
            continue
        args = sig_ns(model, m["response"], True)
        w("    int %s(%s);\n" % (m["answer"], args))
        w("    int %s(SomeIP::CSomeIPSession& session%s);\n" % (m["answer"], lead(args)))
    for f in model.fields:
        w("    int responseGet%sRequest(const %s& value);\n" % (f["name"], tq(model, f["type"])))
        if f["setter"] is not None:
            w("    int responseSet%sRequest(const %s& value);\n" % (f["name"], tq(model, f["type"])))
    w("\n    // Events: the result of the last send, -1 when nothing was sent.\n")
    for e in model.events:
        w("    int sendEvent%s(%s);\n" % (e["name"], sig_ns(model, e["payload"], True)))
    w("    // The current value of a field to all its subscribers.\n"
      "    int sendNotification(uint16_t eventId);\n"
      "    // The current value of a field on one path; destination may be null.\n"
      "    int sendNotificationTo(uint16_t eventId, const std::weak_ptr<SomeIP::sender_receiver_t>& sr,\n"
      "                           sockaddr_in* destination);\n\n")
    w("    const SomeIP::CServiceConfiguration& serviceConfiguration() const { return mServiceConfig; }\n")
    w("    // The subscribers of an event group (none for a group without entries).\n"
      "    size_t subscribers(uint16_t eventGroup) const;\n\n")
    w("    class CRevealRetryHandler;\n\nprotected:\n")
    w("    SomeIP::CSomeIPProtocolAdapter& mAdapter;\n    SomeIP::CSomeIPSession mSession;\n")
    for f in model.fields:
        w("    %s m%s%s;\n" % (tq(model, f["type"]), f["name"], model.initial(f["type"], model.ns + "::")))
    w("    // The session id of the next notification; never 0.\n    uint16_t mNotificationSession = 1;\n")
    w("\nprivate:\n")
    w("    void answerError(SomeIP::CSomeIPMessage* msg, unsigned char returnCode);\n"
      "    void fillAnswer(SomeIP::CSomeIPMessage& m, uint16_t methodId);\n"
      "    void fillNotification(SomeIP::CSomeIPMessage& m, uint16_t eventId);\n"
      "    std::vector<Subscriber*> recipients(uint16_t eventId);\n")
    for m in model.methods:
        if m["request"] and m["id"] not in (1,):
            w("    void handle%sRequest(SomeIP::CSomeIPMessage* msg);\n" % m["up"])
    for f in model.fields:
        w("    void handleGet%s();\n" % f["name"])
        if f["setter"] is not None:
            w("    void handleSet%s(SomeIP::CSomeIPMessage* msg);\n" % f["name"])
    w("\n    std::shared_ptr<CRevealRetryHandler> mRetryHandler;\n"
      "    SomeIP::CServiceConfiguration mServiceConfig;\n"
      "    std::map<uint16_t, std::list<std::shared_ptr<Subscriber>>> mSubscribers;\n};\n\n")


def client_header(model, w):
    cls = model.cls + "ClientBase"
    w("// The generated client base: finds an instance, connects, subscribes its\n"
      "// groups, sends requests and turns answers and notifications into calls.\n"
      "// Owned by a shared pointer; every operation takes the recursive lock.\n")
    w("class %s : public SomeIP::CClient, public std::enable_shared_from_this<%s>\n{\npublic:\n" % (cls, cls))
    w("    enum\n    {\n        CLIENTSTATE_INIT = 0,\n        CLIENTSTATE_RESOLVING = 1,\n"
      "        CLIENTSTATE_CONNECTING = 2,\n        CLIENTSTATE_CONNECTED = 3,\n    };\n\n")
    w("    %s(SomeIP::CSomeIPProtocolAdapter& adapter, uint16_t clientId, uint16_t instanceId);\n" % cls)
    w("    ~%s() override;\n" % cls)
    w("    %s(const %s&) = delete;\n    %s& operator=(const %s&) = delete;\n\n" % (cls, cls, cls, cls))
    w("    void connect();\n    void disconnect();\n    bool isConnected();\n    int state();\n"
      "    void subscribeEventGroup(uint16_t eventGroup);\n    void stopSubscribeEventGroup(uint16_t eventGroup);\n\n")
    w("    // Requests over the UDP connection: the session id used, 0 when nothing was sent.\n")
    for m in model.methods:
        if m["kind"] == "rr":
            w("    int request%s(%s);\n" % (m["up"], sig_ns(model, m["request"], True)))
    for f in model.fields:
        w("    int requestGet%s();\n" % f["name"])
        if f["setter"] is not None:
            w("    int requestSet%s(const %s& value);\n" % (f["name"], tq(model, f["type"])))
    w("\n    virtual void connected() = 0;\n    virtual void connectFailed() = 0;\n"
      "    virtual void disconnected() = 0;\n\n")
    for f in model.fields:
        t = tq(model, f["type"])
        n = f["name"]
        w("    virtual void responseGet%s(uint16_t /*session*/, const %s& value) { responseGet%s(value); }\n" % (n, t, n))
        w("    virtual void responseGet%s(const %s& value) = 0;\n" % (n, t))
        w("    virtual void errorResponseGet%s(uint16_t /*session*/, uint8_t returnCode) { errorResponseGet%s(returnCode); }\n"
          % (n, n))
        w("    virtual void errorResponseGet%s(uint8_t) {}\n" % n)
        if f["setter"] is not None:
            w("    virtual void responseSet%s(uint16_t /*session*/, const %s& value) { responseSet%s(value); }\n"
              % (n, t, n))
            w("    virtual void responseSet%s(const %s& value) = 0;\n" % (n, t))
            w("    virtual void errorResponseSet%s(uint16_t /*session*/, uint8_t returnCode) "
              "{ errorResponseSet%s(returnCode); }\n" % (n, n))
            w("    virtual void errorResponseSet%s(uint8_t) {}\n" % n)
        w("    virtual void on%sChanged(const %s& value) = 0;\n" % (n, t))
    w("\n")
    for m in client_methods(model):
        args = sig_ns(model, m["response"], True)
        w("    virtual void response%s(uint16_t /*session*/%s) { response%s(%s); }\n"
          % (m["up"], lead(args), m["up"], names(m["response"])))
        w("    virtual void response%s(%s) {}\n" % (m["up"], unnamed(model, m["response"])))
        w("    virtual void errorResponse%s(uint16_t /*session*/, uint8_t returnCode) { errorResponse%s(returnCode); }\n"
          % (m["up"], m["up"]))
        w("    virtual void errorResponse%s(uint8_t) {}\n" % m["up"])
    w("\n")
    for e in model.events:
        w("    virtual void onEvent%s(%s) = 0;\n" % (e["name"], sig_ns(model, e["payload"], True)))
    w("\n    void handlePeerDisconnect(std::weak_ptr<SomeIP::sender_receiver_t> sr) override;\n"
      "    int handleServiceResolved(std::vector<std::shared_ptr<SomeIP::CServiceConfiguration>>& configs) override;\n"
      "    void handleServiceStopped(unsigned short serviceId, unsigned short instanceId) override;\n"
      "    void handleClientConnected(unsigned short serviceId, unsigned short instanceId,\n"
      "                               std::weak_ptr<SomeIP::tcp_connector_t> tcp,\n"
      "                               std::weak_ptr<SomeIP::udp_connector_t> udp) override;\n"
      "    void handleClientConnectFailed(unsigned short serviceId, unsigned short instanceId) override;\n"
      "    void handleClientDisconnected(unsigned short serviceId, unsigned short instanceId) override;\n"
      "    void handleSubscriptionAck(unsigned short eventGroupId, unsigned short serviceId,\n"
      "                               unsigned short instanceId) override;\n"
      "    void handleSubscriptionNegativeAck(unsigned short eventGroupId, unsigned short serviceId,\n"
      "                                       unsigned short instanceId) override;\n"
      "    void handleResponse(SomeIP::CSomeIPMessage* msg) override;\n"
      "    void handleErrorResponse(SomeIP::CSomeIPMessage* msg) override;\n"
      "    void handleNotification(SomeIP::CSomeIPMessage* msg) override;\n\n")
    w("    class CClientReconnectTimerHandler;\n\nprotected:\n"
      "    uint16_t clientId() const { return mClientConfig.mClientID; }\n"
      "    // The session id of the next request; never 0.\n    uint16_t mNextSession = 1;\n\nprivate:\n")
    w("    // The next request's session id; never 0.\n    uint16_t nextSession();\n"
      "    // A REQUEST of methodId with the next session id.\n"
      "    void fillRequest(SomeIP::CSomeIPMessage& m, uint16_t methodId);\n"
      "    int send(SomeIP::CSomeIPMessage& m);\n"
      "    void stopReconnect();\n\n")
    w("    SomeIP::CServiceClientConfiguration mClientConfig;\n"
      "    SomeIP::CConnectionConfiguration mConnection;\n    std::set<uint16_t> mSubscribed;\n"
      "    SomeIP::CRecursiveMutex mLock;\n    int mState = CLIENTSTATE_INIT;\n"
      "    std::shared_ptr<CClientReconnectTimerHandler> mReconnect;\n};\n")


def client_methods(model):
    """The methods whose responses the client base takes."""
    return [m for m in model.methods if m["kind"] == "rr" or m["client_response"]]


def tq(model, t):
    """A type named from outside the interface's namespace."""
    c = model.cpp(t)
    for n in sorted(model.types, key=len, reverse=True):
        c = re.sub(r"(?<![\w:])%s(?!\w)" % n, "%s::%s" % (model.ns, n), c)
    return c


def sq(model, t):
    s = model.ser(t)
    s = re.sub(r"(?<![\w:])Num<", "%s::Num<" % model.ns, s)
    for n in sorted(model.types, key=len, reverse=True):
        s = re.sub(r"(?<![\w:])%sSer(?!\w)" % n, "%s::%sSer" % (model.ns, n), s)
    return s


def sig_ns(model, params, const):
    return ", ".join(("const %s& %s" if const else "%s& %s") % (tq(model, t), n) for n, t in params)


def unnamed(model, params):
    return ", ".join("const %s&" % tq(model, t) for _, t in params)


def lead(args):
    return (", " + args) if args else ""


def decode(model, params):
    return " || ".join("%s::deserialize(is, %s) < 0" % (sq(model, t), n) for n, t in params)


def encode(model, params):
    return " || ".join("%s::serialize(os, %s) < 0" % (sq(model, t), n) for n, t in params)



def emit_timer_handler(w, cls, name, comment, ms, call):
    """A one-shot timer of the adapter's dispatcher that calls back its object
    while that exists; deleted with its handler."""
    w("// %s\n" % comment)
    w("class %s::%s : public CHandler\n{\npublic:\n" % (cls, name))
    w("    %s(CDispatcher& d, std::weak_ptr<%s> owner) : mDispatcher(d), mOwner(std::move(owner)) {}\n" % (name, cls))
    w("    ~%s() override { stop(); }\n" % name)
    w("    void start(std::weak_ptr<CHandler> self)\n    {\n        stop();\n"
      "        mTimer = mDispatcher.addTimer(%d, std::move(self), false);\n    }\n" % ms)
    w("    void stop()\n    {\n        if (mTimer != -1)\n            mDispatcher.deleteTimer(mTimer);\n"
      "        mTimer = -1;\n    }\n")
    w("    int exec(int timerId, int) override\n    {\n        if (timerId != mTimer)\n            return 0;\n"
      "        mTimer = -1;\n        if (auto o = mOwner.lock())\n            o->%s();\n"
      "        return 0;\n    }\n\nprivate:\n    CDispatcher& mDispatcher;\n    std::weak_ptr<%s> mOwner;\n"
      "    int mTimer = -1;\n};\n\n" % (call, cls))

def server_source(model):
    cls = model.cls + "ServerBase"
    log = '"%s::' % cls
    o = []
    w = o.append
    w("// Generated by someipgen from %s.toml; do not edit.\n" % model.name)
    w("#include <someip_interfaces/%s.hpp>\n\n#include <someip/Logger.hpp>\n\n#include <netinet/in.h>\n\n"
      % model.name)
    w("using namespace SomeIP;\n\n")
    emit_timer_handler(w, cls, "CRevealRetryHandler", "Offers the service again while the adapter refuses it.", 200,
                       "revealService")
    w("%s::%s(CSomeIPProtocolAdapter& adapter, uint16_t instanceId)\n"
      "    : mAdapter(adapter), mServiceConfig(%s::kServiceId, instanceId, %s::kMajorVersion, %s::kMinorVersion)\n"
      "{\n    mpSession = &mSession;\n}\n\n" % (cls, cls, model.ns, model.ns, model.ns))
    w("%s::~%s()\n{\n    logWarning() << %s~%s: instance: \" << mServiceConfig.mInstanceID << CLogger::_ENDLOG;\n"
      "    hideService();\n    mSubscribers.clear();\n    mRetryHandler.reset();\n    mpSession = nullptr;\n}\n\n"
      % (cls, cls, log, cls))
    w("void %s::revealService()\n{\n" % cls)
    w("    logWarning() << %srevealService: instance: \" << mServiceConfig.mInstanceID << CLogger::_ENDLOG;\n" % log)
    w("    if (!mRetryHandler)\n        mRetryHandler = std::make_shared<CRevealRetryHandler>(mAdapter.mCommEngine, "
      "weak_from_this());\n")
    w("    if (mAdapter.addServer(&mServiceConfig, weak_from_this()) == 0)\n    {\n"
      "        logDebug() << %srevealService: server added, instance id: \" << mServiceConfig.mInstanceID\n"
      "                   << CLogger::_ENDLOG;\n        mRetryHandler->stop();\n    }\n"
      "    else\n        mRetryHandler->start(mRetryHandler);\n}\n\n" % log)
    w("void %s::hideService()\n{\n" % cls)
    w("    logWarning() << %shideService: instance: \" << mServiceConfig.mInstanceID << CLogger::_ENDLOG;\n" % log)
    w("    mSubscribers.clear();\n    mAdapter.removeServer(mServiceConfig.mServiceID, mServiceConfig.mInstanceID);\n}\n\n")
    w("size_t %s::subscribers(uint16_t eventGroup) const\n{\n    auto it = mSubscribers.find(eventGroup);\n"
      "    return it == mSubscribers.end() ? 0 : it->second.size();\n}\n\n" % cls)
    # requests
    w("void %s::handleRequest(CSomeIPMessage* msg)\n{\n" % cls)
    w("    logDebug() << %shandleRequest\" << CLogger::_ENDLOG;\n" % log)
    w("    if (msg->getMsgType() == REQUEST && msg->getInterfaceVersion() != %s::kMajorVersion)\n    {\n"
      "        answerError(msg, RC_WRONG_INTERFACE_VERSION);\n        return;\n    }\n" % model.ns)
    w("    switch (msg->getMethodID())\n    {\n")
    for m in model.methods:
        w("    case %d:\n" % m["id"])
        if m["request"]:
            w("        handle%sRequest(msg);\n" % m["up"])
        else:
            w("        %s(mSession);\n" % m["operation"])
        w("        return;\n")
    for f in model.fields:
        w("    case %d:\n        handleGet%s();\n        return;\n" % (f["getter"], f["name"]))
        if f["setter"] is not None:
            w("    case %d:\n        handleSet%s(msg);\n        return;\n" % (f["setter"], f["name"]))
    w("    default:\n        answerError(msg, RC_UNKNOWN_METHOD);\n    }\n}\n\n")
    w("void %s::answerError(CSomeIPMessage* msg, unsigned char returnCode)\n{\n" % cls)
    w("    CSomeIPMessage m;\n    m.setProtoVersion(msg->getProtoVersion());\n"
      "    m.setInterfaceVersion(msg->getInterfaceVersion());\n    m.setServiceID(msg->getServiceID());\n"
      "    m.setMethodID(msg->getMethodID());\n    m.setClientID(msg->getClientID());\n"
      "    m.setSessionID(msg->getSessionID());\n    m.setMessageType(RESPONSE);\n    m.setReturnCode(returnCode);\n"
      "    m.setDestinationAddress(msg->getSourceAddress());\n    mAdapter.doSendMessage(mSession.mSenderReceiver, m);\n}\n\n")
    w("void %s::fillAnswer(CSomeIPMessage& m, uint16_t methodId)\n{\n" % cls)
    w("    m.setProtoVersion(VERSION);\n    m.setServiceID(%s::kServiceId);\n"
      "    m.setInterfaceVersion(%s::kMajorVersion);\n    m.setMethodID(methodId);\n"
      "    m.setMessageType(RESPONSE);\n    m.setReturnCode(RC_OK);\n    m.setClientID(mSession.mClientID);\n"
      "    m.setSessionID(mSession.mSessionID);\n    m.setDestinationAddress(mSession.mpSourceAddress);\n}\n\n"
      % (model.ns, model.ns))
    w("void %s::fillNotification(CSomeIPMessage& m, uint16_t eventId)\n{\n" % cls)
    w("    m.setProtoVersion(VERSION);\n    m.setServiceID(%s::kServiceId);\n"
      "    m.setInterfaceVersion(%s::kMajorVersion);\n    m.setMethodID(eventId);\n"
      "    m.setMessageType(NOTIFICATION);\n    m.setReturnCode(RC_OK);\n    m.setClientID(0);\n"
      "    m.setSessionID(mNotificationSession);\n    if (++mNotificationSession == 0)\n"
      "        mNotificationSession = 1;\n}\n\n" % (model.ns, model.ns))
    for m in model.methods:
        if not m["request"]:
            continue
        name = "handle%sRequest" % m["up"]
        w("void %s::%s(CSomeIPMessage* msg)\n{\n" % (cls, name))
        w("    logDebug() << %s%s\" << CLogger::_ENDLOG;\n" % (log, name))
        w(locals_ns(model, m["request"], "    "))
        w("    CSomeIPIStream& is = msg->getPayLoadIStream();\n")
        w("    if (%s)\n    {\n" % decode(model, m["request"]))
        if m["kind"] == "rr":
            w("        logError() << %s%s: ERROR Deserialization Failed\" << CLogger::_ENDLOG;\n" % (log, name))
            w("        answerError(msg, RC_MALFORMED_MESSAGE);\n")
        else:
            w("        (void)msg; // a fire-and-forget method never answers\n")
        w("        return;\n    }\n")
        w("    %s(mSession, %s);\n}\n\n" % (m["operation"], names(m["request"])))
    for f in model.fields:
        n = f["name"]
        w("void %s::handleGet%s()\n{\n    logDebug() << %shandleGet%s\" << CLogger::_ENDLOG;\n"
          "    responseGet%sRequest(m%s);\n}\n\n" % (cls, n, log, n, n, n))
        if f["setter"] is not None:
            w("void %s::handleSet%s(CSomeIPMessage* msg)\n{\n    logDebug() << %shandleSet%s\" << CLogger::_ENDLOG;\n"
              % (cls, n, log, n))
            w("    %s value{};\n    CSomeIPIStream& is = msg->getPayLoadIStream();\n" % tq(model, f["type"]))
            w("    if (%s::deserialize(is, value) < 0)\n    {\n" % sq(model, f["type"]))
            w("        logError() << %shandleSet%s: ERROR Deserialization Failed\" << CLogger::_ENDLOG;\n"
              "        answerError(msg, RC_MALFORMED_MESSAGE);\n        return;\n    }\n" % (log, n))
            w("    set%sRequest(value);\n}\n\n" % n)
    # operations
    for m in model.methods:
        args = sig_ns(model, m["request"], False)
        w("void %s::%s(%s)\n{\n" % (cls, m["operation"], unnamed_mut(model, m["request"])))
        w("    logError() << %s%s: ERROR not implemented\" << CLogger::_ENDLOG;\n}\n\n" % (log, m["operation"]))
        w("void %s::%s(CSomeIPSession&%s)\n{\n    %s(%s);\n}\n\n"
          % (cls, m["operation"], lead(args), m["operation"], names(m["request"])))
    # answers
    for m in model.methods:
        if m["kind"] != "rr":
            continue
        args = sig_ns(model, m["response"], True)
        emit_answer(model, w, cls, m["answer"], m["id"], m["response"], args)
        w("int %s::%s(CSomeIPSession&%s)\n{\n    return %s(%s);\n}\n\n"
          % (cls, m["answer"], lead(args), m["answer"], names(m["response"])))
    for f in model.fields:
        t = tq(model, f["type"])
        params = [("value", f["type"])]
        emit_answer(model, w, cls, "responseGet%sRequest" % f["name"], f["getter"], params, "const %s& value" % t)
        if f["setter"] is not None:
            emit_answer(model, w, cls, "responseSet%sRequest" % f["name"], f["setter"], params, "const %s& value" % t)
    # events
    w("std::vector<%s::Subscriber*> %s::recipients(uint16_t eventId)\n{\n    std::vector<Subscriber*> out;\n" % (cls, cls))
    w("    switch (eventId)\n    {\n")
    for eid in model.valid_events:
        groups = [g["id"] for g in model.groups if eid in g["events"]]
        w("    case 0x%04X:\n        for (uint16_t g : {%s})\n" % (eid, ", ".join(str(g) for g in groups) or ""))
        w("        {\n            auto it = mSubscribers.find(g);\n            if (it == mSubscribers.end())\n"
          "                continue;\n            for (auto& s : it->second)\n                out.push_back(s.get());\n"
          "        }\n        break;\n")
    w("    default:\n        break;\n    }\n    return out;\n}\n\n")
    for e in model.events:
        name = "sendEvent%s" % e["name"]
        w("int %s::%s(%s)\n{\n" % (cls, name, sig_ns(model, e["payload"], True)))
        w("    logDebug() << %s%s\" << CLogger::_ENDLOG;\n" % (log, name))
        w("    const std::vector<Subscriber*> to = recipients(0x%04X);\n" % e["id"])
        if e["path"] == "multicast":
            w("    if (mEventSenderReceiver.expired())\n    {\n"
              "        logError() << %s%s ERROR: multicast handler is 0\" << CLogger::_ENDLOG;\n"
              "        return -1;\n    }\n    if (to.empty())\n        return 0;\n" % (log, name))
            w("    CSomeIPMessage m;\n    fillNotification(m, 0x%04X);\n" % e["id"])
            w("    CSomeIPOStream& os = m.getPayLoadOStream();\n    if (%s)\n    {\n" % encode(model, e["payload"]))
            w("        logError() << %s%s: ERROR Serialization Failed\" << CLogger::_ENDLOG;\n"
              "        return -1;\n    }\n    return mAdapter.doSendMessage(mEventSenderReceiver, m);\n}\n\n" % (log, name))
            continue
        w("    int result = -1;\n    for (Subscriber* s : to)\n    {\n")
        if e["path"] == "udp":
            w("        if (!s->mpUDPDestination)\n            continue;\n")
        w("        CSomeIPMessage m;\n        fillNotification(m, 0x%04X);\n" % e["id"])
        if e["path"] == "udp":
            w("        m.setDestinationAddress(reinterpret_cast<sockaddr*>(s->mpUDPDestination.get()));\n")
        w("        CSomeIPOStream& os = m.getPayLoadOStream();\n        if (%s)\n        {\n" % encode(model, e["payload"]))
        w("            logError() << %s%s: ERROR Serialization Failed\" << CLogger::_ENDLOG;\n"
          "            continue;\n        }\n" % (log, name))
        via = "mUDPSenderReceiver" if e["path"] == "udp" else "s->mTCPConnection"
        w("        result = mAdapter.doSendMessage(%s, m);\n    }\n    return result;\n}\n\n" % via)
    w("int %s::sendNotificationTo(uint16_t eventId, const std::weak_ptr<sender_receiver_t>& sr, sockaddr_in* destination)\n{\n"
      % cls)
    w("    logDebug() << %ssendNotificationTo: eventID: \" << eventId << CLogger::_ENDLOG;\n" % log)
    w("    CSomeIPMessage m;\n    switch (eventId)\n    {\n")
    for f in model.fields:
        w("    case 0x%04X:\n    {\n" % f["notifier"])
        if f["path"] == "udp":
            w("        if (!destination)\n            return -1; // a subscriber without a UDP endpoint\n")
        w("        fillNotification(m, eventId);\n")
        if f["path"] != "tcp":
            w("        m.setDestinationAddress(reinterpret_cast<sockaddr*>(destination));\n")
        w("        CSomeIPOStream& os = m.getPayLoadOStream();\n        if (%s::serialize(os, m%s) < 0)\n        {\n"
          % (sq(model, f["type"]), f["name"]))
        w("            logError() << %ssendNotificationTo: eventID: \" << eventId << CLogger::_ENDLOG;\n"
          "            return -1;\n        }\n        return mAdapter.doSendMessage(sr, m);\n    }\n" % log)
    w("    default:\n        (void)destination;\n        return -1;\n    }\n}\n\n")
    w("int %s::sendNotification(uint16_t eventId)\n{\n" % cls)
    w("    logDebug() << %ssendNotification: eventID: \" << eventId << CLogger::_ENDLOG;\n" % log)
    w("    const std::vector<Subscriber*> to = recipients(eventId);\n    switch (eventId)\n    {\n")
    by_path = {"udp": [], "tcp": [], "multicast": []}
    for eid in model.valid_events:
        by_path[model.notifiers[eid][1]["path"]].append(eid)
    for path, ids in by_path.items():
        if not ids:
            continue
        for eid in ids:
            w("    case 0x%04X:\n" % eid)
        if path == "multicast":
            w("        if (!to.empty())\n            sendNotificationTo(eventId, mEventSenderReceiver, nullptr);\n"
              "        return 0;\n")
        else:
            w("    {\n        int result = -1;\n        for (Subscriber* s : to)\n")
            if path == "tcp":
                w("            result = sendNotificationTo(eventId, s->mTCPConnection, nullptr);\n")
            else:
                w("            result = sendNotificationTo(eventId, mUDPSenderReceiver, s->mpUDPDestination.get());\n")
            w("        return result;\n    }\n")
    w("    default:\n        return 0;\n    }\n}\n\n")
    # subscriptions
    w("void %s::handleSubscribeEventGroupRequest(unsigned short subscription, unsigned short eventGroup,\n"
      "                                          const CIPTuple& udp, const CIPTuple& tcp)\n{\n" % cls)
    w("    logDebug() << %shandleSubscribeEventGroupRequest\" << CLogger::_ENDLOG;\n" % log)
    w("    switch (eventGroup)\n    {\n")
    for g in model.groups:
        w("    case %d:\n" % g["id"])
    w("        break;\n    default:\n"
      "        logError() << %shandleSubscribeEventGroupRequest: eventgroup has no subscribable events: \"\n"
      "                   << eventGroup << CLogger::_ENDLOG;\n"
      "        mAdapter.subscribeEventGroupNegativeAck(subscription);\n        return;\n    }\n" % log)
    w("    auto& list = mSubscribers[eventGroup];\n    for (const auto& s : list)\n"
      "        if (s->mTCPTuple == tcp && s->mUDPTuple == udp)\n            return;\n")
    w("    auto entry = std::make_shared<Subscriber>(subscription, tcp, udp);\n"
      "    if (mAdapter.connectSubcribedClient(*entry) != 0)\n    {\n"
      "        logWarning() << %shandleSubscribeEventGroupRequest: Could not connect to client\" << CLogger::_ENDLOG;\n"
      "        mAdapter.subscribeEventGroupNegativeAck(subscription);\n        return;\n    }\n" % log)
    w("    list.push_back(entry);\n"
      "    logInfo() << %shandleSubscribeEventGroupRequest: Connected to client for notification\" << CLogger::_ENDLOG;\n"
      "    mAdapter.subscribeEventGroupAck(subscription, mServiceConfig.mMulticastTuple, weak_from_this(), eventGroup);\n}\n\n"
      % log)
    w("void %s::handleSubscriptionAckWait(unsigned short subscription, unsigned short eventGroup)\n{\n" % cls)
    w("    logDebug() << %shandleSubscriptionAckWait\" << \" session id: \" << subscription << \" eventgroup id: \"\n"
      "               << eventGroup << CLogger::_ENDLOG;\n" % log)
    w("    auto it = mSubscribers.find(eventGroup);\n    if (it == mSubscribers.end())\n        return;\n"
      "    std::shared_ptr<Subscriber> entry;\n    for (const auto& s : it->second)\n"
      "        if (s->mSubscriptionID == subscription)\n        {\n            entry = s;\n            break;\n        }\n"
      "    if (!entry)\n        return;\n    switch (eventGroup)\n    {\n")
    for g in model.groups:
        w("    case %d:\n" % g["id"])
        for eid in g["events"]:
            if model.notifiers[eid][1]["path"] == "tcp":
                w("        sendNotificationTo(0x%04X, entry->mTCPConnection, nullptr);\n" % eid)
            else:
                w("        sendNotificationTo(0x%04X, mUDPSenderReceiver, entry->mpUDPDestination.get());\n" % eid)
        w("        break;\n")
    w("    default:\n        break;\n    }\n}\n\n")
    w("void %s::handleStopSubscribeEventGroupRequest(unsigned short subscription, unsigned short eventGroup)\n{\n" % cls)
    w("    logDebug() << %shandleStopSubscribeEventGroupRequest\" << CLogger::_ENDLOG;\n" % log)
    w("    auto it = mSubscribers.find(eventGroup);\n    if (it != mSubscribers.end())\n"
      "        it->second.remove_if([&](const std::shared_ptr<Subscriber>& s) { return s->mSubscriptionID == subscription; });\n}\n\n")
    w("void %s::handlePeerDisconnect(std::weak_ptr<sender_receiver_t> sr)\n{\n" % cls)
    w("    logDebug() << %shandlePeerDisconnect\" << CLogger::_ENDLOG;\n" % log)
    w("    // Compared by the object referred to, also when it is gone already.\n"
      "    auto same = [&](const std::shared_ptr<Subscriber>& s)\n"
      "    { return !s->mTCPConnection.owner_before(sr) && !sr.owner_before(s->mTCPConnection); };\n"
      "    for (auto& g : mSubscribers)\n        g.second.remove_if(same);\n}\n")
    return "".join(o)


def unnamed_mut(model, params):
    return ", ".join("%s&" % tq(model, t) for _, t in params)


def locals_ns(model, params, indent):
    return "".join("%s%s %s{};\n" % (indent, tq(model, t), n) for n, t in params)


def emit_answer(model, w, cls, name, mid, params, args):
    log = '"%s::' % cls
    w("int %s::%s(%s)\n{\n" % (cls, name, args))
    w("    logDebug() << %s%s\" << CLogger::_ENDLOG;\n" % (log, name))
    w("    CSomeIPMessage m;\n    fillAnswer(m, %d);\n" % mid)
    if params:
        w("    CSomeIPOStream& os = m.getPayLoadOStream();\n    if (%s)\n    {\n" % encode(model, params))
        w("        logError() << %s%s: ERROR Serialization Failed\" << CLogger::_ENDLOG;\n        return -1;\n    }\n"
          % (log, name))
    w("    return mAdapter.doSendMessage(mSession.mSenderReceiver, m);\n}\n\n")


def client_source(model):
    cls = model.cls + "ClientBase"
    log = '"%s::' % cls
    ns = model.ns
    o = []
    w = o.append
    w("// Generated by someipgen from %s.toml; do not edit.\n" % model.name)
    w("#include <someip_interfaces/%s.hpp>\n\n#include <someip/Logger.hpp>\n#include <someip/ServiceConfigurationManager.hpp>\n\n"
      % model.name)
    w("using namespace SomeIP;\n\nnamespace\n{\n")
    w("const char* stateName%s(int s)\n{\n    switch (s)\n    {\n" % model.name)
    for s in ("RESOLVING", "CONNECTING", "CONNECTED"):
        w("    case %s::CLIENTSTATE_%s:\n        return \"CLIENTSTATE_%s\";\n" % (cls, s, s))
    w("    default:\n        return \"CLIENTSTATE_INIT\";\n    }\n}\n} // namespace\n\n")
    emit_timer_handler(w, cls, "CClientReconnectTimerHandler", "Starts a new search 5 s after a failed connection.",
                       5000, "connect")
    w("%s::%s(CSomeIPProtocolAdapter& adapter, uint16_t clientId, uint16_t instanceId)\n"
      "    : CClient(adapter), mClientConfig(%s::kServiceId, clientId, instanceId, %s::kMajorVersion, %s::kMinorVersion)\n{\n"
      % (cls, cls, ns, ns, ns))
    w("    if (CServiceClientConfiguration* c = CServiceConfigurationManager::getConfig(%s::kServiceId, instanceId, clientId))\n"
      "    {\n        mClientConfig.mLocalTCPTuple = c->mLocalTCPTuple;\n        mClientConfig.mLocalUDPTuple = c->mLocalUDPTuple;\n"
      "    }\n    mConnection.mpClientConfig = &mClientConfig;\n}\n\n" % ns)
    w("%s::~%s()\n{\n    logWarning() << %s~%s(): clientid: \" << mClientConfig.mClientID << CLogger::_ENDLOG;\n"
      "    disconnect();\n    mReconnect.reset();\n}\n\n" % (cls, cls, log, cls))
    w("void %s::stopReconnect()\n{\n    if (mReconnect)\n        mReconnect->stop();\n}\n\n" % cls)
    w("int %s::state()\n{\n    TLockGuard<CRecursiveMutex> g(mLock);\n    return mState;\n}\n\n" % cls)
    w("bool %s::isConnected()\n{\n    return state() == CLIENTSTATE_CONNECTED;\n}\n\n" % cls)
    idtag = '"%s[" << mClientConfig.mClientID << "]::' % cls
    w("void %s::connect()\n{\n" % cls)
    w("    logWarning() << \"%s:connect: clientid: \" << mClientConfig.mClientID << CLogger::_ENDLOG;\n" % cls)
    w("    TLockGuard<CRecursiveMutex> g(mLock);\n    if (mState != CLIENTSTATE_INIT)\n    {\n"
      "        logWarning() << %sconnect(): state is \" << stateName%s(mState) << CLogger::_ENDLOG;\n"
      "        return;\n    }\n" % (idtag, model.name))
    w("    logInfo() << %sconnect(): state is CLIENTSTATE_INIT, resolving...\" << CLogger::_ENDLOG;\n" % log)
    w("    if (!mReconnect)\n        mReconnect = std::make_shared<CClientReconnectTimerHandler>(mAdapter.mCommEngine, weak_from_this());\n"
      "    mState = CLIENTSTATE_RESOLVING;\n"
      "    mAdapter.findService(mClientConfig.mServiceID, mClientConfig.mInstanceID, mClientConfig.mMajorVersion,\n"
      "                         mClientConfig.mMinorVersion, mClientConfig.mClientID, shared_from_this());\n}\n\n")
    w("void %s::disconnect()\n{\n    CConnectionConfiguration gone;\n    {\n"
      "        TLockGuard<CRecursiveMutex> g(mLock);\n" % cls)
    w("        // A pending reconnect would start a new search by itself later.\n        stopReconnect();\n")
    w("        switch (mState)\n        {\n        case CLIENTSTATE_RESOLVING:\n"
      "            logWarning() << %sdisconnect(): state is CLIENTSTATE_RESOLVING, stopping find...\" << CLogger::_ENDLOG;\n"
      "            mAdapter.stopFindService(mClientConfig.mServiceID, mClientConfig.mInstanceID,\n"
      "                                     mClientConfig.mMajorVersion, mClientConfig.mMinorVersion,\n"
      "                                     mClientConfig.mClientID);\n            break;\n" % idtag)
    w("        case CLIENTSTATE_CONNECTING:\n"
      "            logWarning() << %sdisconnect(): state is CLIENTSTATE_CONNECTING, disconnecting...\" << CLogger::_ENDLOG;\n"
      "            gone = mConnection;\n            mConnection.mspServiceConfig.reset();\n            break;\n" % idtag)
    w("        case CLIENTSTATE_CONNECTED:\n"
      "            logWarning() << %sdisconnect(): state is CLIENTSTATE_CONNECTED, disconnecting...\" << CLogger::_ENDLOG;\n"
      "            while (!mSubscribed.empty())\n                stopSubscribeEventGroup(*mSubscribed.begin());\n"
      "            mConnection.mTCPConnection.reset();\n            mConnection.mUDPConnection.reset();\n"
      "            gone = mConnection;\n            mConnection.mspServiceConfig.reset();\n            break;\n"
      "        default:\n            return;\n        }\n        mState = CLIENTSTATE_INIT;\n    }\n"
      "    // Outside the lock: from another thread the call waits up to 5 s for the\n"
      "    // adapter's loop, which may need the lock meanwhile.\n"
      "    if (gone.mpClientConfig)\n        mAdapter.disconnectClient(gone);\n}\n\n" % idtag)
    w("void %s::subscribeEventGroup(uint16_t eventGroup)\n{\n" % cls)
    w("    logDebug() << %ssubscribeEventGroup eventgroupid: \" << eventGroup << CLogger::_ENDLOG;\n" % log)
    w("    TLockGuard<CRecursiveMutex> g(mLock);\n    if (mState != CLIENTSTATE_CONNECTED)\n    {\n"
      "        logError() << %ssubscribeEventGroup eventgroupid: \" << eventGroup << \" state is \"\n"
      "                   << stateName%s(mState) << CLogger::_ENDLOG;\n        return;\n    }\n" % (log, model.name))
    w("    bool useTCP = false, useUDP = false;\n    switch (eventGroup)\n    {\n")
    for g in model.groups:
        t, u = SUBSCRIBE[g["subscribe"]]
        w("    case %d:\n        useTCP = %s;\n        useUDP = %s;\n        break;\n" % (g["id"], t, u))
    w("    default:\n        logError() << %ssubscribeEventGroup eventgroupid: \" << eventGroup\n"
      "                   << \" is cannot be subscribed to\" << CLogger::_ENDLOG;\n        return;\n    }\n" % idtag)
    w("    if (!mSubscribed.insert(eventGroup).second)\n    {\n"
      "        logWarning() << %ssubscribeEventGroup eventgroupid: \" << eventGroup << \" is already subscribed\"\n"
      "                     << CLogger::_ENDLOG;\n        return;\n    }\n"
      "    mAdapter.subscribeEventGroup(eventGroup, useTCP, useUDP, mConnection);\n}\n\n" % idtag)
    w("void %s::stopSubscribeEventGroup(uint16_t eventGroup)\n{\n" % cls)
    w("    logDebug() << %sstopSubscribeEventGroup eventgroupid: \" << eventGroup << CLogger::_ENDLOG;\n" % log)
    w("    TLockGuard<CRecursiveMutex> g(mLock);\n    if (mState != CLIENTSTATE_CONNECTED)\n    {\n"
      "        logWarning() << %sstopSubscribeEventGroup eventgroupid: \" << eventGroup << \" state is \"\n"
      "                     << stateName%s(mState) << CLogger::_ENDLOG;\n        return;\n    }\n" % (idtag, model.name))
    w("    if (!mSubscribed.count(eventGroup))\n    {\n"
      "        logWarning() << %sstopSubscribeEventGroup eventgroupid: \" << eventGroup << \" is not subscribed\"\n"
      "                     << CLogger::_ENDLOG;\n        return;\n    }\n"
      "    mAdapter.stopsubscribeEventGroup(eventGroup, mConnection);\n    mSubscribed.erase(eventGroup);\n}\n\n" % idtag)
    # handlers
    w("void %s::handlePeerDisconnect(std::weak_ptr<sender_receiver_t>)\n{\n"
      "    // Not delivered to clients; nothing to do should one come.\n"
      "    logWarning() << %shandlePeerDisconnect ignored\" << CLogger::_ENDLOG;\n}\n\n" % (cls, idtag))
    w("int %s::handleServiceResolved(std::vector<std::shared_ptr<CServiceConfiguration>>& configs)\n{\n" % cls)
    w("    logWarning() << %shandleServiceResolved\" << CLogger::_ENDLOG;\n    TLockGuard<CRecursiveMutex> g(mLock);\n"
      "    if (mState != CLIENTSTATE_RESOLVING || configs.empty())\n    {\n"
      "        logWarning() << %shandleServiceResolved: state is \" << stateName%s(mState) << CLogger::_ENDLOG;\n"
      "        return 0;\n    }\n" % (idtag, log, model.name))
    w("    for (const auto& c : configs)\n    {\n        if (!c || c->mServiceID != mClientConfig.mServiceID ||\n"
      "            (mClientConfig.mInstanceID != 0xFFFF && c->mInstanceID != mClientConfig.mInstanceID) ||\n"
      "            c->mMajorVersion != mClientConfig.mMajorVersion)\n            continue;\n")
    w("        logDebug() << %shandleServiceResolved: found suitable service(s)\" << CLogger::_ENDLOG;\n" % log)
    w("        for (size_t i = 0; i < configs.size(); ++i)\n"
      "            logInfo() << \"\\t\" << static_cast<unsigned int>(i) << \" : \" << (configs[i] ? 1 : 0) << CLogger::_ENDLOG;\n")
    w("        mConnection.mspServiceConfig = c;\n"
      "        logInfo() << %shandleServiceResolved: cancelling find service.\" << CLogger::_ENDLOG;\n"
      "        mAdapter.stopFindService(mClientConfig.mServiceID, mClientConfig.mInstanceID, mClientConfig.mMajorVersion,\n"
      "                                 mClientConfig.mMinorVersion, mClientConfig.mClientID);\n"
      "        logInfo() << %shandleServiceResolved: connecting to server.\" << CLogger::_ENDLOG;\n"
      "        mState = CLIENTSTATE_CONNECTING;\n        mAdapter.connectClient(mConnection, shared_from_this());\n"
      "        return 0;\n    }\n    return 0;\n}\n\n" % (log, log))
    w("void %s::handleClientConnected(unsigned short, unsigned short, std::weak_ptr<tcp_connector_t> tcp,\n"
      "                               std::weak_ptr<udp_connector_t> udp)\n{\n" % cls)
    w("    logWarning() << %shandleClientConnected.\" << CLogger::_ENDLOG;\n    TLockGuard<CRecursiveMutex> g(mLock);\n"
      "    if (mState != CLIENTSTATE_CONNECTING)\n    {\n"
      "        logWarning() << %shandleClientConnected: state is \" << stateName%s(mState) << CLogger::_ENDLOG;\n"
      "        return;\n    }\n    mState = CLIENTSTATE_CONNECTED;\n"
      "    mConnection.mTCPConnection = tcp.lock();\n    mConnection.mUDPConnection = udp.lock();\n"
      "    stopReconnect();\n    connected();\n}\n\n" % (idtag, idtag, model.name))
    w("void %s::handleClientConnectFailed(unsigned short, unsigned short)\n{\n" % cls)
    w("    logWarning() << %shandleClientConnectFailed: CLIENTID: \" << mClientConfig.mClientID << CLogger::_ENDLOG;\n"
      "    TLockGuard<CRecursiveMutex> g(mLock);\n    if (mState != CLIENTSTATE_CONNECTING)\n    {\n"
      "        logWarning() << %shandleClientConnectFailed: state is \" << stateName%s(mState) << CLogger::_ENDLOG;\n"
      "        return;\n    }\n    mState = CLIENTSTATE_INIT;\n    if (mReconnect)\n        mReconnect->start(mReconnect);\n}\n\n"
      % (idtag, idtag, model.name))
    w("void %s::handleServiceStopped(unsigned short serviceId, unsigned short instanceId)\n{\n" % cls)
    w("    logWarning() << %shandleServiceStopped.\" << CLogger::_ENDLOG;\n    TLockGuard<CRecursiveMutex> g(mLock);\n"
      "    const auto& chosen = mConnection.mspServiceConfig;\n"
      "    if ((mState != CLIENTSTATE_CONNECTING && mState != CLIENTSTATE_CONNECTED) || !chosen ||\n"
      "        chosen->mServiceID != serviceId || chosen->mInstanceID != instanceId)\n    {\n"
      "        logWarning() << %shandleServiceStopped: state is \" << stateName%s(mState) << CLogger::_ENDLOG;\n"
      "        return;\n    }\n" % (idtag, idtag, model.name))
    w("    mAdapter.disconnectClient(mConnection);\n    mConnection.mTCPConnection.reset();\n"
      "    mConnection.mUDPConnection.reset();\n    mConnection.mspServiceConfig.reset();\n"
      "    if (mState == CLIENTSTATE_CONNECTED)\n    {\n        disconnected();\n        mSubscribed.clear();\n    }\n"
      "    mState = CLIENTSTATE_INIT;\n    connect();\n}\n\n")
    w("void %s::handleClientDisconnected(unsigned short, unsigned short)\n{\n" % cls)
    w("    logWarning() << %shandleClientDisconnected.\" << CLogger::_ENDLOG;\n    TLockGuard<CRecursiveMutex> g(mLock);\n"
      "    if (mState != CLIENTSTATE_CONNECTED)\n    {\n"
      "        logWarning() << %shandleClientDisconnected: state is \" << stateName%s(mState) << CLogger::_ENDLOG;\n"
      "        return;\n    }\n    disconnect();\n    disconnected();\n    connect();\n}\n\n" % (idtag, idtag, model.name))
    w("void %s::handleSubscriptionAck(unsigned short, unsigned short, unsigned short)\n{\n"
      "    logDebug() << %shandleSubscriptionAck\" << CLogger::_ENDLOG;\n}\n\n" % (cls, log))
    w("void %s::handleSubscriptionNegativeAck(unsigned short, unsigned short, unsigned short)\n{\n"
      "    logDebug() << %shandleSubscriptionNegativeAck\" << CLogger::_ENDLOG;\n}\n\n" % (cls, log))
    # requests
    w("uint16_t %s::nextSession()\n{\n    const uint16_t s = mNextSession;\n    if (++mNextSession == 0)\n"
      "        mNextSession = 1;\n    return s;\n}\n\n" % cls)
    w("void %s::fillRequest(CSomeIPMessage& m, uint16_t methodId)\n{\n" % cls)
    w("    m.setProtoVersion(VERSION);\n    m.setInterfaceVersion(%s::kMajorVersion);\n"
      "    m.setClientID(mClientConfig.mClientID);\n    m.setServiceID(%s::kServiceId);\n    m.setMethodID(methodId);\n"
      "    m.setMessageType(REQUEST);\n    m.setSessionID(nextSession());\n}\n\n" % (ns, ns))
    w("int %s::send(CSomeIPMessage& m)\n{\n" % cls)
    w("    return mAdapter.doSendMessage(mConnection.mUDPConnection, m) < 0 ? 0 : m.getSessionID();\n}\n\n")
    reqs = []
    for m in model.methods:
        if m["kind"] == "rr":
            reqs.append(("request" + m["up"], m["id"], m["request"]))
    for f in model.fields:
        reqs.append(("requestGet" + f["name"], f["getter"], []))
        if f["setter"] is not None:
            reqs.append(("requestSet" + f["name"], f["setter"], [("value", f["type"])]))
    for name, mid, params in reqs:
        w("int %s::%s(%s)\n{\n" % (cls, name, sig_ns(model, params, True)))
        w("    logDebug() << %s%s\" << CLogger::_ENDLOG;\n    TLockGuard<CRecursiveMutex> g(mLock);\n" % (log, name))
        w("    if (mConnection.mUDPConnection.expired())\n    {\n"
          "        logError() << %s%s: Not connected\" << CLogger::_ENDLOG;\n        return 0;\n    }\n" % (log, name))
        w("    CSomeIPMessage m;\n    fillRequest(m, %d);\n" % mid)
        if params:
            w("    CSomeIPOStream& os = m.getPayLoadOStream();\n    if (%s)\n    {\n" % encode(model, params))
            w("        logError() << %s%s: ERROR Serialization Failed\" << CLogger::_ENDLOG;\n        return 0;\n    }\n"
              % (log, name))
        w("    return send(m);\n}\n\n")
    # responses
    w("void %s::handleResponse(CSomeIPMessage* msg)\n{\n" % cls)
    w("    logDebug() << %shandleResponse\" << CLogger::_ENDLOG;\n    TLockGuard<CRecursiveMutex> g(mLock);\n"
      "    if (msg->getReturnCode() != RC_OK)\n    {\n        handleErrorResponse(msg);\n        return;\n    }\n" % log)
    w("    const uint16_t session = msg->getSessionID();\n    CSomeIPIStream& is = msg->getPayLoadIStream();\n"
      "    (void)is;\n    switch (msg->getMethodID())\n    {\n")
    for m in client_methods(model):
        hn = "handle%sResponse" % m["up"]
        w("    case %d:\n    {\n        logDebug() << %s%s\" << CLogger::_ENDLOG;\n" % (m["id"], log, hn))
        if m["response"]:
            w(locals_ns(model, m["response"], "        "))
            w("        if (%s)\n        {\n" % decode(model, m["response"]))
            w("            logError() << %s%s: ERROR Deserialization Failed\" << CLogger::_ENDLOG;\n"
              "            return;\n        }\n" % (log, hn))
        w("        response%s(session%s);\n        return;\n    }\n" % (m["up"], lead(names(m["response"]))))
    for f in model.fields:
        for what, mid in (("Get", f["getter"]), ("Set", f["setter"])):
            if mid is None:
                continue
            hn = "handleResponse%s%s" % (what, f["name"])
            w("    case %d:\n    {\n        logDebug() << %s%s\" << CLogger::_ENDLOG;\n" % (mid, log, hn))
            w("        %s value{};\n        if (%s::deserialize(is, value) < 0)\n        {\n"
              % (tq(model, f["type"]), sq(model, f["type"])))
            tail = ": ERROR Deserialization Failed" if what == "Set" else ""
            w("            logDebug() << %s%s%s\" << CLogger::_ENDLOG;\n            return;\n        }\n"
              % (log, hn, tail))
            w("        response%s%s(session, value);\n        return;\n    }\n" % (what, f["name"]))
    w("    default:\n        return;\n    }\n}\n\n")
    w("void %s::handleErrorResponse(CSomeIPMessage* msg)\n{\n" % cls)
    w("    logDebug() << %shandleErrorResponse\" << CLogger::_ENDLOG;\n    TLockGuard<CRecursiveMutex> g(mLock);\n"
      "    const uint16_t session = msg->getSessionID();\n    const uint8_t code = msg->getReturnCode();\n"
      "    switch (msg->getMethodID())\n    {\n" % log)
    for m in client_methods(model):
        w("    case %d:\n        errorResponse%s(session, code);\n        return;\n" % (m["id"], m["up"]))
    for f in model.fields:
        w("    case %d:\n        errorResponseGet%s(session, code);\n        return;\n" % (f["getter"], f["name"]))
        if f["setter"] is not None:
            w("    case %d:\n        errorResponseSet%s(session, code);\n        return;\n" % (f["setter"], f["name"]))
    w("    default:\n        return;\n    }\n}\n\n")
    w("void %s::handleNotification(CSomeIPMessage* msg)\n{\n" % cls)
    w("    logDebug() << %shandleNotification\" << CLogger::_ENDLOG;\n    TLockGuard<CRecursiveMutex> g(mLock);\n"
      "    CSomeIPIStream& is = msg->getPayLoadIStream();\n    switch (msg->getEventID())\n    {\n" % log)
    for eid in model.valid_events:
        kind, x = model.notifiers[eid]
        if kind == "event":
            hn = "handleEvent%s" % x["name"]
            params = x["payload"]
            call = "onEvent%s(%s)" % (x["name"], names(params))
        else:
            hn = "handleOn%sChanged" % x["name"]
            params = [("value", x["type"])]
            call = "on%sChanged(value)" % x["name"]
        w("    case 0x%04X:\n    {\n        logDebug() << %s%s\" << CLogger::_ENDLOG;\n" % (eid, log, hn))
        w(locals_ns(model, params, "        "))
        w("        if (%s)\n        {\n" % decode(model, params))
        w("            logError() << %s%s: ERROR Deserialization Failed\" << CLogger::_ENDLOG;\n"
          "            return;\n        }\n        %s;\n        return;\n    }\n" % (log, hn, call))
    w("    default:\n        return;\n    }\n}\n")
    return "".join(o)


def generate(path, out):
    model = Model(path)
    d = os.path.join(out, "someip_interfaces")
    os.makedirs(d, exist_ok=True)
    write_files(d, {
        model.name + ".hpp": header(model),
        model.name + "Server.cpp": server_source(model),
        model.name + "Client.cpp": client_source(model),
    })


def main(argv):
    p = argparse.ArgumentParser(description="C++ of a SOME/IP interface description")
    sub = p.add_subparsers(dest="cmd", required=True)
    g = sub.add_parser("generate")
    g.add_argument("--out", required=True)
    g.add_argument("desc")
    c = sub.add_parser("check")
    c.add_argument("descs", nargs="+")
    a = p.parse_args(argv)
    try:
        if a.cmd == "generate":
            generate(a.desc, a.out)
        else:
            for d in a.descs:
                Model(d)
    except Refused as e:
        print("someipgen: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
