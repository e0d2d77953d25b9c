# SPDX-License-Identifier: MIT
# The CRC header of the library is tested directly.
target_include_directories(${TEST_TARGET} PRIVATE ${TORV_ROOT}/dms/src)
