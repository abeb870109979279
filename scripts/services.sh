# Sourced by scripts/run: the unit's services in start order.
# add_service NAME "START COMMAND" "READY CHECK" "STATUS COMMAND"
# Two nodes: the registry of node "local" is the master of node "slave"'s.
world_topology=$'node local 1\nnode slave 2\nlink local slave'
add_service nameregistry "nameregistry -d -p /srv/nameregistry" "plat-cat /srv/nameregistry" "plat-cat /srv/nameregistry"
add_service nameregistry-slave "env PLAT_NODE=slave nameregistry -d -p /srv/nameregistry -m /net/local/srv/nameregistry" \
  "env PLAT_NODE=slave plat-cat /srv/nameregistry | grep -q '(CONNECTED)'" "env PLAT_NODE=slave plat-cat /srv/nameregistry"
add_service tapserverd "tapserverd" "plat-cat /dev/rq5trace/register" "plat-cat /dev/rq5trace/register"
