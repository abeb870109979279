#!/usr/bin/env python3
"""status_events.py: the event lines of a service's statuses, period after
period, and the system log's error records of a world's nodes."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FILTER = os.path.join(HERE, "..", "status_events.py")

REGISTRY_RULES = r"""
rows '^Connected Servers:' '^\s*(?P<pid>\S+)  (?P<proc>.*?)\s+<[\d.]+>\s+(?P<name>\S+ \d+\.\d+)' '{name} {proc} (pid {pid})' 'registered again: {name}'
rows '^Connected Clients:' '^\s*(?P<pid>\S+)  (?P<proc>.*?)\s+<[\d.]+>\s*<[\d.]+>\s+(?P<name>\S+ \d+\.\d+)' 'client {proc} (pid {pid}) of {name}' 'attached again: {proc}'
event '^master: '
ignore .
"""


def registry(servers, clients=(), master="CONNECTED", servers_total=7):
    text = "nameregistry slave\nmaster: /net/local/srv/nameregistry (%s)\nversion: 4.0.57\n" % master
    text += "\nStatistics:\n   Servers: %d|%d , cached : 0\n" % (len(servers), servers_total)
    text += "\nConnected Servers:\n     pid  Process          ServerId       Interface\n"
    for i, (pid, proc, name) in enumerate(servers):
        text += "%8s  %-16s %-14s %s\n" % (pid, proc, "<1.%d>" % (i + 1), name)
    if clients:
        text += "\nConnected Clients:\n     pid  Process          ClientId      ServerId        Interface\n"
        for i, (pid, proc, name) in enumerate(clients):
            text += "%8d  %-16s %-14s%-14s  %s\n" % (pid, proc, "<1.%d>" % (i + 9), "<1.%d>" % (i + 1), name)
    return text + "\n"


SQL = (101, "sqlstored", "Dms.DSYSDmsSql 3.2")
DEMO = (102, "demo-server", "demo.Ping 1.0")
ROLE = (103, "Persistency", "Persistency.DSYSOnOff 1.0")
CLIENT = (104, "demo-client", "demo.Ping 1.0")
# A server of another node's registry, known by its node's address.
TCP_SERVER = ("0.0.0.3", "", "ZySWDLDeviceController.SGSwdl 3.0")

PROBE_RULES = r"""
count 'demo {1} answered (last {2} ms)' '^request (\d+) answered in ([\d.]+) ms'
"""

# (what, rules, the statuses period after period, the events expected after
# each period but the first, the heartbeat after the last)
CASES = [
    ("a first status prints nothing", REGISTRY_RULES, [registry([SQL, DEMO])], [], None),
    ("a server added, one gone and two rows swapped", REGISTRY_RULES,
     [registry([SQL, DEMO, ROLE], [CLIENT]), registry([DEMO, SQL, TCP_SERVER], [CLIENT], servers_total=9)],
     [["- Persistency.DSYSOnOff 1.0 Persistency (pid 103)", "+ ZySWDLDeviceController.SGSwdl 3.0 (pid 0.0.0.3)"]],
     None),
    ("a client detached, then attached again", REGISTRY_RULES,
     [registry([DEMO], [CLIENT]), registry([DEMO]), registry([DEMO], [(106, "demo-client", "demo.Ping 1.0")])],
     [["- client demo-client (pid 104) of demo.Ping 1.0"], ["+ client demo-client (pid 106) of demo.Ping 1.0"]], None),
    ("a slave's master link lost and back", REGISTRY_RULES,
     [registry([DEMO]), registry([DEMO], master="NOT CONNECTED"), registry([DEMO])],
     [["master: /net/local/srv/nameregistry (NOT CONNECTED)"], ["master: /net/local/srv/nameregistry (CONNECTED)"]],
     None),
    ("a counter line that changes prints nothing and feeds the heartbeat", PROBE_RULES,
     ["request 1 answered in 0.4 ms\n", "request 11 answered in 0.3 ms\n", "request 21 answered in 0.5 ms\n"],
     [[], []], ["probe\tdemo 21 answered (last 0.5 ms)"]),
    ("a probe's state line that changes", "",
     ["attr\topstate\tFullyOperable\nanswer\tadd3\texecute\tcode=0\n",
      "attr\topstate\tSuspended\nanswer\tadd3\texecute\tcode=0\n",
      "attr\topstate\tSuspended\nanswer\tadd4\texecute\tcode=83\n"],
     [["attr\topstate\tSuspended"], ["answer\tadd4\texecute\tcode=83"]], None),
    ("the same record twice more in a growing status prints twice", "",
     ["*** LOST 3 trace messages (pid=7) ***\n",
      "*** LOST 3 trace messages (pid=7) ***\n" * 3],
     [["*** LOST 3 trace messages (pid=7) ***"] * 2], None),
    ("an empty status", "", ["", "", ""], [[], []], None),
    ("a status whose command failed prints once, not every period", "",
     ["state Off\n", "(no status)\n", "(no status)\n", "state Off\n", "(no status)\n"],
     [["(no status)"], [], ["state Off"], ["(no status)"]], None),
]


class Dir:
    """A status folder as scripts/run keeps it."""

    def __init__(self, test, names):
        self.tmp = tempfile.TemporaryDirectory()
        test.addCleanup(self.tmp.cleanup)
        self.path = self.tmp.name
        self.put("services", "".join(n + "\n" for n in names))

    def put(self, name, text):
        with open(os.path.join(self.path, name), "w", encoding="utf-8") as f:
            f.write(text)

    def get(self, name):
        with open(os.path.join(self.path, name), encoding="utf-8") as f:
            return f.read()

    def period(self, *args):
        r = subprocess.run([sys.executable, FILTER, self.path] + list(args), capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("status_events.py failed (%d): %s" % (r.returncode, r.stderr))
        return r.stdout.splitlines()


class ServiceEvents(unittest.TestCase):
    def test_cases(self):
        for what, rules, statuses, expected, heartbeat in CASES:
            with self.subTest(what):
                d = Dir(self, ["probe"])
                d.put("probe.rules", rules)
                got = []
                for i, status in enumerate(statuses):
                    d.put("probe.cur", status)
                    events = d.period()
                    if i == 0:
                        self.assertEqual(events, [], "the first status")
                    else:
                        got.append(events)
                self.assertEqual(got, [["probe: " + e for e in period] for period in expected])
                if heartbeat is not None:
                    self.assertEqual(d.get("heartbeat").splitlines(), heartbeat)

    def test_restarted_registry_names_the_servers_back(self):
        d = Dir(self, ["nameregistry", "demo-client"])
        d.put("nameregistry.rules", REGISTRY_RULES)
        d.put("demo-client.rules", PROBE_RULES)
        d.put("demo-client.cur", "request 5 answered in 0.3 ms\n")
        # A process with two clients, and a client of another node (no name).
        clients = [CLIENT, (107, "dms-probe", "Dms.DSYSDmsSql 3.2"), (107, "dms-probe", "Dms.DSYSOnOff 1.1"),
                   (26, "", "demo.Ping 1.0")]
        d.put("nameregistry.cur", registry([SQL, DEMO, ROLE], clients))
        self.assertEqual(d.period(), [])
        d.put("nameregistry.cur", registry([DEMO, SQL], clients))
        self.assertEqual(d.period("--restarted", "nameregistry"), [
            "nameregistry: registered again: demo.Ping 1.0, Dms.DSYSDmsSql 3.2",
            "nameregistry: - Persistency.DSYSOnOff 1.0 Persistency (pid 103)",
            "nameregistry: attached again: demo-client, dms-probe",
        ])
        # Only the service named was restarted; the next period is a plain one.
        self.assertEqual(d.period(), [])
        self.assertEqual(d.get("heartbeat"), "demo-client\tdemo 5 answered (last 0.3 ms)\n")

    def test_bad_rule_is_refused_with_its_line(self):
        d = Dir(self, ["probe"])
        d.put("probe.rules", "count 'only a template'\n")
        d.put("probe.cur", "x\n")
        r = subprocess.run([sys.executable, FILTER, d.path], capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("rule 1", r.stderr)


# (what, rules, status, the figure of the service's line in the run's list)
SUMMARY_RULES = REGISTRY_RULES + r"""
summary '{1} servers' '^\s+Servers: (\d+)\|'
summary 'master {1}' '^master: .*\((\w+(?: \w+)?)\)$'
"""
SUMMARIES = [
    ("a registry: its summary lines in status order", SUMMARY_RULES, registry([SQL, DEMO], [CLIENT]),
     "master CONNECTED, 2 servers"),
    ("a counter when no summary rule fits", PROBE_RULES, "attached\nrequest 7 answered in 0.3 ms\n",
     "demo 7 answered (last 0.3 ms)"),
    ("the last event line past ignored ones", "ignore '^text '", "state Off\nstate On\ntext noise\n", "state On"),
    ("the last line when everything is ignored", "ignore .", "a   b\n\nlast\tone\n", "last one"),
    ("lines counted by {n}", "summary '{n} trace nodes' '^/dev/rq5trace/'\nignore .",
     "/dev/rq5trace/a\npid 1 received 3\n/dev/rq5trace/b\n", "2 trace nodes"),
    ("at most three, and how many more", "summary '{1}' '^if (\\S+)$'", "".join("if I%d\n" % i for i in range(5)),
     "I0, I1, I2 and 2 more"),
    ("a long line is cut", "", "x" * 150 + "\n", "x" * 99 + "\u2026"),
    ("an empty status", "", "", "(empty status)"),
]


class Summaries(unittest.TestCase):
    def test_cases(self):
        for what, rules, status, expected in SUMMARIES:
            with self.subTest(what):
                d = Dir(self, ["probe"])
                d.put("probe.rules", rules)
                d.put("probe.cur", status)
                self.assertEqual(d.period("--summary"), ["probe\t" + expected])
                self.assertFalse(os.path.exists(os.path.join(d.path, "probe.prev")), "a summary compares nothing")


def slog(records):
    """plat-sloginfo's output of (pid, severity number, text) records."""
    names = ["shutdown", "critical", "error", "warning", "notice", "info", "debug1", "debug2"]
    out = "%-19s %6s %3s %5s %8s %-8s %s\n" % ("time", "pid", "tid", "major", "minor", "severity", "text")
    for i, (pid, sev, text) in enumerate(records):
        out += "Dec 30 16:40:%02d.%03d %6d %3d %5d %8d %-8s %s\n" % (i % 60, i, pid, 1, 0, 10000, names[sev], text)
    return out


class SystemLogEvents(unittest.TestCase):
    def test_error_or_worse_prints_once_per_record(self):
        d = Dir(self, [])
        d.put("nodes", "local\nslave\n")
        d.put("pids", "201 nameregistry\n301 most\n")
        all_severities = {
            "local": [(201, s, "local record %d" % s) for s in range(8)],
            "slave": [(301, s, "slave record %d" % s) for s in range(8)],
        }
        for node, records in all_severities.items():
            d.put(node + ".slog", slog(records))
        first = [
            "slog@local: shutdown nameregistry (pid 201): local record 0",
            "slog@local: critical nameregistry (pid 201): local record 1",
            "slog@local: error nameregistry (pid 201): local record 2",
            "slog@slave: shutdown most (pid 301): slave record 0",
            "slog@slave: critical most (pid 301): slave record 1",
            "slog@slave: error most (pid 301): slave record 2",
        ]
        self.assertEqual(d.period(), first)
        self.assertEqual(d.period(), [], "each record prints once")
        # One more error on slave, the same text as an earlier one: a new record.
        d.put("slave.slog", slog(all_severities["slave"] + [(301, 6, "chatter"), (301, 2, "slave record 2")]))
        self.assertEqual(d.period(), ["slog@slave: error most (pid 301): slave record 2"])
        self.assertEqual(d.get("errors"), "7\n")

    def test_expected_records(self):
        d = Dir(self, [])
        d.put("nodes", "local\n")
        # Pids above the kernel's highest: no process of this machine has them.
        d.put("slog.expected", "once ^List of initial .* IS EMPTY!$\nquiet ^\\d+ : libtapserver: '.*' attached with id\n")
        empty = (4194401, 1, "List of initial Persistency files processed by Guardian IS EMPTY!")
        attach = (4194402, 2, "0004194402 : libtapserver: '/dev/rq5trace/most' attached with id 5")
        d.put("local.slog", slog([empty, attach, attach]))
        self.assertEqual(d.period(), [
            "slog@local: critical ? (pid 4194401): List of initial Persistency files processed by Guardian IS EMPTY! "
            "(expected)"
        ])
        d.put("local.slog", slog([empty, attach, attach, empty, (4194403, 2, "real trouble")]))
        self.assertEqual(d.period(), ["slog@local: error ? (pid 4194403): real trouble"])
        self.assertEqual(d.get("errors"), "1\n")


if __name__ == "__main__":
    unittest.main()
