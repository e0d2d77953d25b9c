# SPDX-License-Identifier: MIT
# Round trips of the bus library and of raw datagrams on protocol 30, 64 B
# and 8 KiB: the program that ./dev bench isa --board counts, every echo
# checked.
. /tests/lib.sh
modload dms_router
check "bus and raw round trips, 64 B and 8 KiB, echoes intact" bus_round_trips --trips 20 --repeats 1
finish
