# SPDX-License-Identifier: MIT
# It makes its own network namespace; qemu-user lacks the netlink protocol.
set_tests_properties(${TEST_NAME} PROPERTIES LABELS "stress;host-only")
