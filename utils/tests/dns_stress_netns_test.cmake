# SPDX-License-Identifier: MIT
# Runs in its own namespace and with the thread stress tests (tsan preset).
set_property(TEST ${TEST_NAME} APPEND PROPERTY LABELS stress)
