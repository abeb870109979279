# Sourced by scripts/run: the unit's services in start order, one entry each.
#   add_service [--needed] NAME "START" "READY" "STATUS" ["RULES"]
# NAME     the service's name in the run's lines; its output goes to
#          $logs/NAME.log. --needed: the others need it, so the run ends when
#          it does not come up or exits (any other is reported, the rest runs).
# START    the command that starts it, in a session of its own.
# READY    a check that succeeds once the service is ready: something it
#          printed, serves or logs (the run waits for it, up to two minutes).
# STATUS   a command that prints its status from what it serves, prints or
#          logs (the run shows it whole on kill -USR2 and with
#          --full-status, and its summary in the list after start-up). Every service has one; a feeder, a script that only
#          writes to a probe, has "feeds PROBE" and is listed with its probe.
# RULES    which lines of the status are events, one rule a line (the head of
#          scripts/status_events.py describes them): "rows HEADER ROW TEMPLATE"
#          for the rows of a table, "count TEXT REGEX" for a line that only counts up (its TEXT
#          goes into the minute's heartbeat), "ignore REGEX" for a line shown
#          in the full status only, "summary TEXT REGEX" for the figure of
#          the service's line in the run's list (else its counter or last
#          state line). Any other line is an event when it is new.
# The commands are evaluated by scripts/run when it gets to them ($tree: the
# build tree the run uses). slog_expected lists system-log records of
# severity error or worse that are no news ("once REGEX": shown once, marked
# expected; "quiet REGEX": never shown). stop_status[NAME] is the exit status
# of a service that ends on SIGTERM with one other than 0.

# The rows of node $2's name registry (default: this node) that service $1
# registered.
served() {
  local pid
  pid=$(awk -v n="$1" '$2 == n { p = $1 } END { print p }' "$st/pids")
  [ -n "$pid" ] || return 1
  env ${2:+PLAT_NODE=$2} plat-cat /srv/nameregistry |
    awk -v p="$pid" '/^Connected Servers:/ { s = 1; next } s && /^$/ { s = 0 } s && $1 == p' | grep .
}
# The objects that the probe of log $1 created, each with its last finished
# status (its own objects only: the agent sends every probe the statuses of
# all); with $2, the last $2 of them.
swdl_objects() {
  awk -v last="${2:-0}" '
    /^created id=0x/ { id = substr($2, 4); name[id] = substr($3, 6); order[++n] = id }
    /^status reg=[0-9]+ id=0x.* finished=1/ { id = substr($3, 4); s = $0; sub(/^status reg=[0-9]+ /, "", s); done[id] = s }
    END { for (i = (last > 0 && n > last ? n - last + 1 : 1); i <= n; i++) print name[order[i]] ": " done[order[i]] }
  ' "$logs/$1.log"
}
# A registry's events: who registers and attaches, and a slave's master link;
# its line in the run's list: how many servers and clients it has.
registry_rules=$(cat <<'RULES'
summary '{1} servers' '^\s+Servers: (\d+)\|'
summary '{1} clients' '^\s+Clients: (\d+)\|'
summary 'master {1}' '^master: .*\((\w+(?: \w+)?)\)$'
rows '^Connected Servers:' '^\s*(?P<pid>\S+)  (?P<proc>.*?)\s+<[\d.]+>\s+(?P<name>\S+ \d+\.\d+)' '{name} {proc} (pid {pid})' 'registered again: {name}'
rows '^Connected Clients:' '^\s*(?P<pid>\S+)  (?P<proc>.*?)\s+<[\d.]+>\s*<[\d.]+>\s+(?P<name>\S+ \d+\.\d+)' 'client {proc} (pid {pid}) of {name}' 'attached again: {proc}'
event '^master: '
ignore .
RULES
)
# A service whose status is its rows at the registry: the interfaces it
# serves are its line in the run's list.
served_rules=$(cat <<'RULES'
summary '{1}' '<[\d.]+>\s+(\S+ \d+\.\d+)'
ignore .
RULES
)
# The trace server's device list and per-process counts, full status only.
tapserverd_status='plat-cat /dev/rq5trace/register | grep -E "^(/dev/rq5trace/|pid [0-9]+ received)"'
tapserverd_rules=$'ignore \'^pid \'\nsummary \'{n} trace nodes\' \'^/dev/rq5trace/\''
# A viewer's trace loss records are events; its last trace line is not.
tapview_rules="ignore '^text '"
# The libtapserver diagnostics go to the system log at severity error, as
# the trace server's resource manager has them.
slog_expected+=("quiet : libtapserver: '.*' attached with id [0-9]+ ?$")
# Two nodes: the registry of node "local" is the master of node "slave"'s.
# The unit's two processor cores, "hu-omap" and "hu-jacinto", are nodes of
# their own for their drivers.
world_topology=$'node local 1\nnode slave 2\nlink local slave\nnode hu-omap 3\nnode hu-jacinto 4'
# The NOR flash driver of each core with that core's two partitions
# (/dev/fs0, /dev/fs1), their images in the node's file root; its status is
# each partition's size, erase unit, erase and program counts.
for core in hu-omap hu-jacinto; do
  add_service "devf-generic@$core" \
    "bash -c 'mkdir -p $world/nodes/$core/fs && PLAT_NODE=$core PLAT_FS_ROOT=$world/nodes/$core/fs exec devf-generic -r -b5 -s0x20000000,64m,,,128k,2,1 </dev/null'" \
    "grep -q '^ready' \$logs/devf-generic@$core.log" \
    "env PLAT_NODE=$core plat-cat /dev/devsim/devf-generic | grep '^/dev/'"
done
add_service --needed nameregistry 'nameregistry -d -p /srv/nameregistry' 'plat-cat /srv/nameregistry' \
  'plat-cat /srv/nameregistry' "$registry_rules"
# The MOST service runs on both nodes under the same names: slave's keeps
# its own at its registry, so that each node's clients reach their own most.
printf '%s\n' '[LOCAL]' MOSTPower.DSYSOnOff MOSTSubSystem.DSYSMOSTServer MOSTSubSystem.DSYSNetworkManagement \
  >"$logs/nameregistry-slave.cfg"
add_service --needed nameregistry-slave 'env PLAT_NODE=slave nameregistry -d -p /srv/nameregistry -f "$logs/nameregistry-slave.cfg" -m /net/local/srv/nameregistry' \
  "env PLAT_NODE=slave plat-cat /srv/nameregistry | grep -q '(CONNECTED)'" 'env PLAT_NODE=slave plat-cat /srv/nameregistry' \
  "$registry_rules"
# Persistency keeps its fixed base directory in the world's file root and
# walks its on/off states up to full operation; its status is its markers.
add_service Persistency "bash -c 'mkdir -p $world/fs/var/opt/sys && PLAT_FS_ROOT=$world/fs exec Persistency --persstate=F'" \
  "plat-sloginfo | grep -q 'MARKER SystemData::PersistencyReadOnlyAvailable'" \
  "plat-sloginfo | grep -E 'MARKER SystemData::Persistency' | tail -n 4" \
  "summary '{1}' 'MARKER SystemData::(Persistency\\S+)\$'"
# In a fresh world the guardian has handed over no files yet.
slog_expected+=('once List of initial Persistency files processed by Guardian IS EMPTY!')
# The trace server takes a free port and says which (tap_port).
add_service --needed tapserverd 'tapserverd -p 0' \
  "grep -q '^ready' \$logs/tapserverd.log && tap_port=\$(sed -n 's/^port //p' \$logs/tapserverd.log) && [ -n \"\$tap_port\" ]" \
  "$tapserverd_status" "$tapserverd_rules"
# The viewer reads its commands from a pipe this shell holds open.
mkfifo "$logs/tapview.in"
exec 7<>"$logs/tapview.in"
add_service tapview 'tapview -p "$tap_port" <"$logs/tapview.in"' "grep -q '^hello-reply' \$logs/tapview.log" \
  "grep -F '*** LOST' \$logs/tapview.log; grep '^text pid=.* demo_server ' \$logs/tapview.log | tail -n 1" "$tapview_rules"
# The demo pair: the client registers, attaches and sends a request every second.
add_service demo-server 'demo-server' "grep -q '^ready' \$logs/demo-server.log" 'served demo-server' "$served_rules"
add_service demo-client 'demo-client' "grep -q '^attached' \$logs/demo-client.log" \
  "grep '^attached' \$logs/demo-client.log | tail -n 1; grep '^request ' \$logs/demo-client.log | tail -n 1" \
  "count 'demo {1} answered (last {2} ms)' '^request (\\d+) answered in ([\\d.]+) ms\$'"
# Settings: the settings server's stand-in reads notifications from a pipe
# that a feeder fills every two seconds; PageMirror writes each into the page
# and publishes its change id.
mkfifo "$logs/sysetsrv-standin.in"
exec 8<>"$logs/sysetsrv-standin.in"
add_service sysetsrv-standin 'sysetsrv-standin <"$logs/sysetsrv-standin.in"' \
  "grep -q '^boot' \$logs/sysetsrv-standin.log" "grep '^sent' \$logs/sysetsrv-standin.log | tail -n 1" \
  "ignore '^sent [0-9]+ to '"
# PageMirror traces its jobs' outcomes once the viewer switches its debug
# point on (scope level 0x40, asked for until the viewer lists the scope).
pagemirror_trace_on() {
  local pid index
  pid=$(sed -n 's/^process pid=\([0-9]*\) .* name=PageMirror$/\1/p' "$logs/tapview.log" | tail -n 1)
  [ -n "$pid" ] || return 1
  index=$(sed -n "s/^scope pid=$pid index=\([0-9]*\) .* name=sys_data_systemsettings_log_debug .*/\1/p" \
    "$logs/tapview.log" | tail -n 1)
  if [ -z "$index" ]; then
    echo "server 3 $pid" >&7
    return 1
  fi
  echo "scope $pid $index 64" >&7
  pagemirror_pid=$pid
}
# PageMirror ends on SIGTERM with status 255.
stop_status[PageMirror]=255
add_service PageMirror 'PageMirror' "grep -q '^register' \$logs/sysetsrv-standin.log && pagemirror_trace_on" \
  "grep \"^text pid=\$pagemirror_pid .*JobUpdate\" \$logs/tapview.log | sed 's/.*: CPageMirror/CPageMirror/' | tail -n 3" \
  "count 'settings change {1}' 'JobUpdate success, changeId: (\\d+)\$'"
# Its first notification is the unit's adjust block (2036 bytes, version 1):
# video capture hardware coding 5 at byte 0x26, which vidin-start reads.
zeros() { printf '%0*d' $(($1 * 2)) 0; }
adjust_block="$(zeros 8)01$(zeros 29)05$(zeros 1997)"
add_service settings-feed \
  "bash -c 'echo notify 1 0 0 0 1 0 800007F4=$adjust_block; i=2; while sleep 2; do echo notify \$i 0 0 0 1 0 80000001=\$(printf %08x \$i); i=\$((i+1)); done' >&8" \
  "grep -q 'JobUpdate success, changeId: 1\$' \$logs/tapview.log" "feeds sysetsrv-standin"
# The engineering menu service, without a configuration file in the world's
# file root (both menus as the applications register them).
add_service TechMenuHost 'TechMenuHost' \
  "plat-cat /srv/nameregistry | grep -q Engineering.DSYSEngineeringHmi" 'served TechMenuHost' "$served_rules"
# The SQL service of role "Dms" with the stand-in configuration library, and a
# probe client that creates the role's database and then adds a row and
# selects every five seconds; every sixth round it suspends the role (the
# next round's requests are refused with 83) and then resumes it. It
# registers its view /sys/data/dms with the engineering menu.
printf '[general]\nverify_on_open = 1\n' >"$logs/sqlstoreconfig.ini"
add_service sqlstored "env SQLSTORECONFIG_FILE=$logs/sqlstoreconfig.ini sqlstored --confdir=$tree/lib --eng=Engineering" \
  'true' 'served sqlstored' "$served_rules"
mkfifo "$logs/dms-probe.in"
exec 6<>"$logs/dms-probe.in"
add_service dms-probe 'dms-probe <"$logs/dms-probe.in"' "grep -q '^connected' \$logs/dms-probe.log" \
  "grep -E \$'^attr\\topstate|^answer\\t(suspend|resume)' \$logs/dms-probe.log | tail -n 2; grep -A 2 \$'^answer\\tselect\\tselect' \$logs/dms-probe.log | tail -n 3; \
grep -E \$'^answer\\t[^\\t]*\\t[^\\t]*\\tcode=[1-9]' \$logs/dms-probe.log | tail -n 1" \
  "count 'dms {1} rounds' '^row\tselect\t(\\d+)\\|'
ignore '^(answer\tselect\tselect\tcode=0\t|end\tselect\$)'"
cat >"$logs/dms-feed.sh" <<FEED
printf '%s\n' 'watch' 'q create database main as $world/dms.db' \
  'q CREATE TABLE IF NOT EXISTS tracks(id INTEGER PRIMARY KEY, title TEXT)' 'execute setup'
i=1
while sleep 5; do
  printf '%s\n' 'q INSERT INTO tracks(title) VALUES (?)' "row s:track \$i" "execute add\$i" \
    'q SELECT count(*), max(id), min(title) FROM tracks' 'select select'
  case \$((i % 6)) in
    3) printf '%s\n' 'state suspend Suspended' ;;
    4) printf '%s\n' 'state resume FullyOperable' ;;
  esac
  i=\$((i+1))
done
FEED
add_service dms-feed 'bash "$logs/dms-feed.sh" >&6' "grep -q \$'^answer\\tsetup\\texecute\\tcode=0' \$logs/dms-probe.log" \
  'feeds dms-probe'
# The HMI client of the engineering menu (sqlstored registers its view once
# the probe's first request created its service component): its feeder
# enters the maker menu and walks to /sys/data/dms, each step once the view
# before shows the next reference; its status is the views of the walk and
# the text field "SQLite version" of the last one.
mkfifo "$logs/techmenu-probe.in"
exec {techmenu_probe_fd}<>"$logs/techmenu-probe.in"
add_service techmenu-probe 'techmenu-probe --hmi <"$logs/techmenu-probe.in"' \
  "grep -q '^connected' \$logs/techmenu-probe.log" \
  "grep -E \$'^view|^entry\\t6\\t100\\t' \$logs/techmenu-probe.log | tail -n 5"
printf '%s\n' "printf '%s\\n' 'enter 0' 'enter @sys' 'enter @data' 'enter @dms'" 'exec sleep infinity' \
  >"$logs/techmenu-feed.sh"
add_service techmenu-feed 'bash "$logs/techmenu-feed.sh" >&$techmenu_probe_fd' \
  "grep -q \$'^view\\t101\\t' \$logs/techmenu-probe.log" 'feeds techmenu-probe'
# The server build of the SQL service for role "Qdb", connected to the
# prepared server database "music", and a probe that selects its rows once.
mkdir -p "$logs/qdb"
sqlite3 "$logs/qdb/music.db" "CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT);
  INSERT INTO tracks(title) VALUES ('intro'), ('theme'), ('outro');"
qdb_map='--mapDms.DSYSDmsSql=Qdb.DSYSDmsSql --mapDms.DSYSDmsAdministration=Qdb.DSYSDmsAdministration --mapDms.DSYSOnOff=Qdb.DSYSOnOff'
add_service sqlstored_qdb "env SQLSTORECONFIG_FILE=$logs/sqlstoreconfig.ini PLAT_QDB_DIR=$logs/qdb sqlstored_qdb --confdir=$tree/lib --connect=music $qdb_map" \
  'true' 'served sqlstored_qdb' "$served_rules"
mkfifo "$logs/qdb-probe.in"
exec 5<>"$logs/qdb-probe.in"
add_service qdb-probe "dms-probe $qdb_map <\"\$logs/qdb-probe.in\"" "grep -q '^connected' \$logs/qdb-probe.log" \
  "grep -A 4 \$'^answer\\tmusic\\tselect' \$logs/qdb-probe.log | tail -n 5"
printf '%s\n' "printf '%s\\n' 'q SELECT id, title FROM tracks ORDER BY id' 'select music'" 'exec sleep infinity' \
  >"$logs/qdb-feed.sh"
add_service qdb-feed 'bash "$logs/qdb-feed.sh" >&5' "grep -q \$'^end\\tmusic' \$logs/qdb-probe.log" 'feeds qdb-probe'
# The CommonAPI echo pair: the client finds the service by its CommonAPI
# address through the binding "DSI", calls echo every two seconds and prints
# each round trip and each broadcast. Both read commands from a pipe this
# shell holds open; the runtime finds the generated library in the lib folder.
mkfifo "$logs/capi-echo.in"
exec {capi_echo_fd}<>"$logs/capi-echo.in"
add_service capi-echo-service "env CAPI_RT_LIBRARY_PATH=$tree/lib capi-echo-service <\"\$logs/capi-echo.in\"" \
  "grep -q '^ready' \$logs/capi-echo-service.log" \
  "served capi-echo-service; grep '^echo ' \$logs/capi-echo-service.log | tail -n 1" "ignore ."
add_service capi-echo-client "env CAPI_RT_LIBRARY_PATH=$tree/lib capi-echo-client <\"\$logs/capi-echo.in\"" \
  "grep -q '^round trip ' \$logs/capi-echo-client.log" \
  "grep -E '^(round trip|tick|counter) ' \$logs/capi-echo-client.log | tail -n 3" \
  "count 'capi {1} round trips' '^round trip (\\d+) '
ignore '^(tick|counter) [0-9]+\$'"
# The package manager RpmKeeper on an empty package database in the world's
# file root, and a probe that installs the demo package, lists the installed
# packages, prints the package's requires, conflicts and provides, and then
# lists the packages every 10 s.
add_service RpmKeeper "bash -c 'mkdir -p $world/fs/var/opt/sys/lib/rpm $world/fs/pkgs && cp $tree/rpms/zyt-demo-1.0-1.noarch.rpm $world/fs/pkgs/ && PLAT_FS_ROOT=$world/fs exec RpmKeeper'" \
  'true' 'served RpmKeeper' "$served_rules"
mkfifo "$logs/rpmkeeper-probe.in"
exec 4<>"$logs/rpmkeeper-probe.in"
add_service rpmkeeper-probe 'rpmkeeper-probe <"$logs/rpmkeeper-probe.in"' "grep -q '^connected' \$logs/rpmkeeper-probe.log" \
  "grep -E '^(install|requires|conflicts|provides) ' \$logs/rpmkeeper-probe.log | head -n 4; grep '^list' \$logs/rpmkeeper-probe.log | tail -n 1"
add_service rpmkeeper-feed \
  'bash -c "printf \"%s\\n\" \"install /pkgs/zyt-demo-1.0-1.noarch.rpm\" list \"deps zyt-demo\"; while sleep 10; do echo list; done" >&4' \
  "grep -q '^provides ' \$logs/rpmkeeper-probe.log" 'feeds rpmkeeper-probe'
# The version manager on node local: its version file list and a flash image
# (boot image, loader and FPGA versions) in the world's file root, the flash
# driver serving the image as "/dev/fs0", and a client that watches
# VersionsReady and prints the merged list once the collection is complete.
mkdir -p "$world/fs/Zyproject" "$world/fs/etc/devsim" "$world/fs/var/devsim"
python3 - "$world/fs/var/devsim/releasekeeper-fs0.img" <<'IMAGE'
import sys
img = bytearray(b"\xff" * 0x200000)
img[512:531] = b"PLABEL=IPL_5.2.1\0\0\0"
img[0x40000:0x40004] = bytes.fromhex("eb7eff00")
img[0x40044:0x40048] = bytes.fromhex("61b1b611")  # Appl_13_45_3_B_a
chain = (b".HDG\x08\0\0\0" + b".HGN\x0a\0\0\x001\0\0\0" + b".HGE\x08\0\0\0" + b".FDL\x08\0\0\0" +
         b".FDR\x11\0\0\0FPGA_1.2\0\0\0\0" + b".FDU\x08\0\0\0" + b".FDE\x08\0\0\0")
img[0x100000:0x100000 + len(chain)] = chain
open(sys.argv[1], "wb").write(img)
IMAGE
printf 'device flash /dev/fs0 size=0x200000 unit=0x10000 image=/var/devsim/releasekeeper-fs0.img\n' \
  >"$world/fs/etc/devsim/nor.layout"
printf '%s\n' '# the unit versions' 'ADR IPL IPL 0' 'ADR IFS IFS 40000' 'ADR FPGA FPGA 100000' \
  'HU_Release: 13.45.3 VT_SYSTEM' >"$world/fs/Zyproject/filelist.txt"
add_service devf-generic@local "bash -c 'PLAT_FS_ROOT=$world/fs exec devf-generic -r </dev/null'" \
  "grep -q '^ready' \$logs/devf-generic@local.log" "plat-cat /dev/devsim/devf-generic | grep '^/dev/'"
add_service ReleaseKeeper "env PLAT_FS_ROOT=$world/fs ReleaseKeeper" 'true' 'served ReleaseKeeper' "$served_rules"
mkfifo "$logs/releasekeeper-probe.in"
exec 3<>"$logs/releasekeeper-probe.in"
add_service releasekeeper-probe 'releasekeeper-probe <"$logs/releasekeeper-probe.in"' \
  "grep -q '^connected' \$logs/releasekeeper-probe.log && printf 'watch\nlist\n' >&3" \
  "grep -E '^VersionsReady ' \$logs/releasekeeper-probe.log | tail -n 1; grep -E ' -> |^list end' \$logs/releasekeeper-probe.log | tail -n 8"
# The optical drive: odd-model with a single-slot drive and a DVD, the drive
# handler on the library of the tree, and a probe that prints every queued
# loader information change while it ejects the disc every 20 s and inserts
# it again 10 s later.
mkfifo "$logs/odd-model.in"
exec {odd_model_fd}<>"$logs/odd-model.in"
add_service odd-model 'odd-model --profile=1 <"$logs/odd-model.in"' \
  "grep -q '^ready' \$logs/odd-model.log && printf 'timing load=1500 eject=1500\ninsert %s\n' '$root/media/sim/discs/dvd-video.disc' >&$odd_model_fd" \
  "tail -n 1 \$logs/odd-model.log" 'ignore .'
add_service discmechd "discmechd -l $tree/lib/libdiscmech.so -t 200" 'zydrv-probe drive >/dev/null' \
  'zydrv-probe drive; zydrv-probe info' "ignore '^vendor '"
add_service zydrv-probe 'zydrv-probe watch 32 cycle' "grep -q '^queue ' \$logs/zydrv-probe.log" \
  "grep -E '^(mech|error) ' \$logs/zydrv-probe.log | tail -n 1"
# The optical drive control over discmechd; its probe only watches (the
# cycle above commands the drive), so the two never command it at once.
# discctl's status is its operating state as the probe sees it, the probe's
# each loader and pickup update it received, numbered so that every one is
# an event of its own.
mkfifo "$logs/optdrive-probe.in"
exec {optdrive_probe_fd}<>"$logs/optdrive-probe.in"
add_service discctl 'discctl' 'served discctl' \
  "grep '^attr state ' \$logs/optdrive-probe.log 2>/dev/null | tail -n 1 | grep . || echo 'no operating state yet'"
add_service optdrive-probe 'optdrive-probe <"$logs/optdrive-probe.in"' \
  "grep -q '^connected drive' \$logs/optdrive-probe.log" \
  "grep -nE '^attr (loader|pickup) ' \$logs/optdrive-probe.log | tail -n 6 | grep . || echo 'no loader update yet'"
# DiscCtlTest beside the drive handler: its settings switch its root's
# scope on from the start, so the viewer shows its boot line. Nothing asks
# it for the drive here: discctl holds the drive control's names, so the
# name registry refuses its registrations and its component is never made.
printf 'ZyTracePersistence 1.1.0\n[DiscCtlTest]\nIntOptDriveRoot ff 01\n' >"$logs/DiscCtlTest.tp"
add_service DiscCtlTest 'DiscCtlTest --tp="$logs/DiscCtlTest.tp"' \
  "grep -q '^text pid=.* Internal optical drive test application' \$logs/tapview.log" \
  "grep '^text pid=.* Internal optical drive test application' \$logs/tapview.log | tail -n 1"
slog_expected+=("once Interface GOptDriveIntCtrl\.[A-Za-z]+ already registered")
# The name registry's side of those refusals.
slog_expected+=("once ERR: +Interface GOptDriveIntCtrl\.[A-Za-z]+ already exists$"
  "once ERR: DEVCTL DCMD_FND_REGISTER_INTERFACE \(0xC1180500\) returns ERROR 22$")
# The hard disk: hdd-model with the four ext4 partitions of the manager's
# configuration (images made by mke2fs; with fewer the table counts as
# corrupted and nothing is mounted) at 35 degC, whose temperature a feeder
# steps every 30 s; the periphery's stand-in on the model's power pin; the
# error memory's stand-in, which asks the hard-disk manager and prints each
# "set" report; diskwardd; and a probe that prints one line per attribute
# update.
mkdir -p "$world/fs/dev"
for t in t177 t178 t179 t180; do mke2fs -q -t ext4 -F "$world/fs/dev/hd0$t" 4096 >/dev/null; done
printf '%s\n' 'model SIMULATED HARD DISK' 'serial SIM0000000000001' 'firmware FW1.23' 'capacity 2097152' \
  'attribute 194 0x0022 35 30 35' 'spin-up 0' 'partition t177 8192' 'partition t178 8192' 'partition t179 8192' \
  'partition t180 8192' >"$logs/hdd.disk"
mkfifo "$logs/hdd-model.in"
exec {hdd_model_fd}<>"$logs/hdd-model.in"
add_service hdd-model "env PLAT_FS_ROOT=$world/fs hdd-model --disk $logs/hdd.disk <\"\$logs/hdd-model.in\"" \
  "grep -q '^ready' \$logs/hdd-model.log && echo 'temperature 35' >&$hdd_model_fd" "tail -n 1 \$logs/hdd-model.log" 'ignore .'
add_service hdd-temperature \
  "bash -c 'i=0; while sleep 30; do i=\$(((i + 1) % 4)); echo temperature \$((35 + 5 * i)); done' >&$hdd_model_fd" \
  'true' 'feeds hdd-model'
# It ends at the end of its stdin, which takes its test commands: a pipe
# this shell holds open.
mkfifo "$logs/envperiphery-standin.in"
exec {envperiphery_fd}<>"$logs/envperiphery-standin.in"
add_service envperiphery-standin 'envperiphery-standin --hdd-model=/dev/devsim/hdd-model <"$logs/envperiphery-standin.in"' \
  "grep -q '^boot' \$logs/envperiphery-standin.log" \
  "grep -E '^(power|pin) ' \$logs/envperiphery-standin.log | tail -n 2 | grep . || echo 'no power request yet'"
# The error memory's stand-in ends at the end of its stdin: a pipe this
# shell holds open.
mkfifo "$logs/errmem-standin.in"
exec {errmem_fd}<>"$logs/errmem-standin.in"
add_service errmem-standin 'errmem-standin --asker=HDDMgr <"$logs/errmem-standin.in"' \
  "grep -q '^ready' \$logs/errmem-standin.log" \
  "grep -E '^(set|asker) ' \$logs/errmem-standin.log | tail -n 4 | grep . || echo 'no report yet'"
add_service diskwardd "env PLAT_FS_ROOT=$world/fs diskwardd -v 2" 'served diskwardd' \
  "plat-sloginfo | grep -E 'Starting diskwardd|apm_level: |HDD has been detected|Leave startup operation mode|terminate HddMgr|\\[TH\\] ' | tail -n 4"
add_service hddmgr-probe 'hddmgr-probe watch </dev/null' "grep -q '^connected DSYSHDDMgr' \$logs/hddmgr-probe.log" \
  "grep -E '^(DriveState|Temperature|StateOverview|Partitions|PartitionTableState|currentOperatingState) ' \$logs/hddmgr-probe.log | tail -n 6"
# diskguardctl -i once the manager serves its safe mode (the probe is
# connected to DSYSHDDSafeModeAdmin, or 30 s have passed): the report of the safe mode, the settings key and
# the power pin, then its exit status; it stays idle after that.
cat >"$logs/diskguardctl.sh" <<'DGC'
for _ in $(seq 300); do grep -q '^connected DSYSHDDSafeModeAdmin' "$1/hddmgr-probe.log" && break; sleep 0.1; done
diskguardctl -i
echo "diskguardctl -i ended with $?"
exec sleep infinity
DGC
add_service diskguardctl 'bash "$logs/diskguardctl.sh" "$logs" </dev/null' \
  "grep -q '^diskguardctl -i ended with ' \$logs/diskguardctl.log" "grep . \$logs/diskguardctl.log"
# The simulated MOST ring over nodes local and slave, each node's INIC
# served as /dev/most/inic0; its status is the ring line. The two most
# processes start their INICs: the master on local, the slave on slave, each
# loading the ring stack through the library path.
add_service most-ringsim 'most-ringsim --ring local,slave' \
  "grep -q '^ready' \$logs/most-ringsim.log" "plat-cat /dev/most/ringctl | grep '^ring'"
add_service most@local 'env MOST_INIC_DEVICE=/dev/most/inic0 most --devmode=master' \
  "plat-cat /dev/most/ringctl | grep -q '^node local .* started'" \
  "plat-sloginfo | grep -o 'MARKER MOST::NWM Configuration OK' | tail -n 1 | grep . || echo 'no Configuration OK yet'"
add_service most@slave 'env PLAT_NODE=slave MOST_INIC_DEVICE=/dev/most/inic0 most --devmode=slave' \
  "plat-cat /dev/most/ringctl | grep -q '^node slave .* started'" 'served most@slave slave' "$served_rules"
# most-probe on slave serves FBlock 0x22 instance 0x01 with automatic status;
# the one on local sends it a Get every second and prints each answer with
# its round trip. Each probe also shows its node's operating state. The
# readiness checks write each of a probe's steps once (most_probe_told), a
# step once the probe printed the line it needs: "register" once connected,
# the rest once registered, since a request sent before the client id came
# back names no client and the server drops it.
mkfifo "$logs/most-probe@slave.in" "$logs/most-probe@local.in"
exec {most_probe_slave_fd}<>"$logs/most-probe@slave.in"
exec {most_probe_local_fd}<>"$logs/most-probe@local.in"
most_probe_told=""
most_probe_tell() { # node, its input's descriptor, the line to wait for, the commands
  grep -q "^$3" "$logs/most-probe@$1.log" || return 1
  case " $most_probe_told " in *" $1:$3 "*) return 0 ;; esac
  printf "$4" >&"$2" && most_probe_told+=" $1:$3"
}
add_service most-probe@slave 'env PLAT_NODE=slave most-probe <"$logs/most-probe@slave.in"' \
  "most_probe_tell slave \$most_probe_slave_fd connected 'register slave\n' && most_probe_tell slave \$most_probe_slave_fd client 'autostatus on\ndevices 2201\n'" \
  "grep \$'^state\t' \$logs/most-probe@slave.log | tail -n 1 | sed 's/^/slave /'; grep -E \$'^(activate|msg)\t' \$logs/most-probe@slave.log | tail -n 1 | grep . || echo 'no request yet'"
add_service most-probe@local 'most-probe <"$logs/most-probe@local.in"' \
  "most_probe_tell local \$most_probe_local_fd connected 'register local\n' && most_probe_tell local \$most_probe_local_fd client 'every 1000 send 0101 22 01 200 1\n'" \
  "grep \$'^state\t' \$logs/most-probe@local.log | tail -n 1 | sed 's/^/local /'; grep -E \$'^(answer|noanswer)\t' \$logs/most-probe@local.log | tail -n 1 | grep . || echo 'no round trip yet'" \
  "count 'most {1} answers (last {2} us)' '^answer\t(\\d+)\t(\\d+)\t'"
# The life-cycle service's stand-in for the software download's environment
# switch job (DSYSOnOff of role "EnvOnOffClient"); its stdin is a pipe this
# shell holds open, and once it is registered it is told to send the state
# "Normal". It prints "register", each "trigger <state> ok|refused" and each
# "notify <state>".
mkfifo "$logs/onoff-standin.in"
exec {onoff_fd}<>"$logs/onoff-standin.in"
add_service onoff-standin 'onoff-standin --accept=SWDL,Normal --refuse=Off --ignore=Sleep <"$logs/onoff-standin.in"' \
  "grep -q '^register' \$logs/onoff-standin.log && echo 'notify Normal' >&\$onoff_fd" \
  "grep -E '^(register\$|trigger |notify )' \$logs/onoff-standin.log | tail -n 3"
# The software-download slaves of the unit's two cores: on each, a name
# registry linked to the master registry of node local, a trace server with
# its viewer (the trace device is a node's), FlashAgent (the one on "hu-omap"
# remapped to SWDLDevCtrl.SGSwdl) whose trace file switches its configuration
# line on (the viewer shows the start-up's line once the agent traces more,
# with the first object), and a probe that registers a status session and
# hands the agent a no-operation object every 10 s, deleting it when it is
# done. Status: the SGSwdl role at the node's registry and the agent's first
# configuration line in the viewer; the probe's is its last object (an event
# only when it ends with an error).
printf 'ZyTracePersistence 1.1.0\nplatform_devctrl_collect_swdl_CGSwdlDevCtrlConfig ff 01\n' >"$logs/flashagent.tp"
for core in hu-omap hu-jacinto; do
  map=""; [ "$core" = hu-omap ] && map='--mapZySWDLDeviceController.SGSwdl=SWDLDevCtrl.SGSwdl'
  add_service "nameregistry@$core" "env PLAT_NODE=$core nameregistry -d -p /srv/nameregistry -m /net/local/srv/nameregistry" \
    "env PLAT_NODE=$core plat-cat /srv/nameregistry | grep -q '(CONNECTED)'" "env PLAT_NODE=$core plat-cat /srv/nameregistry" \
    "$registry_rules"
  add_service "tapserverd@$core" "env PLAT_NODE=$core tapserverd -p 0" \
    "grep -q '^ready' \$logs/tapserverd@$core.log && grep -q '^port ' \$logs/tapserverd@$core.log" \
    "env PLAT_NODE=$core $tapserverd_status" "$tapserverd_rules"
  mkfifo "$logs/tapview@$core.in"
  exec {fd}<>"$logs/tapview@$core.in"
  add_service "tapview@$core" \
    "env PLAT_NODE=$core tapview -p \$(sed -n 's/^port //p' \$logs/tapserverd@$core.log) <\"\$logs/tapview@$core.in\"" \
    "grep -q '^hello-reply' \$logs/tapview@$core.log" \
    "grep -F '*** LOST' \$logs/tapview@$core.log; grep '^text ' \$logs/tapview@$core.log | tail -n 1" "$tapview_rules"
  add_service "FlashAgent@$core" \
    "bash -c 'mkdir -p $world/nodes/$core/fs/var && PLAT_NODE=$core HOSTNAME=$core PLAT_FS_ROOT=$world/nodes/$core/fs exec FlashAgent --tp=$logs/flashagent.tp $map'" \
    "env PLAT_NODE=$core plat-cat /srv/nameregistry | grep -q '\.SGSwdl '" \
    "env PLAT_NODE=$core plat-cat /srv/nameregistry | grep 'FlashAgent .*SGSwdl'; grep '^text .*Prj Config' \$logs/tapview@$core.log | sed 's/.*\[SWDL\] /[SWDL] /' | head -n 1"
  mkfifo "$logs/sgswdl-probe@$core.in"
  exec {fd}<>"$logs/sgswdl-probe@$core.in"
  add_service "sgswdl-probe@$core" "env PLAT_NODE=$core sgswdl-probe $map <\"\$logs/sgswdl-probe@$core.in\"" \
    "grep -q '^connected' \$logs/sgswdl-probe@$core.log" "swdl_objects sgswdl-probe@$core 1" \
    "ignore ': (id=0x[0-9A-F]+ error=0x0 .*)?\$'"
  add_service "sgswdl-feed@$core" \
    "bash -c 'echo \"register 1\"; while :; do echo \"createActivate demo 2 Tag=NOP module=1\"; sleep 10; id=\$(sed -n \"s/^created id=\\(0x[0-9A-F]*\\) .*/\\1/p\" $logs/sgswdl-probe@$core.log | tail -n 1); [ -n \"\$id\" ] && echo \"delete \$id\"; done' >\"\$logs/sgswdl-probe@$core.in\"" \
    "grep -q '^created id=0x' \$logs/sgswdl-probe@$core.log" "feeds sgswdl-probe@$core"
done
# The software-download master's outside services, before FlashLead:
# selupd-standin (the selective-update service, answering every question
# with 0, update) and odxupd-standin (the ODX update service) on node local.
# Their status is what FlashLead sent them: the demo's selective module's
# question, and the ODX service's attribute subscriptions (mount points
# come only from a media detector, which the unit does not run yet).
for standin in selupd-standin odxupd-standin; do
  mkfifo "$logs/$standin.in"
  exec {fd}<>"$logs/$standin.in"
done
add_service selupd-standin 'selupd-standin --answer=0 <"$logs/selupd-standin.in"' \
  "grep -q '^ready' \$logs/selupd-standin.log && plat-cat /srv/nameregistry | grep -q 'SelectiveUpdateHandler.DSYSSwdlSelectiveUpdate'" \
  "grep -E '^(request|answered) ' \$logs/selupd-standin.log | tail -n 4 || echo 'no question yet'"
add_service odxupd-standin 'odxupd-standin <"$logs/odxupd-standin.in"' \
  "grep -q '^ready' \$logs/odxupd-standin.log && plat-cat /srv/nameregistry | grep -q 'SwdlOdxfUpdate.DSYSSwdlOdxfUpd'" \
  "grep -E '^(request|notify) ' \$logs/odxupd-standin.log | tail -n 6 || echo 'nothing from FlashLead yet'"
# The software-download master FlashLead on "hu-omap", after the cores' name
# registries and FlashAgents: a small signed container from swdl-pack (a
# "NOP" stream module for the Jacinto core, a "FIL" file module and a "NOP"
# module processed after the memory check for the OMAP core) with a fresh
# key pair whose public half goes into the file root of "hu-omap", and the
# tester stand-in swdl-tester on node local, which sends the update once.
# Its status is each answer, the attributes and the delivered files. The
# download initialises the cores' agents, which drops the objects they hold,
# so it is done before the other feeders of the agents start.
swdl_demo=$logs/swdl-demo
swdl_omap_fs=$world/nodes/hu-omap/fs
mkdir -p "$swdl_demo" "$swdl_omap_fs/etc/swdl"
swdl-pack --genkey "$swdl_demo" >/dev/null
cp "$swdl_demo/tester-pub.pem" "$swdl_omap_fs/etc/swdl/tester-key.pem"
printf 'nop' >"$swdl_demo/nop.txt"
printf 'Hello from the software download of %s\n' "$(date -u +%F)" >"$swdl_demo/hello.txt"
printf '%s\n' "Name=nop-jacinto;CPU=Jacinto;Tag=NOP; stream $swdl_demo/nop.txt 16" \
  "Name=hello.txt;CPU=Omap;Tag=FIL;TargetPath=/var/opt/swdl-demo; file $swdl_demo/hello.txt 4096" \
  "Name=nop-after-check;CPU=Omap;Tag=NOP;ExecutionCondition=ProcessAfterCheckMemory; stream $swdl_demo/nop.txt 16" \
  "Name=selective;CPU=Omap;Tag=NOP;SELECTIVE=demo; stream $swdl_demo/nop.txt 16" \
  >"$swdl_demo/manifest"
swdl-pack -p 2 -o "$swdl_demo/update.bin" "$swdl_demo/manifest"
swdl-pack --sign "$swdl_demo/tester-key.pem" -o "$swdl_demo/update.sig" "$swdl_demo/update.bin"
printf '%s\n' session erase "download $(stat -c %s "$swdl_demo/update.bin")" "blocks $swdl_demo/update.bin 4096 0" \
  exit "check $swdl_demo/update.sig 0" >"$swdl_demo/tester.script"
printf 'ZyTracePersistence 1.1.0\nSwdlControlRoot 22 04\n' >"$swdl_demo/lead.tp"
add_service FlashLead \
  "env PLAT_NODE=hu-omap PLAT_FS_ROOT=$swdl_omap_fs HOSTNAME=hu-omap FlashLead --tp=$swdl_demo/lead.tp" \
  "env PLAT_NODE=hu-omap plat-sloginfo | grep -q 'CORE_OMAP connected' && env PLAT_NODE=hu-omap plat-sloginfo | grep -q 'CORE_JACINTO connected'" \
  "served FlashLead hu-omap; env PLAT_NODE=hu-omap plat-sloginfo | grep -oE 'CORE_(OMAP|JACINTO) connected'"
mkfifo "$logs/swdl-tester.in"
exec {swdl_tester_fd}<>"$logs/swdl-tester.in"
add_service swdl-tester 'swdl-tester <"$logs/swdl-tester.in"' \
  "grep -q '^connected' \$logs/swdl-tester.log && { [ -e \$swdl_demo/sent ] || { cat \$swdl_demo/tester.script >&\$swdl_tester_fd; touch \$swdl_demo/sent; }; } && grep -q '^answer check ' \$logs/swdl-tester.log" \
  "grep -E '^(answer|attr) ' \$logs/swdl-tester.log; find $swdl_omap_fs/var/opt/swdl-demo -type f -printf '/var/opt/swdl-demo/%P: ' -exec cat {} \\; 2>/dev/null || echo 'no file delivered yet'"
# The radio module's flashing on core "hu-omap": the DAB radio module's
# models (swdl-sim: the baseband on "/dev/spi20" with its lines) and a second
# probe of the core's FlashAgent that sends the module's firmware in two
# SATURN_RECEIVE objects and flashes it with a SATURNDAB_FLASH object; the
# status is the model's stored image.
mkdir -p "$world/nodes/hu-omap/fs/var/radio"
python3 - "$world/nodes/hu-omap/fs/var/radio" <<'FIRMWARE'
import struct, sys
# A DAB image: a 16-byte header, two chunks of 16 KiB, a signature, the
# configuration header and 1500 bytes of configuration data.
pattern = lambda n, seed: bytes((i * 7 + seed * 31 + (i >> 8)) & 0xFF for i in range(n))
header = struct.pack("<HIBBH", 0x0102, 2 * 16384, 2, 0x06, 16)
image = header + pattern(6, 1) + pattern(16384, 10) + pattern(16384, 11) + pattern(8, 2)
image += struct.pack("<II", 0x11223344, 0x10000) + (1500).to_bytes(3, "little") + pattern(1500, 3)
open(sys.argv[1] + "/part1.bin", "wb").write(image[:20000])
open(sys.argv[1] + "/part2.bin", "wb").write(image[20000:])
FIRMWARE
printf 'device radio-baseband /dev/spi20 variant=dab image=%s\n' "$world/nodes/hu-omap/radio.img" >"$logs/radio.board"
add_service swdl-sim@hu-omap "env PLAT_NODE=hu-omap swdl-sim --board radio --file $logs/radio.board </dev/null" \
  "grep -q '^ready' \$logs/swdl-sim@hu-omap.log" \
  "env PLAT_NODE=hu-omap plat-cat /dev/devsim/radio | grep -o 'image stored: .*'"
swdl_map='--mapZySWDLDeviceController.SGSwdl=SWDLDevCtrl.SGSwdl'
mkfifo "$logs/sgswdl-radio.in"
exec {sgswdl_radio_fd}<>"$logs/sgswdl-radio.in"
add_service sgswdl-radio@hu-omap "env PLAT_NODE=hu-omap sgswdl-probe $swdl_map <\"\$logs/sgswdl-radio.in\"" \
  "grep -q '^connected' \$logs/sgswdl-radio@hu-omap.log && printf '%s\n' 'register 1' \
    'createActivate part1 1 Tag=SATURN_RECEIVE SourcePath=/var/radio/part1.bin' \
    'createActivate part2 1 Tag=SATURN_RECEIVE SourcePath=/var/radio/part2.bin' \
    'createActivate flash 2 Tag=SATURNDAB_FLASH' >&$sgswdl_radio_fd" \
  "swdl_objects sgswdl-radio@hu-omap"
# The tuner chip's update in the demo of "hu-omap" (swdl/demo/hu-omap.lines,
# the HD tuner chip and its reference clock in swdl/sim/boards/demo-hu-omap.board):
# the firmware and the reference clock's seven download files.
mkdir -p "$world/nodes/hu-omap/fs/var/tuner"
python3 - "$world/nodes/hu-omap/fs/var/tuner" <<'FIRMWARE'
import sys
pattern = lambda n, seed: bytes((i * 7 + seed * 31 + (i >> 8)) & 0xFF for i in range(n))
open(sys.argv[1] + "/hd.bin", "wb").write(pattern(300000, 4))
for i in range(1, 8):
    open(sys.argv[1] + "/dirana%d.bin" % i, "wb").write(pattern(200 + i, 70 + i))
FIRMWARE
# The SOME/IP pair: someip-orvex-host offers the echo service of its demo
# configuration on "SomeIPReceive"; a second one finds it in the same file,
# calls it every two seconds and prints each answer. Their status is the
# answers and the hosts' system-log lines of the SOME/IP start.
someip_conf=$root/bindings/someip/host/someip-echo.conf
add_service someip-echo-service "someip-orvex-host -c $someip_conf --orvex-echo" \
  "grep -q '^echo service .* offered' \$logs/someip-echo-service.log" \
  "grep '^echo ' \$logs/someip-echo-service.log | tail -n 1" "ignore '^echo [0-9]+ bytes in '"
add_service someip-echo-client "someip-orvex-host -c $someip_conf --orvex-client" \
  "grep -q '^answer ' \$logs/someip-echo-client.log" \
  "grep '^answer ' \$logs/someip-echo-client.log | tail -n 2; plat-sloginfo | grep -E 'SomeIP LogLevel| start SomeIPReceive' | tail -n 4" \
  "count 'someip {1} answers' '^answer (\\d+): '"
# The SOME/IP service discovery: someip_finderd and a someip-user in one
# private network namespace (unshare --net, with --map-root-user when not
# root): loopback up, a veth pair v0/v1 up, 10.209.0.1/24 and the route
# 224.0.0.0/4 on v0, so the daemon's multicasts leave through v0 and reach
# no other namespace. The user offers the demo service 4660/1 and finds it
# again through the daemon; the status is its "resolved" line, the daemon's
# sockets and, at verbosity 3 (ZY_RUN_VERBOSE=1), its last table dump. The
# SOME/IP daemons run at their default verbosity: at 3 their debug lines
# fill the system log.
someip_v=""
[ "${ZY_RUN_VERBOSE:-}" != 1 ] || someip_v=" -v 3"
# The sockets of the namespace bound to any of the ports $@ (ss's lines).
someip_sockets() {
  local filter="" port
  for port in "$@"; do filter+="${filter:+ or }sport = :$port"; done
  eval "$someip_enter" ss -Hlntu "'( $filter )'"
}
someip_ns_map=""
[ "$(id -u)" = 0 ] || someip_ns_map=--map-root-user
if unshare --net $someip_ns_map true 2>/dev/null; then
  printf '%s\n' '65535 65535 127.0.0.1 56790 10.209.0.1 30490 239.255.77.1 30490' \
    '4660 1 10.209.0.1 30501 10.209.0.1 30502 0.0.0.0 0' >"$logs/someip-sd.conf"
  add_service someip-netns "unshare --net $someip_ns_map bash -c 'ip link set lo up && \
ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up && \
ip addr add 10.209.0.1/24 dev v0 && ip route add 224.0.0.0/4 dev v0 && echo ready && exec sleep infinity'" \
    "grep -q '^ready' \$logs/someip-netns.log && someip_ns_pid=\${pids[\${#pids[@]}-1]}" \
    "eval \"\$someip_enter\" ip -br addr show v0"
  someip_enter='nsenter -t $someip_ns_pid -n'
  [ -z "$someip_ns_map" ] || someip_enter='nsenter -t $someip_ns_pid -U -n --preserve-credentials'
  add_service someip_finderd "$someip_enter someip_finderd -c $logs/someip-sd.conf$someip_v" \
    "someip_sockets 56790 | grep -q ." \
    "someip_sockets 56790 30490; plat-sloginfo | sed -n 's/^.* SomeIP: //; /^\\(ServerOSHs\\|mClientOSHs\\|mServerFSH\\|HostHandles\\|Dropped\\)/p; /^\t/p' | tail -n 60 | tac | sed '/^ServerOSHs: /q' | tac"
  mkfifo "$logs/someip-user.in"
  exec {someip_user_fd}<>"$logs/someip-user.in"
  someip_user_sent=""
  add_service someip-user "$someip_enter someip-user -c $logs/someip-sd.conf <\"\$logs/someip-user.in\"" \
    "grep -q '^ready' \$logs/someip-user.log && { [ -n \"\$someip_user_sent\" ] || \
{ printf '%s\n' 'offer 4660 1' 'find 4660 1 1 0' >&$someip_user_fd; someip_user_sent=1; }; } && \
grep -q '^resolved ' \$logs/someip-user.log" \
    "grep '^resolved ' \$logs/someip-user.log | tail -n 1"
  # The enhanced-testability service: instances 1 and 0xABCD (43981) of
  # someip_conformd beside the daemon, and someip-etsprobe, which asks
  # instance 1 every two seconds (echoUINT8, checkByteOrder, the UINT8 test
  # field), prints the TestEventUINT8 values of a running trigger (group 5)
  # and a clientServiceCallEchoUINT8Array answered through 0xABCD.
  printf '%s\n' '65535 65535 127.0.0.1 56790 10.209.0.1 30490 239.255.77.1 30490' \
    '257 1 10.209.0.1 30601 10.209.0.1 30602 0.0.0.0 0' \
    '257 43981 10.209.0.1 30611 10.209.0.1 30612 239.255.77.2 30613' \
    'C 257 43981 1 10.209.0.1 0 10.209.0.1 0' 'C 257 1 2 10.209.0.1 0 10.209.0.1 0' >"$logs/someip-conformd.conf"
  add_service someip_conformd-1 "$someip_enter someip_conformd -c $logs/someip-conformd.conf -i 1$someip_v" \
    "someip_sockets 30601 30602 | grep -q ." "someip_sockets 30601 30602; grep -h 'connected()' \$logs/someip_conformd-1.log | tail -n 1"
  add_service someip_conformd-abcd "$someip_enter someip_conformd -c $logs/someip-conformd.conf -i 43981$someip_v" \
    "someip_sockets 30611 30612 | grep -q ." "someip_sockets 30611 30612; grep -h 'connected()' \$logs/someip_conformd-abcd.log | tail -n 1"
  # The probe's feeder: its script, once it is connected, every two seconds.
  cat >"$logs/someip-etsprobe.sh" <<'EOS'
logs=$1
{
  echo connect
  until grep -q '^connected' "$logs/someip-etsprobe.log"; do sleep 0.2; done
  printf '%s\n' 'subscribe 5' 'ff triggerEventUINT8 0 255 2' 'ff clientServiceActivate 0'
  n=0
  while sleep 2; do
    n=$(( (n + 1) % 256 ))
    printf '%s\n' "call echoUINT8 $n" 'call checkByteOrder 0x12 0x3400' 'call getTestFieldUINT8' \
      'call clientServiceCallEchoUINT8Array 1,2,3'
  done
} | someip-etsprobe -c "$logs/someip-conformd.conf" -i 1
EOS
  add_service someip-etsprobe "$someip_enter bash $logs/someip-etsprobe.sh $logs" \
    "grep -q '^answer clientServiceCallEchoUINT8Array .* 1,2,3 ' \$logs/someip-etsprobe.log && \
grep -q '^event TestEventUINT8 ' \$logs/someip-etsprobe.log" \
    "grep -E '^answer (echoUINT8|checkByteOrder|getTestFieldUINT8|clientServiceCallEchoUINT8Array) ' \$logs/someip-etsprobe.log | tail -n 4; \
grep '^event TestEventUINT8 ' \$logs/someip-etsprobe.log | tail -n 1; \
grep -E '^(error |connect failed|disconnected|unknown )' \$logs/someip-etsprobe.log | tail -n 1" \
    "count 'ets {1} sessions' '^answer echoUINT8 session=(\\d+) '
ignore '^answer \\S+ session=\\d+ .* over=\\w+ rtt_us=\\d+\$'
ignore '^event TestEventUINT8 '"
else
  echo "SOME/IP not started: needs a private network namespace (user namespaces or root)"
fi
# The NOR update of the main core: scripts/nor-demo.sh, whose probe has
# FlashAgent on "hu-omap" (above) program an area of "/dev/fs1" in fail-safe
# mode and then its signature image. The status is the core's boot decision
# on that partition.
add_service nor-demo "$root/scripts/nor-demo.sh" "grep -q '^nor demo: done' \$logs/nor-demo.log" \
  "env PLAT_NODE=hu-omap swdl-bootcheck --device /dev/fs1 --address 0x40000 --alternative 0 --offset 0 --signature 00010203"
# The software-download demo (swdl/demo/README.md): a probe per core that
# feeds the agent the objects of swdl/demo/<node>.lines. For "hu-omap" the
# demo package is built with rpmbuild and put under "/pkgs", the script into
# the core's "/dev/shmem"; the status adds the package in the core's database
# and the script's marker.
demo_omap=$world/nodes/hu-omap
mkdir -p "$demo_omap/fs/pkgs" "$demo_omap/fs/var" "$demo_omap/shm" "$logs/rpmbuild"
cat >"$logs/swdl-demo.rpmrecipe" <<'RECIPE'
Name: swdl-demo
Version: 1.0
Release: 1
Summary: software-download demo package
License: none
BuildArch: noarch
%description
software-download demo package
%install
mkdir -p %{buildroot}/opt/swdl-demo
echo hello > %{buildroot}/opt/swdl-demo/hello.txt
%files
/opt/swdl-demo/hello.txt
RECIPE
rpmbuild --quiet --define "_topdir $logs/rpmbuild" --define "_build_id_links none" -bb "$logs/swdl-demo.rpmrecipe" &&
  cp "$logs/rpmbuild/RPMS/noarch/swdl-demo-1.0-1.noarch.rpm" "$demo_omap/fs/pkgs/"
printf '%s\n' 'echo "swdl demo script ran" > "$PLAT_FS_ROOT/var/swdl-demo.marker"' >"$demo_omap/shm/swdl-demo.sh"
# The on/off controller's image (with its CRC-32) for the PWC object.
mkdir -p "$demo_omap/fs/var/avr"
python3 - "$demo_omap/fs/var/avr/pwc.bin" <<'FIRMWARE'
import sys, zlib
image = bytes((i * 7 + 21 * 31 + (i >> 8)) & 0xFF for i in range(3000))
open(sys.argv[1], "wb").write(image + zlib.crc32(image).to_bytes(4, "little"))
FIRMWARE
# The GPS receiver's firmware of the demo: a 20000-byte generation-8 image,
# its header at the offsets the update checks, the checksum pair behind it.
mkdir -p "$demo_omap/fs/var/gps"
python3 - "$demo_omap/fs/var/gps/firmware.bin" <<'GPSFW'
import struct, sys
size = 20000
b = bytearray((i * 7 + 31 + (i >> 8)) & 0xFF for i in range(size))
start = 0x00800000
b[0:4] = b"UBX8"
struct.pack_into("<IIII", b, 12, start, start + 0x100, start + size - 8, start + 48)
struct.pack_into("<I", b, 36, 0x7F << 24)
b[48:60] = b"1.00 (demo)\0"
a = c = 0
for i in range(4, size - 8, 4):
    a = (a + struct.unpack_from("<I", b, i)[0]) & 0xFFFFFFFF
    c = (c + a) & 0xFFFFFFFF
struct.pack_into("<II", b, size - 8, a, c)
open(sys.argv[1], "wb").write(b)
GPSFW
# "hu-jacinto": the second core's loader image and two boot images (test
# images: magic, length, CRC-32) in its "/dev/shmem", which also holds the
# slot the platform started from (1); its FlashAgent writes the loader
# copies, the running image into slot 1 and the new one into the free slot.
demo_jacinto=$world/nodes/hu-jacinto
mkdir -p "$demo_jacinto/shm" "$demo_jacinto/fs/var/opt/sys"
python3 - "$demo_jacinto/shm" <<'JACINTO'
import os, sys, zlib
out = sys.argv[1]
def body(n, seed):
    return bytes(33 + (i * 7 + seed) % 94 for i in range(n))
def loader(seed):
    b = bytearray(body(0x40000, seed))
    b[480:488] = b"ipl-JAC1"
    b[0:20] = b"ZYTI%08X%08X" % (len(b), zlib.crc32(bytes(b[20:])))
    return bytes(b)
def slot(n, seed):
    rest = body(n - 12, seed)
    return b"\xEB\x7E\xFF\x00" + n.to_bytes(4, "little") + zlib.crc32(rest).to_bytes(4, "little") + rest
open(os.path.join(out, "ipl.bin"), "wb").write(body(0x40000, 1) + loader(2) + loader(3))
open(os.path.join(out, "boot-old.ifs"), "wb").write(slot(0x30000, 4))
open(os.path.join(out, "boot-new.ifs"), "wb").write(slot(0x30000, 5))
open(os.path.join(out, "JacintoBolo.info"), "wb").write(b"\x01")
JACINTO
# The satellite-radio module's firmware for the XM_RECEIVE object of "hu-jacinto".
mkdir -p "$world/nodes/hu-jacinto/fs/var/xm"
python3 - "$world/nodes/hu-jacinto/fs/var/xm/firmware.bin" <<'FIRMWARE'
import sys
open(sys.argv[1], "wb").write(bytes((i * 7 + 9 * 31 + (i >> 8)) & 0xFF for i in range(20000)))
FIRMWARE
# DMB module 1's firmware on "hu-jacinto": 3000 bytes whose last 18 carry the
# CRC-32 of the others as "0x%08x" in bytes 7 to 16.
mkdir -p "$world/nodes/hu-jacinto/fs/var/dmb"
python3 - "$world/nodes/hu-jacinto/fs/var/dmb/dmb1.bin" <<'FIRMWARE'
import sys, zlib
body = bytes((i * 7 + 5 * 31 + (i >> 8)) & 0xFF for i in range(3000 - 18))
open(sys.argv[1], "wb").write(body + b"T" * 7 + b"0x%08x" % zlib.crc32(body) + b"E")
FIRMWARE
# The firmware files that the outside drivers' stand-ins are handed (they
# read none of them): the MOST controller's, the satellite module's and the
# optical drive's.
for part in inic/inic.bin sirius/sirius.bin drive/drive.bin; do
  mkdir -p "$demo_omap/fs/var/$(dirname $part)"
  head -c 4096 /dev/zero | tr '\0' 'F' >"$demo_omap/fs/var/$part"
done
# Each object the demo probe of core $1 created, with its result once it has one.
swdl_demo_results() {
  local log=$logs/sgswdl-demo@$1.log id name
  sed -n 's/^created id=\(0x[0-9A-F]*\) name=\([^ ]*\).*/\1 \2/p' "$log" | while read -r id name; do
    echo "$name: $(grep "^status reg=1 id=$id .*finished=1" "$log" | tail -n 1 | sed 's/^status reg=1 //')"
  done
}
for lines in "$root"/swdl/demo/*.lines; do
  [ -e "$lines" ] || continue
  core=$(basename "$lines" .lines)
  map=""; [ "$core" = hu-omap ] && map='--mapZySWDLDeviceController.SGSwdl=SWDLDevCtrl.SGSwdl'
  board=$root/swdl/sim/boards/demo-$core.board
  if [ -e "$board" ]; then
    add_service "swdl-sim-demo@$core" "env PLAT_NODE=$core swdl-sim --file $board </dev/null" \
      "grep -q '^ready' \$logs/swdl-sim-demo@$core.log" \
      "env PLAT_NODE=$core plat-cat /dev/devsim/swdl-sim | grep -oE 'flash programmed, .*|flash verified: .*|flash verified, .*|eeprom [0-9]+ bytes, crc .*|firmware [0-9]+ bytes programmed.*' || echo 'swdl-sim: nothing programmed yet'"
  fi
  mkfifo "$logs/sgswdl-demo@$core.in"
  exec {fd}<>"$logs/sgswdl-demo@$core.in"
  demo_status="swdl_demo_results $core"
  [ "$core" = hu-jacinto ] && demo_status+="; env PLAT_NODE=hu-jacinto swdl-bootcheck --second-core"
  [ "$core" = hu-omap ] && demo_status+="; rpm --dbpath $demo_omap/fs/var/opt/sys/lib/rpm -q swdl-demo; cat $demo_omap/fs/var/swdl-demo.marker 2>/dev/null || echo 'no script marker yet'"
  [ "$core" = hu-omap ] && demo_status+="; env PLAT_NODE=hu-omap plat-cat /dev/devsim/swdl-sim | grep -o 'firmware .*, [a-z]*' || echo 'no GPS receiver yet'"
  [ "$core" = hu-omap ] && demo_status+="; env PLAT_NODE=hu-omap plat-cat /dev/devsim/swdl-sim | sed -nE 's#^(/dev/(inic/flasher|siriustuner|ddrv/cmdd)) .* opens=[0-9]+ #\\1: #p'"
  add_service "sgswdl-demo@$core" "env PLAT_NODE=$core sgswdl-probe $map <\"\$logs/sgswdl-demo@$core.in\"" \
    "grep -q '^connected' \$logs/sgswdl-demo@$core.log && cat $lines >&$fd" "$demo_status"
done
# The I/O controller: node "ioc", linked to the main core "hu-omap" on IPC
# channel 7, runs the controller's model (swdl-sim, board "ioc") at the far
# end of FlashAgent's "PGSWDLChannel"; a probe of the core's FlashAgent has
# it identify the controller. The status is the system log's HW identifier
# line and the V850 boot image that the identify job wrote.
world_topology+=$'\nnode ioc 5\nlink hu-omap ioc 7-7'
printf 'device ioc /dev/ioc name=IOC_HW:V850=2;Jacinto=0;Omap=1\n' >"$logs/ioc.board"
add_service swdl-sim@ioc "env PLAT_NODE=ioc swdl-sim --board ioc --file $logs/ioc.board </dev/null" \
  "grep -q '^ready' \$logs/swdl-sim@ioc.log" \
  "env PLAT_NODE=ioc plat-cat /dev/devsim/ioc | grep -o '^/dev/ioc .*'"
mkfifo "$logs/sgswdl-ioc.in"
exec {sgswdl_ioc_fd}<>"$logs/sgswdl-ioc.in"
add_service sgswdl-ioc@hu-omap "env PLAT_NODE=hu-omap sgswdl-probe $swdl_map <\"\$logs/sgswdl-ioc.in\"" \
  "grep -q '^connected' \$logs/sgswdl-ioc@hu-omap.log && printf '%s\n' 'register 1' \
    'createActivate ident 2 Tag=IOC_IDENTIFY' >&$sgswdl_ioc_fd" \
  "env PLAT_NODE=hu-omap plat-sloginfo | grep -o 'SWDL: HW-Identifier = .*' | tail -n 1; \
printf 'V850Bolo.info: %s\n' \"\$(env PLAT_NODE=hu-omap plat-cat /dev/shmem/V850Bolo.info | od -An -tu1 | tr -d ' ')\""
# The USB power monitor of the world (ThermoWatch's over-current value and
# Mountables read it): usbpower-model.
# Its line counts opens and waiting readers: full status only.
add_service usbpower-model 'usbpower-model </dev/null' "grep -q '^ready' \$logs/usbpower-model.log" \
  "plat-cat /dev/devsim/usbpower-model | grep '^/dev/'" 'ignore .'
# The environment monitor: thermowatch-sim serves the CPU temperature as a
# slow ramp (one degree every 3 s, 45 to 55 and back) and the sleep-state
# driver; ThermoWatch polls them and the USB power monitor once a second,
# and a probe registered for the temperature (hysteresis 20, that is 2
# degrees, debounce 0: every change) prints each notification. The status
# is its last notifications.
add_service thermowatch-sim 'thermowatch-sim --ramp 45,55,3000 </dev/null' \
  "grep -q '^ready' \$logs/thermowatch-sim.log" \
  "plat-cat /dev/devsim/thermowatch-sim | grep '^/dev/'"
add_service ThermoWatch 'ThermoWatch' 'true' 'served ThermoWatch' "$served_rules"
mkfifo "$logs/thermowatch-probe.in"
exec {thermowatch_probe_fd}<>"$logs/thermowatch-probe.in"
add_service thermowatch-probe 'thermowatch-probe <"$logs/thermowatch-probe.in"' \
  "grep -q '^connected' \$logs/thermowatch-probe.log && echo 'register 2 0 20' >&$thermowatch_probe_fd" \
  "grep -E '^(register|value) ' \$logs/thermowatch-probe.log | tail -n 3" \
  "count 'temperature {1}' '^value 2 (\\d+)\$'"
# Removable media: mediaslot-model plays the media launcher with a small FAT
# image labelled "MUSIC" (one song.mp3 at its root) in the world's file
# root, and the media-content detector with rules for music files and for
# ODX update files (its status shows which mount path each rule holds);
# Mountables serves Mountables.DSYSMountables from it and the USB power
# monitor; its probe prints each device change, the device list and Ready.
# The feeder inserts the image and removes it 4 s later, every 8 s.
mkfifo "$logs/mediaslot-model.in"
exec {mediaslot_fd}<>"$logs/mediaslot-model.in"
printf '%s\n' 'MusicFiles *.mp3' 'SW_ODX_UPD *.odx' >"$logs/mcd.rules"
printf 'ID3' >"$logs/song.mp3"
add_service mediaslot-model "bash -c 'mkdir -p $world/fs/dev && PATH=\$PATH:/sbin:/usr/sbin mkfs.vfat -C -n MUSIC $world/fs/dev/umass0t12 1024 >/dev/null && mcopy -i $world/fs/dev/umass0t12 $logs/song.mp3 ::/song.mp3 && PLAT_FS_ROOT=$world/fs exec mediaslot-model --mcd $logs/mcd.rules' <\"\$logs/mediaslot-model.in\"" \
  "grep -q '^ready' \$logs/mediaslot-model.log" "plat-cat /dev/devsim/mediaslot-model | grep '^/dev/'" \
  "ignore '^/dev/(mediaslotter|umass)'"
add_service Mountables "env PLAT_FS_ROOT=$world/fs Mountables" \
  "plat-cat /srv/nameregistry | grep -q Mountables.DSYSMountables" 'served Mountables' "$served_rules"
mkfifo "$logs/mountables-probe.in"
exec {mountables_probe_fd}<>"$logs/mountables-probe.in"
add_service mountables-probe 'mountables-probe <"$logs/mountables-probe.in"' \
  "grep -q '^ready true' \$logs/mountables-probe.log" \
  "grep -E '^ready ' \$logs/mountables-probe.log | tail -n 1; grep -E '^(device|list) ' \$logs/mountables-probe.log | tail -n 2"
add_service mountables-feed \
  'bash -c "while true; do echo insert usb /dev/umass0t12 /fs/usb0 vfat bus=1 dev=2 vendor=0781 product=5567 serial=RUN1; sleep 4; echo remove /fs/usb0; sleep 4; done" >&$mediaslot_fd' \
  "grep -q '^device added' \$logs/mountables-probe.log" 'feeds mediaslot-model'
# The media detector: ContentWatch serves ContentWatch.ContentWatch from the
# detector's rule devices of mediaslot-model; once the viewer lists its
# debug commands, its own test client registers both rules, and the status
# is the client's last "[CB]" MATCH and UNMATCH lines for the feeder's image.
printf 'ZyTracePersistence 1.1.0\nContentWatch_CContentWatch ff 04\n' >"$logs/contentwatch.tp"
contentwatch_register() {
  local pid index
  pid=$(sed -n 's/^process pid=\([0-9]*\) .* name=ContentWatch$/\1/p' "$logs/tapview.log" | tail -n 1)
  [ -n "$pid" ] || return 1
  index=$(sed -n "s/^callback pid=$pid index=\([0-9]*\) .* name=ContentWatch_registerMcdRules .*/\1/p" \
    "$logs/tapview.log" | tail -n 1)
  if [ -z "$index" ]; then
    echo "server 9" >&7
    return 1
  fi
  echo "call $pid $index ruleStr=\"MusicFiles SW_ODX_UPD\"" >&7
  contentwatch_pid=$pid
}
add_service ContentWatch "ContentWatch --tp=$logs/contentwatch.tp" \
  "plat-cat /srv/nameregistry | grep -q ContentWatch.ContentWatch && contentwatch_register" \
  "grep \"^text pid=\$contentwatch_pid .*\\[CB\\].*informationMedia\" \$logs/tapview.log | sed 's/.*\\[CB\\]/[CB]/' | tail -n 2"
# The NAND information service: nand-model plays the NAND flash /dev/sda0
# (4 GiB) with three ext4 partitions, two of them mounted once it serves;
# storeinfo serves NAND.DSYSMediaInfo, and a probe asks for the NAND
# information and all partitions every ten seconds. The status is the
# probe's last size and serial line and its two partition lines.
# The partition images lie in the world's file root ($world/fs/dev).
add_service nand-model "bash -c 'mkdir -p $world/fs && PLAT_FS_ROOT=$world/fs exec nand-model --serial NAND-RUN-0001 --partition t177:8192 --partition t178.1:16384 --partition t178.2:4096 </dev/null'" \
  "grep -q '^ready' \$logs/nand-model.log && plat-write /dev/devsim/nand-model mount t177 /fs/sys && plat-write /dev/devsim/nand-model mount t178.1 /fs/data" \
  "plat-cat /dev/devsim/nand-model | grep '^/dev/'"
add_service storeinfo "env PLAT_FS_ROOT=$world/fs storeinfo" 'true' 'served storeinfo' "$served_rules"
mkfifo "$logs/mediainfo-probe.in"
exec {mediainfo_probe_fd}<>"$logs/mediainfo-probe.in"
add_service mediainfo-probe 'mediainfo-probe <"$logs/mediainfo-probe.in"' \
  "grep -q '^connected' \$logs/mediainfo-probe.log && echo 'poll 10000' >&$mediainfo_probe_fd" \
  "grep -E '^(nand|partition) ' \$logs/mediainfo-probe.log | tail -n 3"
# Video capture: video-sim plays a PAL camera on the analogue decoder chip's
# model that draws the counter pattern at 16/40; vidin-start finds coding 5
# in the settings page and execs dev-vidin, which runs the decoder plug-in's
# example configuration on it (the chip id line in the system log); the
# feeder enables the decoder port 0 and its capture port 1 with one update,
# prints port 0's status word and then dumps window "2" every 125 posts (five
# seconds of PAL frames). vidin-watchdog sets up check point 3 on the strip
# (y 13 + the port's offsetNTSC 27) and starts it, then prints its state
# every five seconds: 0 while the counter runs, 4 frozen, 3 out of sequence,
# 1 never synchronised. "freeze" on video-sim.in shows its [VWD] lines.
mkfifo "$logs/video-sim.in"
exec {video_sim_fd}<>"$logs/video-sim.in"
add_service video-sim 'video-sim --adv7481 ES3 --camera /dev/dorsi0 <"$logs/video-sim.in"' \
  "grep -q '^ready' \$logs/video-sim.log && printf '%s\n' 'norm PAL' 'pattern counter 16 40' >&$video_sim_fd" \
  "tail -n 1 \$logs/video-sim.log" 'ignore .'
# The example configuration gains an MHL/HDMI receiver port (decoder port 3,
# source type 4) serving /dev/capture-mhl-hdmi and /dev/captureaudio.
sed -e "s#@LIBDIR@#$tree/lib#g" -e 's/^numberVPs=3$/numberVPs=4/' "$root/video/adv7481/etc/vidin-adv7481.cfg" >"$logs/vidin.cfg"
echo "VPidx=3,VPType=DECODER,inputTypeID=4,mhlEnabled=1,nLanes=1,pulseCode=1,verbosity=2,dll=$tree/lib/libvidin-simdecoder.so" >>"$logs/vidin.cfg"
# Every applied update ends with an error-severity line, as the driver logs it.
slog_expected+=("quiet devctl.c: <-- setValues - idx =")
add_service dev-vidin 'vidin-start -c "$logs/vidin.cfg"' \
  'plat-devctl -x 0000000000000000 /dev/vidin 0xC0080506 >/dev/null' \
  "plat-sloginfo | grep -oE \"vidin-start: .* => exec'ing into dev-vidin|Chip ID = 0x[0-9a-f]+ \\(.*\\)\" | tail -n 2; grep -E '^(port 0 |window 2 )' \$logs/vidin-feed.log | tail -n 2" \
  "count 'window 2 dumps {1}' '^window 2 dumped \\((\\d+)\\)'"
cat >"$logs/vidin-feed.sh" <<'FEED'
# $1: the run's log folder.
plat-devctl -x 0000000001000000 /dev/vidin 0x8008050B >/dev/null
plat-devctl -x 0100000001000000 /dev/vidin 0x8008050B >/dev/null
plat-devctl -x 00000000 /dev/vidin 0x80040507 >/dev/null
word=$(plat-devctl -x 0000000000000000 /dev/vidin 0xC0080506 | tail -n 1 | cut -c9-16)
echo "port 0 enabled, status word 0x${word:6:2}${word:4:2}${word:2:2}${word:0:2}"
n=0
while screen-dump --window 2 --raw "$1/window2.uyvy" --wait-posts 125 >/dev/null; do
  n=$((n + 1))
  echo "window 2 dumped ($n): 125 more frames posted, $(stat -c %s "$1/window2.uyvy") bytes"
done
FEED
add_service vidin-feed 'bash "$logs/vidin-feed.sh" "$logs"' "grep -q '^port 0 enabled' \$logs/vidin-feed.log" 'feeds dev-vidin'
# The camera stream driver: h264-testclip writes a 640 x 480 clip of 100
# pictures (one access unit a file), video-sim's camera module on /dev/dorsi0
# plays it in a loop at 25 pictures a second, dev-netcam runs the
# camera-module example configuration. The feeder enables the video, prints
# the status byte at each change until the rate is measured (0x33), then
# dumps window "netcam" every 125 posts (five seconds).
slog_expected+=("quiet dev-netcam: thread priority:" "quiet dev-netcam: signal lost timeout:")
cp "$root/video/netcam/etc/netcam-camera.cfg" "$logs/netcam.cfg"
"$tree/bin/h264-testclip" --split -- "$logs/netcam-clip" >"$logs/netcam-clip.log" 2>&1
add_service dev-netcam 'dev-netcam -v -c "$logs/netcam.cfg"' \
  "plat-devctl -x 0000000000000000 /dev/netcam 0xC0080506 >/dev/null && printf 'camera play %s 100 25\n' \"\$logs/netcam-clip\" >&$video_sim_fd" \
  "grep -E '^(netcam status|window netcam )' \$logs/netcam-feed.log | tail -n 2" \
  "count 'window netcam dumps {1}' '^window netcam dumped \\((\\d+)\\)'"
cat >"$logs/netcam-feed.sh" <<'FEED'
# $1: the run's log folder.
plat-devctl -x 0000000001000000 /dev/netcam 0x8008050B >/dev/null
while :; do
  word=$(plat-devctl -x 0000000000000000 /dev/netcam 0xC0080506 | tail -n 1 | cut -c9-10)
  echo "netcam status 0x$word"
  [ "$word" = 33 ] && break
  plat-devctl -x 0000000000000000 /dev/netcam 0xC0080510 >/dev/null
done
n=0
while screen-dump --window netcam --raw "$1/netcam.nv12" --wait-posts 125 >/dev/null; do
  n=$((n + 1))
  echo "window netcam dumped ($n): 125 more pictures posted, $(stat -c %s "$1/netcam.nv12") bytes"
done
FEED
add_service netcam-feed 'bash "$logs/netcam-feed.sh" "$logs"' "grep -q '^netcam status' \$logs/netcam-feed.log" 'feeds dev-netcam'
# Every five seconds the MHL/HDMI status word of port 3 and what it holds
# (the model's receiver: 1920 x 1080, cable connected).
cat >"$logs/vidin-mhl.sh" <<'MHL'
le() { local h=$1; echo "${h:6:2}${h:4:2}${h:2:2}${h:0:2}"; }
while :; do
  word=$(le "$(plat-devctl /dev/capture-mhl-hdmi 0x40040533 | tail -n 1)")
  cable=$(le "$(plat-devctl /dev/capture-mhl-hdmi 0x40040532 | tail -n 1)")
  w=$((0x$word >> 15 & 0xFFF)) h=$((0x$word >> 3 & 0xFFF))
  echo "mhl-hdmi status word 0x$word ($w x $h, cable $([ "$((0x$cable))" = 1 ] && echo connected || echo disconnected))"
  sleep 5
done
MHL
add_service vidin-mhl 'bash "$logs/vidin-mhl.sh"' "grep -q '^mhl-hdmi status word' \$logs/vidin-mhl.log" \
  "tail -n 1 \$logs/vidin-mhl.log"
# The server's start line is error severity, as the driver logs it.
slog_expected+=("once \\[VWD\\] guard thread started")
cat >"$logs/vidin-watchdog.sh" <<'WATCH'
# The little-endian word at byte $2 of the hex reply $1.
word() { local h=${1:$(($2 * 2)):8}; echo "${h:6:2}${h:4:2}${h:2:2}${h:0:2}"; }
plat-devctl -x 0100000003000000100000000d000000 /dev/vidin 0x80100519 >/dev/null
plat-devctl -x 0100000008000000 /dev/vidin 0x8008051A >/dev/null
echo "watchdog 3 started"
while :; do
  reply=$(plat-devctl -x 010000000300000000000000 /dev/vidin 0xC00C051E | tail -n 1)
  status=$(word "$reply" 8)
  echo "watchdog 3 state word $((0x$status >> 16 & 15)) (status 0x$status)"
  sleep 5
done
WATCH
add_service vidin-watchdog 'bash "$logs/vidin-watchdog.sh"' "grep -q '^watchdog 3 started' \$logs/vidin-watchdog.log" \
  "grep '^watchdog 3 state word' \$logs/vidin-watchdog.log | tail -n 1"
# vidin-test once against the driver: the status word of decoder port 0 as
# the tool decodes it, then its exit status; it stays idle after that.
cat >"$logs/vidin-test.sh" <<'VIDINTEST'
vidin-test -p 0 -S
echo "vidin-test ended with $?"
exec sleep infinity
VIDINTEST
add_service vidin-test 'bash "$logs/vidin-test.sh"' "grep -q '^vidin-test ended with ' \$logs/vidin-test.log" \
  "grep . \$logs/vidin-test.log"
# The PC bridge: pcbridged on free ports (its "ready" line names them:
# connection, channel, device access, command), a PC-side echo server
# behind a proxy channel, and a PC client that sends through the
# connection service to that proxy channel and stays connected. Status:
# the bridge's list of live connections; the client's echo and round trip.
mkdir -p "$world/fs/var/opt"
add_service pcbridged 'pcbridged -nd -v -p 0,0,0,0 -r "$world/fs/var/opt/pcbridge"' \
  "pcb_ports=\$(sed -n 's/^ready //p' \$logs/pcbridged.log) && [ -n \"\$pcb_ports\" ]" \
  'plat-cat /dev/pcbridge' "ignore '^pcbridged - Version '"
add_service pcbridge-echo 'pcbridge-pc serve $(echo $pcb_ports | cut -d" " -f2) </dev/null' \
  "pcb_proxy=\$(sed -n 's/^proxy pid=\\([0-9]*\\) chid=\\([0-9]*\\) status=0\$/\\1 \\2/p' \$logs/pcbridge-echo.log) && [ -n \"\$pcb_proxy\" ]" \
  "echo \"echoed \$(grep -c '^message ' \$logs/pcbridge-echo.log)\"" "count 'pcbridge echoed {1}' '^echoed (\\d+)\$'"
add_service pcbridge-send 'pcbridge-pc send $(echo $pcb_ports | cut -d" " -f1) $pcb_proxy hello-from-the-pc --stay </dev/null' \
  "grep -q '^rtt_us=' \$logs/pcbridge-send.log" \
  "grep -E '^(reply|rtt_us)' \$logs/pcbridge-send.log | tail -n 2" "ignore '^rtt_us='"
# The file transfer's round trip: 64 KiB of random bytes to the unit's
# transfer root and back; the sizes and whether the bytes match.
cat >"$logs/pcbridge-files.sh" <<'FILES'
# $1: the command port; $2: the run's log folder.
head -c 65536 /dev/urandom >"$2/pcbridge-64k"
pcbridge-pc download "$1" "$2/pcbridge-64k" /pcbridge-64k
pcbridge-pc upload "$1" /pcbridge-64k "$2/pcbridge-64k.back"
if cmp -s "$2/pcbridge-64k" "$2/pcbridge-64k.back"; then echo "round trip: the bytes match"; else echo "round trip: the bytes differ"; fi
exec tail -f /dev/null
FILES
add_service pcbridge-files 'bash "$logs/pcbridge-files.sh" $(echo $pcb_ports | cut -d" " -f4) "$logs" </dev/null' \
  "grep -q '^round trip: ' \$logs/pcbridge-files.log" \
  "grep -E '^(download|upload|round trip)' \$logs/pcbridge-files.log"
# The tool host: it runs in the foreground so that this script keeps it. Its
# configuration starts the memory display utility (through the command
# runner), physmap and cpuwatch on the file sink; its status is the list of
# tools that ran and the last lines of their sink files (physmap's figures
# and cpuwatch's list of the machine's busiest processes in the full status
# only).
mkdir -p "$logs/toolhub"
echo '<toolhub-startup-config></toolhub-startup-config>' >"$logs/toolhub/toolhub_startup.cfg"
cat >"$logs/toolhub/toolhub.cfg" <<'CFG'
<?xml version="1.0"?>
<TOOLHUB-config>
  <ConfigVersion>2.1</ConfigVersion>
  <BaseSpec><VerboseLevel>1</VerboseLevel></BaseSpec>
  <ToolSpec>
    <ActionId>1</ActionId>
    <Name>showmem</Name>
    <Version>1.0</Version>
    <SinkId>File</SinkId>
  </ToolSpec>
  <ToolSpec>
    <ActionId>2</ActionId>
    <Name>physmap</Name>
    <Version>1.0</Version>
    <SinkId>File</SinkId>
    <Arg>-d</Arg><Arg>10000</Arg><Arg>-t</Arg>
  </ToolSpec>
  <ToolSpec>
    <ActionId>3</ActionId>
    <Name>cpuwatch</Name>
    <Version>1.0</Version>
    <SinkId>File</SinkId>
    <Arg>-c</Arg><Arg>-d</Arg><Arg>5000</Arg><Arg>-l</Arg><Arg>1</Arg><Arg>-t</Arg><Arg>-z</Arg>
  </ToolSpec>
  <StartupSpec><ActionId>1</ActionId><ActionId>2</ActionId><ActionId>3</ActionId></StartupSpec>
</TOOLHUB-config>
CFG
add_service toolhub 'env TOOLHUB_FOREGROUND=1 toolhub -c "$logs/toolhub" </dev/null' "grep -q '^ready' \$logs/toolhub.log" \
  "s=\$(plat-cat /dev/toolhub/status | tr -d '\000'); printf '%s\n' \"\${s:-(no tool has run)}\";
   plat-cat /dev/shmem/toolhub/filelog/sinkfile_runhook_showmem.txt 2>/dev/null | tail -n 5;
   plat-cat /dev/shmem/toolhub/filelog/sinkfile_physmap.txt 2>/dev/null | tail -n 1;
   plat-cat /dev/shmem/toolhub/filelog/sinkfile_cpuwatch.txt 2>/dev/null | tail -n 4" \
  "ignore '^\\[(cpuwatch|physmap)\\] '"

# A slave tool host on node "slave": it finds the master over the node paths
# and both measure their clock offset; the status is the master's line from
# the system log.
add_service toolhub-slave 'env PLAT_NODE=slave TOOLHUB_FOREGROUND=1 toolhub -m local </dev/null' \
  "plat-sloginfo | grep -q 'master and slave succesfully synchronized'" \
  "plat-sloginfo | grep -o '\\[toolhub\\] master and slave succesfully synchronized' | tail -n 1"
# A tag through the command front end: the line it prints, and the same tag
# in the system log.
add_service tagit "bash -c 'toolhub_ctrl --n tagit -t run </dev/null; exec sleep infinity'" \
  "grep -q 'dy_tag' \$logs/tagit.log" \
  "grep 'dy_tag' \$logs/tagit.log | tail -n 1; plat-sloginfo | grep -o '[0-9]* \\[M\\]: run\$' | tail -n 1" \
  'ignore .'

# memview once toolhub is up: the memory utility runs inside toolhub through
# the command runner, and its lines come back on the client sink; the
# process then stays, so that its lines stay in the status.
add_service memview "bash -c 'memview </dev/null; exec sleep infinity'" \
  "grep -q '^\\[runhook\\] \\[showmem\\] System memory' \$logs/memview.log" \
  "grep '^\\[runhook\\] \\[showmem\\]' \$logs/memview.log" 'ignore .'

# The display test: kd-quadtest draws its textured quad with OpenGL ES 2
# (Mesa's software rasteriser, so every machine shows the same pixels) into
# window "1000" of the screen stand-in. Its feeder waits for 250 more posts of
# that window at a time, then dumps the display to a PNG and says how many
# frames have been posted and where the dump is.
add_service kd-quadtest 'env LIBGL_ALWAYS_SOFTWARE=1 kd-quadtest 1000 </dev/null' \
  "grep -q '^\\[KDDisplayTest\\] draw' \$logs/kd-quadtest.log" \
  "grep -E '^\\[KDDisplayTest\\] (start|choose config|draw)' \$logs/kd-quadtest.log;
   grep '^window 1000:' \$logs/kd-quadtest-dump.log 2>/dev/null | tail -n 1" \
  "count 'kd-quadtest frames {1}' '^window 1000: (\\d+) frames posted'"
cat >"$logs/kd-quadtest-dump.sh" <<'DUMP'
# $1: the run's log folder.
n=0
while screen-dump --window 1000 --raw /dev/null --wait-posts 250 >/dev/null; do
  n=$((n + 250))
  screen-dump --display 0 --png "$1/kd-quadtest-display.png" >/dev/null &&
    echo "window 1000: $n frames posted since the dumps began, display dump $1/kd-quadtest-display.png"
done
DUMP
add_service kd-quadtest-dump 'bash "$logs/kd-quadtest-dump.sh" "$logs"' \
  "grep -q '^window 1000:' \$logs/kd-quadtest-dump.log" 'feeds kd-quadtest'

# The same quad once more, on window "1001", with the four graphics API
# wrappers preloaded and the graphics platform directory first, so that they
# open the platform's EGL, screen and OpenKODE libraries and Mesa's GLES2.
# Its status: the wrappers' "init complete" lines and the number of
# collision and GL error lines (0 when all is well).
wrap_libs=$tree/lib/libEGL_wrap.so:$tree/lib/libGLESv2_wrap.so:$tree/lib/libscreen_wrap.so:$tree/lib/libKD_wrap.so
add_service kd-quadtest-wrapped "env LIBGL_ALWAYS_SOFTWARE=1 LD_LIBRARY_PATH=\$tree/lib/gfxplatform:\$LD_LIBRARY_PATH LD_PRELOAD=$wrap_libs kd-quadtest 1001 </dev/null" \
  "grep -q '^\\[KDDisplayTest\\] draw' \$logs/kd-quadtest-wrapped.log" \
  "plat-sloginfo | grep -oE '\\[lib(EGL|GLESv2|screen|KD)\\] pid = [0-9]+[,:] init complete';
   echo \"wrapped kd-quadtest: \$(plat-sloginfo | grep -c 'ERROR: thread collision') collision lines, \$(plat-sloginfo | grep -c ' occured in ') GL error lines\""
# Error-level lines of the wrappers that are no news: the configuration count
# is logged at that level, and the platform's OpenKODE answers 1 for success.
slog_expected+=('once \[libEGL\] pid = [0-9]+:kd-quadtest, eglGetConfigs, config count = ')
slog_expected+=('once \[libKD\] pid = [0-9]+:kd-quadtest, tid = [0-9]+, kd[A-Za-z]+ ERROR 0: can not ')
# schedview once, last, over the running services: its top ten threads with
# their process names; it stays idle after that.
cat >"$logs/schedview.sh" <<'SCHEDVIEW'
schedview -b -d 1 -u 1 -L 10 -P
echo "schedview ended with $?"
exec sleep infinity
SCHEDVIEW
add_service schedview 'bash "$logs/schedview.sh"' "grep -q '^schedview ended with ' \$logs/schedview.log" \
  "grep . \$logs/schedview.log"
