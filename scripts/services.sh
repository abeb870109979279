# Sourced by scripts/run: the unit's services in start order.
# add_service NAME "START COMMAND" "READY CHECK" "STATUS COMMAND"
# The commands are evaluated by scripts/run when it gets to them; a service's
# output goes to $logs/NAME.log.
# Two nodes: the registry of node "local" is the master of node "slave"'s.
world_topology=$'node local 1\nnode slave 2\nlink local slave'
add_service nameregistry 'nameregistry -d -p /srv/nameregistry' 'plat-cat /srv/nameregistry' \
  'plat-cat /srv/nameregistry'
add_service nameregistry-slave 'env PLAT_NODE=slave nameregistry -d -p /srv/nameregistry -m /net/local/srv/nameregistry' \
  "env PLAT_NODE=slave plat-cat /srv/nameregistry | grep -q '(CONNECTED)'" 'env PLAT_NODE=slave plat-cat /srv/nameregistry'
# Persistency keeps its fixed base directory in the world's file root and
# walks its on/off states up to full operation; its status is its markers.
add_service Persistency "bash -c 'mkdir -p $world/fs/var/opt/sys && PLAT_FS_ROOT=$world/fs exec Persistency --persstate=F'" \
  "plat-sloginfo | grep -q 'CPersService boot'" "plat-sloginfo | grep -E 'MARKER SystemData::Persistency|CPersService boot' | tail -n 4"
# The trace server takes a free port and says which (tap_port).
add_service tapserverd 'tapserverd -p 0' \
  "grep -q '^ready' \$logs/tapserverd.log && tap_port=\$(sed -n 's/^port //p' \$logs/tapserverd.log) && [ -n \"\$tap_port\" ]" ''
# The viewer reads its commands from a pipe this shell holds open.
mkfifo "$logs/tapview.in"
exec 7<>"$logs/tapview.in"
add_service tapview 'tapview -p "$tap_port" <"$logs/tapview.in"' "grep -q '^hello-reply' \$logs/tapview.log" ''
# The demo pair: the client registers, attaches and sends a request every second.
add_service demo-server 'demo-server' "grep -q '^ready' \$logs/demo-server.log" ''
add_service demo-client 'demo-client' "grep -q '^attached' \$logs/demo-client.log" ''
# Settings: the settings server's stand-in reads notifications from a pipe
# that a feeder fills every two seconds; PageMirror writes each into the page
# and publishes its change id.
mkfifo "$logs/sysetsrv-standin.in"
exec 8<>"$logs/sysetsrv-standin.in"
add_service sysetsrv-standin 'sysetsrv-standin <"$logs/sysetsrv-standin.in"' \
  "grep -q '^boot' \$logs/sysetsrv-standin.log" "grep '^sent' \$logs/sysetsrv-standin.log | tail -n 1"
add_service PageMirror 'PageMirror' "grep -q '^register' \$logs/sysetsrv-standin.log" \
  "plat-sloginfo | grep 'JobUpdate' | tail -n 3"
add_service settings-feed \
  'bash -c "i=1; while sleep 2; do echo notify \$i 0 0 0 1 0 80000001=\$(printf %08x \$i); i=\$((i+1)); done" >&8' \
  'true' ''
