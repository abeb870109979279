#!/usr/bin/env python3
"""Process-configuration generator.

  procgen.py check FILE
  procgen.py generate --out DIR [--only config|main] FILE

A description (<Program>.process.toml) names a framework program's process,
threads, component infos (with their thread positions, worker-thread names,
role mappings, mount points and allowed registry rows), component registry,
exports and imports, start-up record (with the functions main calls before
it, [startup] calls; [startup] trace_persistence: the factory of its own
trace persistence in place of the framework's binary one), the usage that
-h and --help print (a text, or usage_call: the function that prints it)
and watchdog settings; `generate`
writes DIR/process_config.cpp (the generated configuration the start-up base
reads) and DIR/process_main.cpp (main), or only the one named. Every
generation checks the description first and writes nothing when it is
refused.

A component's roles = [{ role = R, target = T }, ...] are entered in their
order: under R the first time R occurs in the list, as "R.T" after that.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from descfile import Refused, is_identifier, read_toml, write_files  # noqa: E402

MAX_NAME = 63
ANY = 0xFFFF
NO_THREAD = 32767


class Desc:
    def __init__(self, path, data):
        self.path = path
        self.source = os.path.basename(path)
        self.data = data

    def refuse(self, key, text):
        raise Refused("%s: %s: %s" % (self.source, key, text))


def c_string(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append("\\%03o" % ord(ch))
        else:
            out.append(ch)
    return '"%s"' % "".join(out)


# --- reading and checking -------------------------------------------------------


def get(d, table, key, kind, where, default=None, required=True):
    if key not in table:
        if required and default is None:
            d.refuse("%s.%s" % (where, key), "is missing")
        return default
    value = table[key]
    if kind is int and (isinstance(value, bool) or not isinstance(value, int)):
        d.refuse("%s.%s" % (where, key), "is no integer")
    if kind is str and not isinstance(value, str):
        d.refuse("%s.%s" % (where, key), "is no text")
    if kind is bool and not isinstance(value, bool):
        d.refuse("%s.%s" % (where, key), "is no boolean")
    if kind is list and not isinstance(value, list):
        d.refuse("%s.%s" % (where, key), "is no list")
    if kind is dict and not isinstance(value, dict):
        d.refuse("%s.%s" % (where, key), "is no table")
    return value


def name(d, table, key, where, default=None, allow_empty=False):
    value = get(d, table, key, str, where, default)
    if value is None:
        return None
    if not value and not allow_empty:
        d.refuse("%s.%s" % (where, key), "is empty")
    if len(value.encode("utf-8")) > MAX_NAME:
        d.refuse("%s.%s" % (where, key), "'%s' is longer than %d characters" % (value, MAX_NAME))
    return value


def ranged(d, value, lo, hi, key):
    if value < lo or value > hi:
        d.refuse(key, "%d is outside %d to %d" % (value, lo, hi))
    return value


def index_or_any(d, value, key):
    if value == "any":
        return ANY
    if isinstance(value, bool) or not isinstance(value, int):
        d.refuse(key, "is no index or \"any\"")
    return ranged(d, value, 0, 0xFFFE, key)


def version(d, text, key):
    parts = text.split(".") if isinstance(text, str) else []
    if len(parts) != 2 or not all(p.isdigit() for p in parts):
        d.refuse(key, "'%s' is no version M.m" % (text,))
    return int(parts[0]), ranged(d, int(parts[1]), 0, 0xFFFF, key)


def role_name(d, table, key, where):
    """A role of a role mapping: a name without dots, which the joined form uses."""
    value = name(d, table, key, where)
    if "." in value or any(ch.isspace() for ch in value):
        d.refuse("%s.%s" % (where, key), "'%s' is no role name" % value)
    return value


def qualified(d, text, key):
    """A factory function name, plain or with namespaces."""
    parts = text.split("::")
    if not all(is_identifier(p) for p in parts):
        d.refuse(key, "'%s' is no function name" % text)
    return parts


def load(path):
    d = Desc(path, read_toml(path))
    check(d)
    return d


def check(d):
    data = d.data
    known = {"usage", "usage_call", "arguments", "process", "threads", "components", "registry", "exports",
             "imports", "startup", "watchdog"}
    for key in data:
        if key not in known:
            d.refuse(key, "is no key of a process description")

    d.usage = get(d, data, "usage", str, "", "")
    # A program whose components print their own usage names the function
    # that prints it all, so the texts are kept once.
    d.usage_call = None
    if "usage_call" in data:
        if "usage" in data:
            d.refuse("usage_call", "is given beside a usage text")
        d.usage_call = qualified(d, get(d, data, "usage_call", str, ""), "usage_call")

    # "framework": the program takes framework options ("--...") only, and
    # refuses any other argument with its usage; "any" leaves them all to
    # the program's components.
    d.arguments = get(d, data, "arguments", str, "", "any")
    if d.arguments not in ("any", "framework"):
        d.refuse("arguments", "'%s' is neither 'any' nor 'framework'" % d.arguments)
    if d.arguments == "framework" and d.usage_call is not None:
        d.refuse("arguments", "'framework' needs a usage text")

    proc = get(d, data, "process", dict, "process")
    d.program = name(d, proc, "name", "process")
    if not is_identifier(d.program.replace("-", "_")):
        d.refuse("process.name", "'%s' is no program name" % d.program)
    names = get(d, proc, "names", list, "process")
    if not names:
        d.refuse("process.names", "is empty")
    for i, n in enumerate(names):
        if not isinstance(n, str) or not n:
            d.refuse("process.names[%d]" % i, "is no name")
        if len(n.encode("utf-8")) > MAX_NAME:
            d.refuse("process.names[%d]" % i, "'%s' is longer than %d characters" % (n, MAX_NAME))
    d.process_names = names
    d.process_index = get(d, proc, "index", int, "process")

    threads = get(d, data, "threads", list, "threads")
    if not threads:
        d.refuse("threads", "is empty")
    d.threads = {}
    d.thread_by_name = {}
    for i, t in enumerate(threads):
        where = "threads[%d]" % i
        if not isinstance(t, dict):
            d.refuse(where, "is no table")
        cid = ranged(d, get(d, t, "id", int, where), 0, NO_THREAD - 1, where + ".id")
        if cid in d.threads:
            d.refuse(where + ".id", "context id %d is given twice" % cid)
        tname = name(d, t, "name", where)
        if tname in d.thread_by_name:
            d.refuse(where + ".name", "thread '%s' is given twice" % tname)
        ref = get(d, t, "component", dict, where)
        row = {
            "id": cid,
            "name": tname,
            "watchdog": ranged(d, get(d, t, "watchdog", int, where), 0, 0x7FFFFFFF, where + ".watchdog"),
            "priority": ranged(d, get(d, t, "priority", int, where), 0, 255, where + ".priority"),
            "stack": ranged(d, get(d, t, "stack", int, where), 0, 0x7FFFFFFF, where + ".stack"),
            "ref_thread": ranged(d, get(d, ref, "thread", int, where + ".component"), 0, 0xFFFF,
                                 where + ".component.thread"),
            "ref_index": index_or_any(d, ref.get("index", "any"), where + ".component.index"),
            "process": ranged(d, get(d, t, "process", int, where, 0, required=False), 0, 0xFFFFFFFF,
                              where + ".process"),
            "partition": name(d, t, "partition", where, "", allow_empty=True),
        }
        d.threads[cid] = row
        d.thread_by_name[tname] = row
    d.thread_count = max(d.threads) + 1

    comps = get(d, data, "components", list, "components")
    d.components = []
    keys = set()
    positions = {}
    for i, c in enumerate(comps):
        where = "components[%d]" % i
        if not isinstance(c, dict):
            d.refuse(where, "is no table")
        key = get(d, c, "key", dict, where)
        kthread = ranged(d, get(d, key, "thread", int, where + ".key"), 0, 0xFFFF, where + ".key.thread")
        kindex = index_or_any(d, key.get("index", "any"), where + ".key.index")
        if (kthread, kindex) in keys:
            d.refuse(where + ".key", "key %d, %d is given twice" % (kthread, kindex))
        keys.add((kthread, kindex))
        regs = []
        # A worker's logical name registers the position of the thread it maps to.
        mapped = get(d, c, "workers", dict, where, {}, required=False)
        for j, r in enumerate(get(d, c, "threads", list, where, [], required=False)):
            rw = "%s.threads[%d]" % (where, j)
            if not isinstance(r, dict):
                d.refuse(rw, "is no table")
            pos = get(d, r, "position", int, rw)
            if pos < 0 or pos >= len(d.threads):
                d.refuse(rw + ".position", "position %d is outside the table of %d threads" % (pos, len(d.threads)))
            tname = name(d, r, "name", rw)
            if tname not in d.thread_by_name and mapped.get(tname) not in d.thread_by_name:
                d.refuse(rw + ".name", "thread '%s' is not in the thread table" % tname)
            real = tname if tname in d.thread_by_name else mapped[tname]
            if pos in positions and positions[pos] != real:
                d.refuse(rw + ".position", "position %d is registered for '%s' and '%s'" % (pos, positions[pos], real))
            positions[pos] = real
            regs.append((pos, tname))
        workers = get(d, c, "workers", dict, where, {}, required=False)
        for logical, real in workers.items():
            if len(logical.encode("utf-8")) > MAX_NAME or not isinstance(real, str) or \
                    len(real.encode("utf-8")) > MAX_NAME:
                d.refuse("%s.workers.%s" % (where, logical), "is no pair of names of at most %d characters" % MAX_NAME)
        mounts = get(d, c, "mounts", dict, where, {}, required=False)
        for ident, point in mounts.items():
            if len(ident.encode("utf-8")) > MAX_NAME or not isinstance(point, str) or not point:
                d.refuse("%s.mounts.%s" % (where, ident), "is no identifier with a mount point")
        roles = []
        seen = set()
        mapped_roles = set()
        for j, r in enumerate(get(d, c, "roles", list, where, [], required=False)):
            rw = "%s.roles[%d]" % (where, j)
            if not isinstance(r, dict):
                d.refuse(rw, "is no table")
            role = role_name(d, r, "role", rw)
            target = role_name(d, r, "target", rw)
            if (role, target) in seen:
                d.refuse(rw, "'%s' to '%s' is given twice" % (role, target))
            # A role is entered bare the first time and as "role.target" after
            # that, so a later mapping of the same role stays reachable.
            key = role if role not in mapped_roles else "%s.%s" % (role, target)
            seen.add((role, target))
            mapped_roles.add(role)
            roles.append((key, target))
        allowed = get(d, c, "allowed_registry", list, where, [], required=False)
        for j, a in enumerate(allowed):
            if isinstance(a, bool) or not isinstance(a, int) or a < 0:
                d.refuse("%s.allowed_registry[%d]" % (where, j), "is no registry index")
        d.components.append({"info": name(d, c, "info", where), "thread": kthread, "index": kindex,
                             "regs": regs, "workers": workers, "roles": roles, "mounts": mounts,
                             "allowed": allowed})
    for pos in range(len(d.threads)):
        if pos not in positions:
            d.refuse("components", "no component registers position %d" % pos)
    # The parameter table in position order.
    d.param_order = [d.thread_by_name[positions[p]] for p in range(len(d.threads))]

    d.registry = []
    for i, r in enumerate(get(d, data, "registry", list, "registry", [], required=False)):
        where = "registry[%d]" % i
        if not isinstance(r, dict):
            d.refuse(where, "is no table")
        rname = name(d, r, "name", where)
        if "." not in rname:
            d.refuse(where + ".name", "'%s' is no role.interface" % rname)
        addr = get(d, r, "address", list, where)
        if len(addr) != 2 or any(isinstance(a, bool) or not isinstance(a, int) for a in addr):
            d.refuse(where + ".address", "is no pair of thread context id and component index")
        major, minor = version(d, get(d, r, "version", str, where), where + ".version")
        d.registry.append({
            "name": rname, "address": (ranged(d, addr[0], 0, 0xFFFF, where + ".address"), addr[1]),
            "creator": get(d, r, "creator", int, where, 0, required=False),
            "exported": get(d, r, "exported", bool, where, False, required=False),
            "imported": get(d, r, "imported", bool, where, False, required=False),
            "major": major, "minor": minor,
            "load": get(d, r, "load_on_notification", bool, where, True, required=False),
            "register": get(d, r, "register", bool, where, True, required=False),
            "sender": get(d, r, "via_sender", bool, where, True, required=False),
            "tcp": get(d, r, "tcp", bool, where, False, required=False),
        })
    for c in d.components:
        for a in c["allowed"]:
            if a >= len(d.registry):
                d.refuse("components.allowed_registry", "index %d is outside the registry of %d rows" %
                         (a, len(d.registry)))

    d.exports = []
    d.imports = []
    for kind, rows in (("exports", d.exports), ("imports", d.imports)):
        for i, e in enumerate(get(d, data, kind, list, kind, [], required=False)):
            where = "%s[%d]" % (kind, i)
            if not isinstance(e, dict):
                d.refuse(where, "is no table")
            ename = name(d, e, "name", where)
            role, _, itf = ename.rpartition(".")
            if not role or not is_identifier(itf):
                d.refuse(where + ".name", "'%s' is no role.interface" % ename)
            major, minor = version(d, get(d, e, "version", str, where), where + ".version")
            rows.append({"name": ename, "interface": itf, "major": major, "minor": minor,
                         "index": ranged(d, get(d, e, "index", int, where), 0, 0xFFFE, where + ".index"),
                         "thread": ranged(d, get(d, e, "thread", int, where, 0, required=False), 0, 0xFFFF,
                                          where + ".thread")})

    st = get(d, data, "startup", dict, "startup")
    s = {}
    for key, default in (("root_thread", "MainThread"), ("watchdog_thread", "Watchdog"), ("trace_thread", "Trace"),
                         ("sender_thread", "DSISend"), ("receiver_thread", "DSIReceive"),
                         ("tcp_receiver_thread", "DSITCPReceive")):
        s[key] = name(d, st, key, "startup", default)
    s["root_role"] = name(d, st, "root_role", "startup", "", allow_empty=True)
    root = get(d, st, "root", list, "startup")
    if len(root) != 2 or any(isinstance(a, bool) or not isinstance(a, int) for a in root):
        d.refuse("startup.root", "is no pair of thread context id and component index")
    s["root"] = (ranged(d, root[0], 0, 0xFFFF, "startup.root"), ranged(d, root[1], 0, 0xFFFF, "startup.root"))
    s["code"] = ranged(d, get(d, st, "application_code", int, "startup"), 0, 0xFFFFFFFF, "startup.application_code")
    s["abort"] = ranged(d, get(d, st, "abort_timeout", int, "startup", -1, required=False), -1, 0x7FFFFFFF,
                        "startup.abort_timeout")
    s["flags"] = ranged(d, get(d, st, "flags", int, "startup", 0, required=False), 0, 0xFFFF, "startup.flags")
    s["sender"] = ranged(d, get(d, st, "sender_context", int, "startup", NO_THREAD, required=False), 0, NO_THREAD,
                         "startup.sender_context")
    services = []
    for i, t in enumerate(get(d, st, "service_threads", list, "startup", [], required=False)):
        where = "startup.service_threads[%d]" % i
        if not isinstance(t, dict):
            d.refuse(where, "is no table")
        count = ranged(d, get(d, t, "count", int, where), 0, 0xFFFE, where + ".count")
        slots = {}
        for j, c in enumerate(get(d, t, "creators", list, where, [], required=False)):
            cw = "%s.creators[%d]" % (where, j)
            if not isinstance(c, dict):
                d.refuse(cw, "is no table")
            slot = get(d, c, "slot", int, cw)
            if slot < 0 or slot >= count:
                d.refuse(cw + ".slot", "slot %d is beyond the count %d" % (slot, count))
            if slot in slots:
                d.refuse(cw + ".slot", "slot %d is given twice" % slot)
            factory = get(d, c, "factory", str, cw)
            slots[slot] = qualified(d, factory, cw + ".factory")
        services.append({"name": name(d, t, "name", where), "count": count, "slots": slots})
    s["services"] = services
    calls = get(d, st, "calls", list, "startup", [], required=False)
    s["calls"] = []
    for i, c in enumerate(calls):
        if not isinstance(c, str):
            d.refuse("startup.calls[%d]" % i, "is no function name")
        s["calls"].append(qualified(d, c, "startup.calls[%d]" % i))
    blocks = len(services) + 2
    # The trace persistence: the framework's binary one unless a factory
    # (returning a new IZyTracePersistence) names the program's own.
    s["persistence"] = None
    if "trace_persistence" in st:
        s["persistence"] = qualified(d, get(d, st, "trace_persistence", str, "startup"), "startup.trace_persistence")
    s["blocks"] = ranged(d, get(d, st, "intra_thread_blocks", int, "startup", blocks, required=False), 0,
                         0xFFFFFFFF, "startup.intra_thread_blocks")
    if s["blocks"] != blocks and get(d, st, "check_block_count", bool, "startup", True, required=False):
        d.refuse("startup.intra_thread_blocks", "%d is not the %d service threads + 2" % (s["blocks"], len(services)))
    d.startup = s

    wd = get(d, data, "watchdog", dict, "watchdog", {}, required=False)
    d.warning = ranged(d, get(d, wd, "warning_percentage", int, "watchdog", 100, required=False), 0, 0xFFFFFFFF,
                       "watchdog.warning_percentage")
    d.startup_period = ranged(d, get(d, wd, "startup_period", int, "watchdog", 0, required=False), 0, 0x7FFFFFFF,
                              "watchdog.startup_period")


# --- writing --------------------------------------------------------------------


def hexw(v):
    return "0x%X" % v


def flag(b):
    return "true" if b else "false"


def head(d, text):
    return ["// Generated by procgen from %s; edit the description, not this file." % d.source,
            "// " + text, ""]


def emit_config(d):
    o = head(d, "The generated configuration of %s, read by the start-up base." % d.program)
    o += ["#include <startup/ZyGeneratedConfig.hpp>", "",
          "#include <model/ZyComponent.hpp>", "#include <model/ZyWatchdogConfig.hpp>", "",
          "#include <tapclient/ZyTracePersistence.hpp>", "",
          "#include <cstdint>"]
    factory = d.startup["persistence"]
    if factory:
        o += ["#include <memory>", ""]
        if len(factory) > 1:
            o += ["namespace %s" % "::".join(factory[:-1]), "{", "IZyTracePersistence* %s();" % factory[-1], "}"]
        else:
            o.append("IZyTracePersistence* %s();" % factory[0])
    o += ["", "namespace", "{"]
    o.append("char const* const kProcessNames[] = {%s};" % ", ".join(c_string(n) for n in d.process_names))
    names = [d.threads[i]["name"] if i in d.threads else None for i in range(d.thread_count)]
    o.append("// By context id.")
    o.append("char const* const kThreadNames[] = {%s};" %
             ", ".join(c_string(n) if n is not None else "nullptr" for n in names))
    procs = [d.threads[i]["process"] if i in d.threads else 0xFFFFFFFF for i in range(d.thread_count)]
    o.append("std::uint32_t const kThreadProcesses[] = {%s};" % ", ".join("%du" % p for p in procs))
    o.append("// In the order of the positions the component infos register.")
    o.append("ZyStartup::SZyThreadRow const kThreadRows[] = {")
    for t in d.param_order:
        o.append("    {%d, %d, %d, %d, %d, %s, %s}," % (t["id"], t["watchdog"], t["priority"], t["stack"],
                                                      t["ref_thread"], hexw(t["ref_index"]), c_string(t["partition"])))
    o.append("};")
    if d.registry:
        o.append("CZyComponentRegistry::CZyEntry const kRegistry[] = {")
        for r in d.registry:
            o.append("    {%s, CZyComponentAddress(%d, %d), %d, %s, %s, %d, %d, %s, %s, %s, %s}," % (
                c_string(r["name"]), r["address"][0], r["address"][1], r["creator"], flag(r["exported"]),
                flag(r["imported"]), r["major"], r["minor"], flag(r["load"]), flag(r["register"]),
                flag(r["sender"]), flag(r["tcp"])))
        o.append("};")
    o += ["", "class CWatchdogConfig : public IZyWatchdogConfig", "{", "public:",
          "    int getWarningPercentage() const override { return %d; }" % d.warning,
          "    int getStartupPeriod() const override { return %d; }" % d.startup_period, "};"]
    o += ["", "struct SComponentInfos", "{", "    SComponentInfos()"]
    init = ["map(%d)" % len(d.components)] + ["info%d(%s)" % (i, c_string(c["info"])) for i, c in
                                                 enumerate(d.components)]
    o.append("        : " + ", ".join(init))
    o.append("    {")
    for i, c in enumerate(d.components):
        for pos, tname in c["regs"]:
            o.append("        info%d.registerThreadIndex(%du, %s);" % (i, pos, c_string(tname)))
        for logical, real in c["workers"].items():
            o.append("        info%d.addWorkerThreadNameMapping(%s, %s);" % (i, c_string(logical), c_string(real)))
        for role, target in c["roles"]:
            o.append("        info%d.addComponentMapping(%s, %s);" % (i, c_string(role), c_string(target)))
        for ident, point in c["mounts"].items():
            o.append("        info%d.addMountPointForIdentifier(%s, %s);" % (i, c_string(ident), c_string(point)))
        for a in c["allowed"]:
            o.append("        info%d.addAllowedRegistryEntryIndex(%du);" % (i, a))
        key = c["thread"] | (c["index"] << 16)
        o.append("        map.insert(%su, &info%d);" % (hexw(key), i))
    o += ["    }", "    CZyComponentInfo::tInfoMap map;"]
    for i in range(len(d.components)):
        o.append("    CZyComponentInfo info%d;" % i)
    o += ["};", "} // namespace", ""]
    o += ["IZyWatchdogConfig& ZySystemConfig::getWatchdogConfig()", "{",
          "    static CWatchdogConfig config;", "    return config;", "}", "",
          "int ZySystemConfig::getProcessIndex()", "{", "    return %d;" % d.process_index, "}", "",
          "char const* const* ZySystemConfig::getProcessNames(std::uint32_t& count)", "{",
          "    count = %du;" % len(d.process_names), "    return kProcessNames;", "}", "",
          "char const* const* ZySystemConfig::getThreadNames(std::uint32_t& count)", "{",
          "    count = %du;" % d.thread_count, "    return kThreadNames;", "}", "",
          "std::uint32_t const* ZySystemConfig::getThreadProcesses(std::uint32_t& count)", "{",
          "    count = %du;" % d.thread_count, "    return kThreadProcesses;", "}", "",
          "CZyComponentRegistry::CZyEntry const* ZySystemConfig::getRegistryEntries()", "{",
          "    return %s;" % ("kRegistry" if d.registry else "nullptr"), "}", "",
          "int ZySystemConfig::getRegistryEntryCount()", "{", "    return %d;" % len(d.registry), "}", "",
          "CZyThreadParam const* ZySystemConfig::getThreadParam(char const* name)", "{",
          "    // Partition ids are looked up once, on the first request.",
          "    static ZyStartup::CZyThreadParamTable const table(kThreadRows, %du, %s);" % (
              len(d.param_order), c_string(d.program + "Main")),
          "    return table.lookup(name);", "}", "",
          "IZyTracePersistence& ZySystemConfig::getTracePersistence()", "{"]
    if factory:
        o += ["    // The program's own, made on first use and destroyed at exit.",
              "    static std::unique_ptr<IZyTracePersistence> const persistence(::%s());" % "::".join(factory),
              "    if (!persistence)", "        return CZyNullTracePersistence::sInstance;",
              "    return *persistence;", "}", ""]
    else:
        o += ["    static CZyDefaultBinaryTracePersistence persistence;", "    return persistence;", "}", ""]
    o += ["void ZyStartup::installComponentInfos()", "{", "    static SComponentInfos const infos;",
          "    CZyComponentInfo::spMap = &infos.map;", "}", ""]
    return "\n".join(o)


# The last line of the usage of a program that takes framework options only,
# and of one that leaves its arguments to its components.
FRAMEWORK_RULE = 'Unknown options that begin with "--" are ignored (the framework\'s rule).\n'
ANY_RULE = 'Unknown options are ignored (the framework\'s rule).\n'


def emit_main(d):
    s = d.startup
    o = head(d, "The main of %s: fills the start-up record and the service-interface tables." % d.program)
    includes = ["startup/ZyGeneratedConfig.hpp", "startup/ZyStartupConfig.hpp", "transport/ZyDSITables.hpp"]
    for itf in sorted(set(e["interface"] for e in d.exports + d.imports)):
        includes.append("interfaces/%sEvents.hpp" % itf)
    o += ["#include <%s>" % i for i in includes]
    o += ["", "#include <cstdio>", "#include <cstring>", "", "class CZyComponent;", ""]
    factories = sorted(set(tuple(f) for t in s["services"] for f in t["slots"].values()))
    calls = sorted(set(tuple(f) for f in s["calls"] + ([d.usage_call] if d.usage_call else [])))
    for result, names in (("CZyComponent*", factories), ("void", calls)):
        for f in names:
            if len(f) > 1:
                o.append("namespace %s" % "::".join(f[:-1]))
                o.append("{")
                o.append("%s %s();" % (result, f[-1]))
                o.append("}")
            else:
                o.append("%s %s();" % (result, f[0]))
    o += ["", "namespace", "{"]
    if d.usage_call is None:
        usage = d.usage
        # The framework ignores the options it does not know; the help says
        # so rather than leave a typo looking accepted.
        rule = FRAMEWORK_RULE if d.arguments == "framework" else ANY_RULE
        if usage and "Unknown options" not in usage:
            usage += ("" if usage.endswith("\n") else "\n") + rule
        elif d.arguments == "framework" and not usage:
            usage = rule
        o.append("char const kUsage[] = %s;" % c_string(usage))
    for i, t in enumerate(s["services"]):
        slots = ["nullptr"] * t["count"]
        for slot, f in t["slots"].items():
            slots[slot] = "&::" + "::".join(f)
        if t["count"]:
            o.append("CZyComponent* (*const kCreators%d[])() = {%s};" % (i, ", ".join(slots)))
    if s["services"]:
        o.append("SZyServiceThreadEntry const kServiceThreads[] = {")
        for i, t in enumerate(s["services"]):
            o.append("    {%s, %s, %du}," % (c_string(t["name"]), "kCreators%d" % i if t["count"] else "nullptr",
                                           t["count"]))
        o.append("};")
    o += ["} // namespace", "", "int main(int argc, char** argv)", "{",
          "    for (int i = 1; i < argc; ++i)", "    {",
          "        if (std::strcmp(argv[i], \"-h\") == 0 || std::strcmp(argv[i], \"--help\") == 0)", "        {",
          "            std::fputs(kUsage, stdout);" if d.usage_call is None else
          "            ::%s();" % "::".join(d.usage_call),
          "            return 0;", "        }", "    }"]
    if d.arguments == "framework":
        o += ["    // Framework options only: anything else is a mistake, said at once.",
              "    for (int i = 1; i < argc; ++i)", "    {",
              "        if (std::strncmp(argv[i], \"--\", 2) != 0 || argv[i][2] == '\\0')", "        {",
              "            std::fprintf(stderr, \"%s: unknown argument '%s'\\n\", argv[0], argv[i]);",
              "            std::fputs(kUsage, stderr);", "            return 2;", "        }", "    }"]
    if s["calls"]:
        o.append("    // Before the start-up base creates the first component.")
    for f in s["calls"]:
        o.append("    ::%s();" % "::".join(f))
    o += ["    ZyStartup::installComponentInfos();",
          "    SZyStartupConfig const config = {%s," % c_string(s["root_thread"]),
          "                                     {0u, 0u, 0u},",
          "                                     %s," % c_string(s["watchdog_thread"]),
          "                                     %s," % c_string(s["root_role"]),
          "                                     %s," % c_string(s["trace_thread"]),
          "                                     %s," % c_string(s["sender_thread"]),
          "                                     %s," % c_string(s["receiver_thread"]),
          "                                     %s," % c_string(s["tcp_receiver_thread"]),
          "                                     %du," % len(s["services"]),
          "                                     %du," % s["blocks"],
          "                                     %s," % ("kServiceThreads" if s["services"] else "nullptr"),
          "                                     %d," % s["root"][0],
          "                                     %d," % s["root"][1],
          "                                     %su," % hexw(s["code"]),
          "                                     %d," % s["abort"],
          "                                     %s};" % hexw(s["flags"])]
    if d.exports:
        o.append("    SZyDSIExportEntry exports[] = {")
        for e in d.exports:
            o.append("        {%s, CZyComponentAddress(%d, %d), %d, %d, &%s::deserializeRequestEventDSI," % (
                c_string(e["name"]), e["thread"], e["index"], e["major"], e["minor"], e["interface"]))
            o.append("         &%s::serializeResponseEventDSI, %s, true}," % (e["interface"], c_string(e["name"])))
        o.append("    };")
    if d.imports:
        o.append("    SZyDSIImportEntry imports[] = {")
        for e in d.imports:
            o.append("        SZyDSIImportEntry(%s, %d, %d, %d, &%s::deserializeResponseEventDSI," % (
                c_string(e["name"]), e["index"], e["major"], e["minor"], e["interface"]))
            o.append("                          &%s::serializeRequestEventDSI)," % e["interface"])
        o.append("    };")
    o.append("    ZyApplication::SZyDSIConfig dsi = {%s, %du, %s, %du, %d};" % (
        "exports" if d.exports else "nullptr", len(d.exports), "imports" if d.imports else "nullptr",
        len(d.imports), s["sender"]))
    o += ["    return ZyApplication::execDSISingleProcess(config, dsi, argc, argv);", "}", ""]
    return "\n".join(o)


def generate(d, outdir, only=None):
    os.makedirs(outdir, exist_ok=True)
    files = {}
    if only in (None, "config"):
        files["process_config.cpp"] = emit_config(d)
    if only in (None, "main"):
        files["process_main.cpp"] = emit_main(d)
    write_files(outdir, files)
    return sorted(files)


def main(argv):
    ap = argparse.ArgumentParser(prog="procgen.py", description="Process-configuration generator.")
    sub = ap.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("check", help="check a description")
    c.add_argument("file")
    g = sub.add_parser("generate", help="generate the configuration and main of a description")
    g.add_argument("--out", required=True)
    g.add_argument("--only", choices=["config", "main"])
    g.add_argument("file")
    args = ap.parse_args(argv)
    try:
        d = load(args.file)
        if args.cmd == "generate":
            generate(d, args.out, args.only)
    except Refused as e:
        print("procgen: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
