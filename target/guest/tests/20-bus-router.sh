# SPDX-License-Identifier: MIT
# The kernel side of the bus on netlink protocol 30.
. /tests/lib.sh
check "dms_router loads" insmod /modules/dms_router.ko
check "bus smoke: ports, groups, port-0 copy, unprivileged use" bus_smoke
cat /sys/kernel/debug/dms_router/stats
check "dms_router unloads" rmmod dms_router
check "protocol 30 is gone without the router" sh -c '! bus_smoke >/dev/null 2>&1'
check "dms_router loads again" insmod /modules/dms_router.ko
check "bus smoke after reload" bus_smoke
finish
