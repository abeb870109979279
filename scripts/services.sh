# Sourced by scripts/run: the unit's services in start order.
# add_service NAME "START COMMAND" "READY CHECK" "STATUS COMMAND"
add_service nameregistry "nameregistry -d -p /srv/nameregistry" "plat-cat /srv/nameregistry" "plat-cat /srv/nameregistry"
add_service tapserverd "tapserverd" "plat-cat /dev/rq5trace/register" "plat-cat /dev/rq5trace/register"
