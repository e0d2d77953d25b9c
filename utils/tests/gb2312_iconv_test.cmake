# SPDX-License-Identifier: MIT
# The cross sysroot ships no gconv modules, so EUC-CN exists only on the host.
set_tests_properties(${TEST_NAME} PROPERTIES LABELS host-only)
