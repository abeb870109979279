#!/usr/bin/env python3
"""Coding-group generator: checks one description per coding data group and
writes the constant tables that the catalogue's group routine walks.

  gen_catalogue.py -o OUT.cpp GROUP.toml   check and write the tables
  gen_catalogue.py -o OUT.cpp KEYS.toml GROUP.toml...
                                           write the keys, their links checked
                                           against the groups given
  gen_catalogue.py --check DESCRIPTION...  check and print each one's totals

A fault ends the run with status 1 and one line naming file, group, function
and rule. The output depends on the description alone (no time stamps), and
the order of the records in the file does not matter: places set the order.
"""

import argparse
import re
import sys
import tomllib

ALL_ONES = 0xFFFFFFFF
GROUP_KEYS = {"name", "builder", "number", "data_id", "length", "functions", "values"}
# Further totals a header may declare; each is checked against the records.
GROUP_TOTALS = {"multi_byte", "off_on", "single", "max_values", "free_bytes"}
FUNCTION_KEYS = {"place", "name", "item_id", "byte", "mask", "bytes", "values", "link"}
OFF_ON = [("NICHT_AKTIV", 0x00), ("AKTIV", 0x01)]
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")


class Fault(Exception):
    def __init__(self, where, rule, detail):
        super().__init__(f"{where}: {rule}: {detail}")


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def trailing_zeros(mask):
    return (mask & -mask).bit_length() - 1


def check_record(where, rec, allowed, required, numbers):
    """Keys of one record: none unknown, the required present, numbers numbers, a name."""
    unknown = sorted(set(rec) - allowed)
    if unknown:
        raise Fault(where, "format", "unknown key " + ", ".join(unknown))
    for key in required:
        if key not in rec:
            raise Fault(where, "format", f"missing key '{key}'")
    for key in numbers:
        if key in rec and not is_int(rec[key]):
            raise Fault(where, "format", f"'{key}' is not a number")
    if not isinstance(rec["name"], str) or not rec["name"]:
        raise Fault(where, "format", "'name' is not a text")


class Function:
    def __init__(self, where, rec):
        self.where = where
        check_record(where, rec, FUNCTION_KEYS, ("place", "name", "item_id", "byte", "values"),
                     ("place", "item_id", "byte", "mask", "bytes", "link"))
        if ("mask" in rec) == ("bytes" in rec):
            raise Fault(where, "format", "exactly one of 'mask' and 'bytes' is needed")
        self.place = rec["place"]
        self.name = rec["name"]
        self.item_id = rec["item_id"]
        self.byte = rec["byte"]
        self.multi = "bytes" in rec
        self.mask = rec.get("mask", 0)
        self.nbytes = rec.get("bytes", 1)
        self.link = rec.get("link", ALL_ONES)
        self.link_given = "link" in rec
        self.values = self._values(rec["values"])

    @property
    def length(self):
        return self.nbytes if self.multi else 1

    def _values(self, listed_values):
        if listed_values == "off/on":
            return [self._check_value(n, [code], False) for n, code in OFF_ON]
        if not isinstance(listed_values, list):
            raise Fault(self.where, "format", "'values' is neither \"off/on\" nor a list")
        out = []
        for entry in listed_values:
            if not (isinstance(entry, list) and len(entry) == 2 and isinstance(entry[0], str) and entry[0]):
                raise Fault(self.where, "format", f"value {entry!r} is not [name, code] or [name, [bytes]]")
            name, code = entry
            if is_int(code):
                data = [code]
                listed = False
            elif isinstance(code, list) and code and all(is_int(b) and 0 <= b <= 0xFF for b in code):
                data = list(code)
                listed = True
            else:
                raise Fault(self.where, "format", f"value '{name}' has neither a code nor a list of bytes")
            out.append((name, data, listed))
        return [self._check_value(n, d, l) for n, d, l in out]

    def _check_value(self, name, data, listed):
        where = f"{self.where}: value {name}"
        if self.multi:
            if not listed or len(data) != self.nbytes:
                raise Fault(where, "value width", f"{len(data) if listed else 'a code, not'} bytes where the function has {self.nbytes}")
        else:
            if listed:
                raise Fault(where, "value width", "a list of bytes in a bit-field function")
            if self.mask and not 0 <= data[0] <= (self.mask >> trailing_zeros(self.mask)):
                raise Fault(where, "value width", f"code 0x{data[0]:02X} does not fit mask 0x{self.mask:02X}")
        return (name, data)

    def check_id(self, number):
        i = self.item_id
        where = self.where
        if not 0 <= i <= ALL_ONES or i >> 30 != 1:
            raise Fault(where, "item id", f"0x{i:08X} is not of kind 01")
        if (i >> 23) & 0x3F != number:
            raise Fault(where, "item id", f"0x{i:08X} names group {(i >> 23) & 0x3F}, not {number}")
        if (i >> 11) & 0xFFF != self.byte:
            raise Fault(where, "item id", f"0x{i:08X} names byte {(i >> 11) & 0xFFF}, not {self.byte}")
        if bool(i >> 29 & 1) != self.multi:
            raise Fault(where, "item id", f"0x{i:08X} has the multi-byte bit {'clear' if self.multi else 'set'}")
        if self.multi:
            if i & 0x7FF != self.nbytes:
                raise Fault(where, "item id", f"0x{i:08X} names length {i & 0x7FF}, not {self.nbytes}")
            if self.nbytes < 1:
                raise Fault(where, "mask", "a multi-byte function needs at least one byte")
        else:
            if i & 0x7 != 0:
                raise Fault(where, "item id", f"0x{i:08X} has bits 2-0 set")
            if (i >> 3) & 0xFF != self.mask:
                raise Fault(where, "item id", f"0x{i:08X} names mask 0x{(i >> 3) & 0xFF:02X}, not 0x{self.mask:02X}")
            m = self.mask
            if not 0 < m <= 0xFF or ((m >> trailing_zeros(m)) + 1) & (m >> trailing_zeros(m)) != 0:
                raise Fault(where, "mask", f"0x{m:02X} is not one run of bits")

    def is_off_on(self):
        """The plain flag: NICHT_AKTIV 0x00 then AKTIV 0x01 on one bit."""
        return (not self.multi and bin(self.mask).count("1") == 1 and
                [(n, d) for n, d in self.values] == [(n, [c]) for n, c in OFF_ON])

    def bits(self):
        """(byte, mask) pairs that the function occupies."""
        if self.multi:
            return [(self.byte + k, 0xFF) for k in range(self.nbytes)]
        return [(self.byte, self.mask)]


def byte_ranges(numbers):
    out = []
    for b in numbers:
        if out and out[-1][1] == b - 1:
            out[-1][1] = b
        else:
            out.append([b, b])
    return out


class Group:
    def __init__(self, path, doc):
        self.path = path
        head = doc.get("group")
        if not isinstance(head, dict):
            raise Fault(path, "format", "no [group] table")
        unknown = sorted(set(doc) - {"group", "function"})
        if unknown:
            raise Fault(path, "format", "unknown table " + ", ".join(unknown))
        missing = sorted(GROUP_KEYS - set(head))
        if missing or set(head) - GROUP_KEYS - GROUP_TOTALS:
            raise Fault(path, "format", "[group] needs exactly " + ", ".join(sorted(GROUP_KEYS)) +
                        ", and may give " + ", ".join(sorted(GROUP_TOTALS)))
        for key in (GROUP_KEYS | GROUP_TOTALS) - {"name", "builder", "free_bytes"}:
            if key in head and (not is_int(head[key]) or head[key] < 0):
                raise Fault(path, "format", f"[group] '{key}' is not a number")
        free = head.get("free_bytes", [])
        if not (isinstance(free, list) and all(isinstance(r, list) and len(r) == 2 and all(is_int(b) for b in r)
                                               and 0 <= r[0] <= r[1] for r in free)):
            raise Fault(path, "format", "[group] 'free_bytes' is not a list of [first, last] byte ranges")
        self.name = head["name"]
        self.builder = head["builder"]
        if not isinstance(self.name, str) or not self.name:
            raise Fault(path, "format", "[group] 'name' is not a text")
        if not isinstance(self.builder, str) or not IDENT.match(self.builder):
            raise Fault(path, "format", "[group] 'builder' is not a C++ name")
        self.number = head["number"]
        self.data_id = head["data_id"]
        self.length = head["length"]
        self.where = f"{path}: group {self.name}"
        if self.number > 0x3F:
            raise Fault(self.where, "format", "the group number does not fit 6 bits")
        if self.data_id > ALL_ONES or not 0 < self.length <= 0xFFFF:
            raise Fault(self.where, "format", "data identifier or length out of range")
        recs = doc.get("function", [])
        if not isinstance(recs, list):
            raise Fault(self.where, "format", "'function' is not a list of [[function]] records")
        self.functions = [Function(f"{self.where}: function {r.get('name', '?')}", r) for r in recs]
        self._check(head)

    def _check(self, head):
        places = sorted(f.place for f in self.functions)
        if places != list(range(1, len(self.functions) + 1)):
            seen = set()
            doubled = sorted({p for p in places if p in seen or seen.add(p)})
            missing = sorted(set(range(1, len(places) + 1)) - set(places))
            raise Fault(self.where, "places", f"not exactly 1..{len(places)} (doubled {doubled}, missing {missing})")
        self.functions.sort(key=lambda f: f.place)
        names = {}
        owner = {}
        for f in self.functions:
            if f.name in names:
                raise Fault(f.where, "doubled name", f"also at place {names[f.name]}")
            names[f.name] = f.place
            vnames = set()
            for vname, _ in f.values:
                if vname in vnames:
                    raise Fault(f"{f.where}: value {vname}", "doubled name", "twice in its function")
                vnames.add(vname)
            f.check_id(self.number)
            if f.byte + f.length > self.length:
                raise Fault(f.where, "bounds", f"ends at byte {f.byte + f.length - 1}, beyond the group length {self.length}")
            for byte, mask in f.bits():
                for bit in range(8):
                    if mask >> bit & 1:
                        other = owner.get((byte, bit))
                        if other is not None:
                            raise Fault(f.where, "shared bit", f"bit 0x{1 << bit:02X} of byte {byte} is also in function {other.name}")
                        owner[(byte, bit)] = f
            if f.link_given and (not 0 <= f.link < ALL_ONES or f.link >> 30 != 3):
                raise Fault(f.where, "link", f"0x{f.link:08X} is not a settings key's item id")
        nvalues = sum(len(f.values) for f in self.functions)
        if head["functions"] != len(self.functions) or head["values"] != nvalues:
            raise Fault(self.where, "counts", f"header says {head['functions']} functions and {head['values']} values, "
                        f"the records hold {len(self.functions)} and {nvalues}")
        self.extra = {}
        found = {
            "multi_byte": sum(1 for f in self.functions if f.multi),
            "off_on": sum(1 for f in self.functions if f.is_off_on()),
            "single": sum(1 for f in self.functions if len(f.values) == 1),
            "max_values": max((len(f.values) for f in self.functions), default=0),
            "free_bytes": byte_ranges(b for b in range(self.length) if all((b, bit) not in owner for bit in range(8))),
        }
        for key in sorted(GROUP_TOTALS & set(head)):
            given = [list(r) for r in head[key]] if key == "free_bytes" else head[key]
            if given != found[key]:
                raise Fault(self.where, "counts", f"header says {key} = {given}, the records give {found[key]}")
            self.extra[key] = found[key]

    def totals(self):
        text = (f"{self.name}: group {self.number}, data id 0x{self.data_id:04X}, length {self.length}, "
                f"{len(self.functions)} functions, {sum(len(f.values) for f in self.functions)} values")
        for key in sorted(self.extra):
            value = self.extra[key]
            if key == "free_bytes":
                value = " ".join(f"{a}-{b}" if a != b else str(a) for a, b in value) or "none"
            text += f", {key} {value}"
        return text


def c_text(text):
    out = []
    for ch in text.encode("utf-8"):
        if ch in (0x22, 0x5C):
            out.append("\\" + chr(ch))
        elif 0x20 <= ch < 0x7F and ch != 0x3F:  # '?' escaped: no trigraphs
            out.append(chr(ch))
        else:
            out.append(f"\\{ch:03o}")
    return '"' + "".join(out) + '"'


def render(group, source_name):
    pool = []
    offsets = {}
    value_rows = []
    for f in group.functions:
        for vname, data in f.values:
            key = tuple(data)
            if key not in offsets:
                offsets[key] = len(pool)
                pool.extend(data)
            value_rows.append(f"        {{{c_text(vname)}, {len(data)}u, kBytes + {offsets[key]}}},")
    lines = [
        f"// Generated by gen_catalogue.py from {source_name}: do not edit.",
        '#include "CodingGroupTable.hpp"',
        "",
        "namespace NSysetMeta",
        "{",
        "namespace",
        "{",
        "    const std::uint8_t kBytes[] = {",
    ]
    for k in range(0, len(pool), 16):
        lines.append("        " + ", ".join(f"0x{b:02X}" for b in pool[k:k + 16]) + ",")
    lines += ["    };", "", "    const SCodingValueRecord kValues[] = {"]
    lines += value_rows
    lines += ["    };", "", "    const SCodingFunctionRecord kFunctions[] = {"]
    for f in group.functions:
        lines.append(f"        {{{c_text(f.name)}, 0x{f.item_id:08X}u, {f.length}u, {len(f.values)}u, 0x{f.link:08X}u}},")
    lines += [
        "    };",
        "",
        f"    const SCodingGroupRecord kGroup = {{{c_text(group.name)}, {group.number}u, 0x{group.data_id:04X}u, "
        f"{group.length}u, {len(group.functions)}u, kFunctions, kValues}};",
        "}",
        "",
        f"void {group.builder}(tSysetMetaItemPtr root)",
        "{",
        "    buildCodingGroup(root, kGroup);",
        "}",
        "}",
        "",
    ]
    return "\n".join(lines)


KEYS_HEAD = {"builder", "count"}
KEY_KEYS = {"name", "item_id", "size", "storage", "data_type", "mirror_index", "source", "link"}
SOURCE_KEYS = {"name", "item_id", "length", "link"}
DATA_TYPES = {"Bool": 1, "Int8": 2, "UInt8": 3, "Int16": 4, "UInt16": 5, "Int32": 6, "UInt32": 7, "Int64": 8,
              "UInt64": 9, "Float": 10, "Double": 11, "CZyBuffer": 12, "CZyString": 13, "CZyByteStream": 14}
STORAGE = {1: "Key", 8: "Mirror"}
MIRROR_SLOTS = 10


class Key:
    def __init__(self, where, rec):
        self.where = where
        check_record(where, rec, KEY_KEYS, ("name", "item_id", "size", "storage", "data_type"),
                     ("item_id", "size", "storage", "mirror_index", "source", "link"))
        if rec["data_type"] not in DATA_TYPES:
            raise Fault(where, "format", f"data type {rec['data_type']!r} is none of " + ", ".join(DATA_TYPES))
        self.name = rec["name"]
        self.item_id = rec["item_id"]
        self.size = rec["size"]
        self.storage = rec["storage"]
        self.data_type = rec["data_type"]
        self.mirror_index = rec.get("mirror_index")
        self.source = rec.get("source", ALL_ONES)
        self.link = rec.get("link", ALL_ONES)
        if not 0 <= self.item_id < ALL_ONES or self.item_id >> 30 != 3:
            raise Fault(where, "item id", f"0x{self.item_id:08X} is not of kind 11")
        if not 0 < self.size <= 0xFFFF:
            raise Fault(where, "format", f"size {self.size} out of range")
        if self.storage not in STORAGE:
            raise Fault(where, "storage", f"storage type {self.storage} is neither 1 nor 8")
        if self.storage == 8 and self.mirror_index is None:
            raise Fault(where, "mirror index", "a key of storage type 8 needs a mirror index")
        if self.storage != 8 and self.mirror_index is not None:
            raise Fault(where, "mirror index", f"a key of storage type {self.storage} has mirror index {self.mirror_index}")
        if self.mirror_index is not None and not 0 <= self.mirror_index < MIRROR_SLOTS:
            raise Fault(where, "mirror index", f"{self.mirror_index} is not 0 to {MIRROR_SLOTS - 1}")
        if self.storage != 8 and "source" in rec:
            raise Fault(where, "link", f"a key of storage type {self.storage} has a source")
        if "link" in rec and (not 0 <= self.link < ALL_ONES or self.link >> 30 != 3):
            raise Fault(where, "link", f"0x{self.link:08X} is not a settings key's item id")


class Keys:
    def __init__(self, path, doc):
        self.path = path
        head = doc.get("keys")
        unknown = sorted(set(doc) - {"keys", "key", "source"})
        if unknown:
            raise Fault(path, "format", "unknown table " + ", ".join(unknown))
        if not isinstance(head, dict) or set(head) != KEYS_HEAD:
            raise Fault(path, "format", "[keys] needs exactly " + ", ".join(sorted(KEYS_HEAD)))
        if not isinstance(head["builder"], str) or not IDENT.match(head["builder"]):
            raise Fault(path, "format", "[keys] 'builder' is not a C++ name")
        self.builder = head["builder"]
        self.where = f"{path}: keys"
        recs = doc.get("key", [])
        srcs = doc.get("source", [])
        if not isinstance(recs, list) or not isinstance(srcs, list):
            raise Fault(self.where, "format", "'key' and 'source' are lists of records")
        self.keys = [Key(f"{self.where}: key {r.get('name', '?')}", r) for r in recs]
        # Items built outside the descriptions that a key may carry.
        self.outside = []
        for r in srcs:
            where = f"{self.where}: source {r.get('name', '?')}"
            if set(r) != SOURCE_KEYS or not all(is_int(r[k]) for k in SOURCE_KEYS - {"name"}):
                raise Fault(where, "format", "a source needs exactly " + ", ".join(sorted(SOURCE_KEYS)))
            self.outside.append((where, r["item_id"], r["length"], r["link"]))
        if head["count"] != len(self.keys):
            raise Fault(self.where, "counts", f"header says {head['count']} keys, the records hold {len(self.keys)}")
        names = {}
        ids = {}
        slots = {}
        previous = None
        for k in self.keys:
            if k.name in names:
                raise Fault(k.where, "doubled name", "twice in the keys")
            names[k.name] = k
            if k.item_id in ids:
                raise Fault(k.where, "item id", f"0x{k.item_id:08X} is also key {ids[k.item_id].name}")
            ids[k.item_id] = k
            if k.mirror_index is not None:
                if k.mirror_index in slots:
                    raise Fault(k.where, "mirror index", f"{k.mirror_index} is also used by key {slots[k.mirror_index].name}")
                slots[k.mirror_index] = k
            # The root's children stand in byte-wise name order.
            if previous is not None and previous.name.encode() >= k.name.encode():
                raise Fault(k.where, "order", f"listed after {previous.name}; keys stand in byte-wise name order")
            previous = k
        self.by_id = ids

    def check_links(self, groups):
        """Both ways: a key's source names the key as its link, and every link
        names a key of storage type 8 whose source it is."""
        items = {}  # item id -> (where, length, link)
        for where, item_id, length, link in self.outside:
            items[item_id] = (where, length, link)
        for g in groups:
            for f in g.functions:
                items[f.item_id] = (f.where, f.length, f.link)
        for k in self.keys:
            items[k.item_id] = (k.where, k.size, k.link)
        for k in self.keys:
            if k.source == ALL_ONES:
                continue
            if k.source not in items:
                raise Fault(k.where, "link", f"source 0x{k.source:08X} is no item of the descriptions")
            where, length, link = items[k.source]
            if link != k.item_id:
                raise Fault(k.where, "link", f"source 0x{k.source:08X} does not link back (its link is 0x{link:08X})")
            if k.size != length:
                raise Fault(k.where, "link", f"size {k.size} differs from the length {length} of source 0x{k.source:08X}")
        for item_id, (where, _, link) in sorted(items.items()):
            if link == ALL_ONES:
                continue
            key = self.by_id.get(link)
            if key is None or key.storage != 8 or key.source != item_id:
                raise Fault(where, "link", f"0x{link:08X} is no key of storage type 8 whose source is 0x{item_id:08X}")

    def totals(self):
        return (f"keys: {len(self.keys)} keys, {sum(1 for k in self.keys if k.storage == 8)} of storage type 8, "
                f"{sum(1 for k in self.keys if k.source != ALL_ONES)} with a source")


def render_keys(keys, source_name):
    lines = [
        f"// Generated by gen_catalogue.py from {source_name}: do not edit.",
        '#include "SettingsKeyTable.hpp"',
        "",
        "namespace NSysetMeta",
        "{",
        "namespace",
        "{",
        "    const SSettingsKeyRecord kKeys[] = {",
    ]
    for k in keys.keys:
        index = -1 if k.mirror_index is None else k.mirror_index
        lines.append(f"        {{{c_text(k.name)}, 0x{k.item_id:08X}u, {k.size}u, ESysetMetaStorageType::{STORAGE[k.storage]}, "
                     f"ESysetMetaDataType::{k.data_type}, {index}, 0x{k.source:08X}u, 0x{k.link:08X}u}},")
    lines += [
        "    };",
        "}",
        "",
        f"void {keys.builder}(tSysetMetaItemPtr root)",
        "{",
        "    buildKeys(root, kKeys, sizeof(kKeys) / sizeof(kKeys[0]));",
        "}",
        "}",
        "",
    ]
    return "\n".join(lines)


def load(path):
    try:
        with open(path, "rb") as fh:
            doc = tomllib.load(fh)
    except OSError as e:
        raise Fault(path, "read", e.strerror or str(e))
    except tomllib.TOMLDecodeError as e:
        raise Fault(path, "format", str(e))
    if "keys" in doc:
        return Keys(path, doc)
    return Group(path, doc)


def main(argv):
    ap = argparse.ArgumentParser(description="Check coding-group descriptions and write their tables.")
    ap.add_argument("-o", "--output", help="the C++ file to write (one description)")
    ap.add_argument("--check", action="store_true", help="only check, and print each group's totals")
    ap.add_argument("descriptions", nargs="+", metavar="DESCRIPTION.toml",
                    help="group descriptions, or first the keys description and then the groups")
    args = ap.parse_args(argv)
    if args.check == bool(args.output):
        ap.error("give either --check or -o OUTPUT")
    try:
        loaded = [load(p) for p in args.descriptions]
        keys = [d for d in loaded if isinstance(d, Keys)]
        groups = [d for d in loaded if isinstance(d, Group)]
        if len(keys) > 1:
            ap.error("give at most one keys description")
        if args.output and len(loaded) != 1 and not isinstance(loaded[0], Keys):
            ap.error("-o takes one group description, or a keys description and the groups it links to")
        if keys:
            keys[0].check_links(groups)
    except Fault as e:
        print(f"gen_catalogue: {e}", file=sys.stderr)
        return 1
    if args.check:
        for d in loaded:
            print(d.totals())
        return 0
    name = args.descriptions[0].rsplit("/", 1)[-1]
    text = render_keys(loaded[0], name) if isinstance(loaded[0], Keys) else render(loaded[0], name)
    with open(args.output, "w", encoding="utf-8") as fh:
        fh.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
