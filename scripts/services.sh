# Sourced by scripts/run: the unit's services in start order.
# add_service NAME "START COMMAND" "READY CHECK" "STATUS COMMAND"
