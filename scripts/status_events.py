#!/usr/bin/env python3
"""Turns each service's previous and current status into its event lines.

  status_events.py DIR [--restarted NAME]...
  status_events.py DIR --summary

DIR/services names the services, one a line, in the order they print. For
each NAME, DIR/NAME.cur is its current status and DIR/NAME.rules its rules
(below); the filter keeps the status it last compared in DIR/NAME.prev. A
service without a .prev prints nothing: its first status was shown whole.
Each event is printed as "NAME: TEXT". The last value of every counter goes
to DIR/heartbeat ("NAME<TAB>TEXT", in service order).

DIR/nodes names the nodes whose system logs are watched; DIR/NODE.slog is the
output of plat-sloginfo for that node (records in time order, so a record is
new when it lies past the count of those already seen, kept in
DIR/NODE.seen). Each new record of severity error or worse prints once as
"slog@NODE: SEVERITY PROGRAM (pid P): TEXT", the program from DIR/pids
("PID NAME" lines) or /proc. DIR/slog.expected lists records that are no
news ("once REGEX": printed once, marked expected; "quiet REGEX": never).
The count of error records printed so far is kept in DIR/errors.

Rules, one a line, shell-quoted words, the first that fits a line wins:
  rows HEADER ROW TEMPLATE [AGAIN]
                             the lines after a line matching HEADER, up to an
                             empty line, are rows of a table: those matching
                             ROW are rendered with TEMPLATE ({NAME} or {N}: a
                             group of ROW); a row that came prints "+ ROW",
                             one that went "- ROW"; order does not matter.
                             AGAIN, "LABEL: TEMPLATE", names the rows that
                             are back after a restart
  count TEMPLATE REGEX       a counter: never an event; its last value,
                             TEMPLATE with {1}, {2}... from REGEX's groups,
                             goes to the heartbeat
  ignore REGEX               shown in the full status only
  event REGEX                an event whenever it is new
  summary TEMPLATE REGEX     the figure of the service's line in the run's
                             list: TEMPLATE for each line matching REGEX
                             (at most three, joined by ", "), or once with
                             {n} the number of such lines; it does not
                             change which lines are events
Any other line is an event when it is new: when it occurs more often than in
the previous status ("(no status)" of a failed command prints once, until the
status works again). After --restarted NAME the rows of NAME that are back
print as one line, "LABEL: ROW, ROW, ..." by the AGAIN of their rule.

--summary prints "NAME<TAB>FIGURE" for each service from its current status
and changes nothing: the summary rule's lines, else its counters, else the
last event line of the status, else its last line (cut to 100 characters).
"""
import os
import re
import shlex
import sys
from collections import Counter

SEVERITIES = ["shutdown", "critical", "error", "warning", "notice", "info", "debug1", "debug2"]
WORST_SHOWN = 2  # error


class Rules:
    def __init__(self, text):
        self.rows = []  # (header, row, template)
        self.summaries = []  # (regex, template)
        self.lines = []  # (kind, regex, template)
        for number, line in enumerate(text.splitlines(), 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            words = shlex.split(line)
            kind, args = words[0], words[1:]
            want = {"rows": (3, 4), "count": (2,), "ignore": (1,), "event": (1,), "summary": (2,)}.get(kind)
            if want is None or len(args) not in want:
                raise ValueError("rule %d: '%s' is not a rule" % (number, line))
            if kind == "rows":
                self.rows.append((re.compile(args[0]), re.compile(args[1]), args[2], args[3] if len(args) > 3 else ""))
            elif kind == "count":
                self.lines.append((kind, re.compile(args[1]), args[0]))
            elif kind == "summary":
                self.summaries.append((re.compile(args[1]), args[0]))
            else:
                self.lines.append((kind, re.compile(args[0]), None))

    def split(self, status):
        """The status's table rows (per rows rule, rendered), its event lines
        and its counters' last texts."""
        rows = [dict() for _ in self.rows]  # rendered -> its AGAIN text, in order
        events = []
        counters = []
        section = None
        for line in status.splitlines():
            if section is not None:
                if not line.strip():
                    section = None
                    continue
                _, row, template, again = self.rows[section]
                m = row.search(line)
                if m:
                    rows[section][render(template, m)] = render(again.partition(": ")[2], m)
                continue
            entered = next((i for i, rule in enumerate(self.rows) if rule[0].search(line)), None)
            if entered is not None:
                section = entered
                continue
            kind, m, template = "event", None, None
            for k, regex, t in self.lines:
                m = regex.search(line)
                if m:
                    kind, template = k, t
                    break
            if kind == "count":
                counters = [c for c in counters if c[0] != template] + [(template, render(template, m))]
            elif kind == "event" and line.strip():
                events.append(line.rstrip())
        return rows, events, [text for _, text in counters]


    def summary(self, status):
        """The figure of the service's line in the run's list."""
        lines = [line for line in status.splitlines() if line.strip()]
        found = []
        counted = {}  # a template with {n}: rendered once, at its first line
        for line in lines:
            for regex, template in self.summaries:
                m = regex.search(line)
                if not m:
                    continue
                if "{n}" in template:
                    if template not in counted:
                        found.append(template)
                    counted[template] = counted.get(template, 0) + 1
                else:
                    found.append(render(template, m))
                break
        found = [t.replace("{n}", str(counted[t])) if t in counted else t for t in found]
        if found:
            more = len(found) - 3
            text = ", ".join(found[:3]) + (" and %d more" % more if more > 0 else "")
        else:
            _, events, counters = self.split(status)
            text = ", ".join(counters) or (events[-1] if events else (lines[-1] if lines else "(empty status)"))
        text = re.sub(r"\s+", " ", text).strip()
        return text if len(text) <= 100 else text[:99] + "\u2026"


def render(template, match):
    groups = {str(i): (g or "").strip() for i, g in enumerate(match.groups(), 1)}
    groups.update({k: (v or "").strip() for k, v in match.groupdict().items()})
    text = re.sub(r"\{(\w+)\}", lambda m: groups.get(m.group(1), m.group(0)), template)
    return re.sub(" +", " ", text).strip()  # an empty group leaves no gap


def read(path, default=None):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return default


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def service_events(rules, prev, cur, restarted):
    """The event lines of one service, and its counters."""
    cur_rows, cur_events, counters = rules.split(cur)
    if prev is None:
        return [], counters
    prev_rows, prev_events, _ = rules.split(prev)
    out = []
    for (_, _, _, again), before, now in zip(rules.rows, prev_rows, cur_rows):
        back = list(dict.fromkeys(now[r] for r in now if r in before and now[r]))  # once each
        if restarted and again and back:
            out.append(again.partition(": ")[0] + ": " + ", ".join(back))
        out += ["- " + r for r in before if r not in now]
        out += ["+ " + r for r in now if r not in before]
    seen = Counter(prev_events)
    for line in cur_events:
        if seen[line] > 0:
            seen[line] -= 1
        else:
            out.append(line)
    return out, counters


def program_of(pid, names):
    if pid in names:
        return names[pid]
    comm = read("/proc/%s/comm" % pid)
    return comm.strip() if comm else "?"


def slog_events(d):
    """New records of severity error or worse on each node."""
    nodes = (read(os.path.join(d, "nodes")) or "").split()
    if not nodes:
        return []
    names = {}
    for line in (read(os.path.join(d, "pids")) or "").splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2:
            names[parts[0]] = parts[1].strip()
    expected = []
    for line in (read(os.path.join(d, "slog.expected")) or "").splitlines():
        if line.strip():
            how, regex = line.split(None, 1)
            expected.append((how, re.compile(regex)))
    shown_once = set((read(os.path.join(d, "slog.once")) or "").splitlines())
    out = []
    errors = int((read(os.path.join(d, "errors")) or "0").strip() or 0)
    for node in nodes:
        records = [r for r in (read(os.path.join(d, node + ".slog")) or "").splitlines() if record(r)]
        seen = int((read(os.path.join(d, node + ".seen")) or "0").strip() or 0)
        if seen > len(records):  # a new log
            seen = 0
        for r in records[seen:]:
            pid, sev, text = record(r)
            if SEVERITIES.index(sev) > WORST_SHOWN:
                continue
            how = next((h for h, regex in expected if regex.search(text)), None)
            if how == "quiet" or (how == "once" and text in shown_once):
                continue
            line = "slog@%s: %s %s (pid %s): %s" % (node, sev, program_of(pid, names), pid, text)
            if how == "once":
                shown_once.add(text)
                line += " (expected)"
            else:
                errors += 1
            out.append(line)
        write(os.path.join(d, node + ".seen"), "%d\n" % len(records))
    write(os.path.join(d, "slog.once"), "".join(t + "\n" for t in sorted(shown_once)))
    write(os.path.join(d, "errors"), "%d\n" % errors)
    return out


# "Dec 30 16:40:01.123    pid tid major    minor severity text"
RECORD = re.compile(r"^\w{3} +\d+ [\d:.]+ +(\d+) +\d+ +\d+ +\d+ (%s) ?(.*)$" % "|".join(SEVERITIES))


def record(line):
    m = RECORD.match(line)
    return (m.group(1), m.group(2), m.group(3).strip()) if m else None


def services(d):
    """(name, its files' base path, current status, rules) of each service
    with a status; ValueError names a service whose rules are bad."""
    for name in (read(os.path.join(d, "services")) or "").splitlines():
        base = os.path.join(d, name)
        cur = read(base + ".cur") if name else None
        if cur is None:
            continue
        try:
            rules = Rules(read(base + ".rules") or "")
        except ValueError as e:
            raise ValueError("%s: bad rules: %s" % (name, e))
        yield name, base, cur, rules


def summaries(d):
    out = ["%s\t%s\n" % (name, rules.summary(cur)) for name, _, cur, rules in services(d)]
    sys.stdout.write("".join(out))
    return 0


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) >= 2 else 2
    d = argv[1]
    if argv[2:] == ["--summary"]:
        try:
            return summaries(d)
        except ValueError as e:
            print(e, file=sys.stderr)
            return 2
    restarted = set()
    rest = argv[2:]
    while rest:
        if rest[0] == "--restarted" and len(rest) > 1:
            restarted.add(rest[1])
            rest = rest[2:]
        else:
            print("status_events.py: unknown argument '%s'" % rest[0], file=sys.stderr)
            return 2
    beats = []
    out = []
    try:
        found = list(services(d))
    except ValueError as e:
        print(e, file=sys.stderr)
        return 2
    for name, base, cur, rules in found:
        events, counters = service_events(rules, read(base + ".prev"), cur, name in restarted)
        out += ["%s: %s" % (name, e) for e in events]
        beats += ["%s\t%s" % (name, c) for c in counters]
        write(base + ".prev", cur)
    out += slog_events(d)
    write(os.path.join(d, "heartbeat"), "".join(b + "\n" for b in beats))
    if out:
        sys.stdout.write("".join(line + "\n" for line in out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
