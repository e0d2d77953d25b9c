# SPDX-License-Identifier: MIT
# It makes its own network namespace; qemu-user lacks the netlink protocol.
set_tests_properties(${TEST_NAME} PROPERTIES LABELS "stress;host-only")
# Under ThreadSanitizer it also runs twenty times in a row, so that a race
# which shows only now and then fails the run.
if(TORV_SANITIZE STREQUAL "thread")
  add_test(NAME ${TEST_NAME}.repeat COMMAND ${TEST_TARGET} --gtest_repeat=20 --gtest_shuffle)
  set_tests_properties(${TEST_NAME}.repeat PROPERTIES LABELS "stress;host-only" TIMEOUT 240)
endif()
