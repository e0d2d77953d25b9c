# SPDX-License-Identifier: MIT
# qemu-user refuses netlink sockets other than a few kernel protocols, so
# the bus tests run on the host (and natively on the board).
set_tests_properties(${TEST_NAME} PROPERTIES LABELS "netns;host-only")
