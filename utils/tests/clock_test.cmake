# SPDX-License-Identifier: MIT
# Callbacks cannot be unregistered: the case without them also runs alone,
# in a process where no other case has registered any.
add_test(NAME ${TEST_NAME}.no_callbacks
  COMMAND ${TEST_TARGET} --gtest_filter=Clock.NoDeviceAndNoCallbacksOnlySetsTheSystemTime
    --gtest_fail_if_no_tests_run)
set_tests_properties(${TEST_NAME}.no_callbacks PROPERTIES TIMEOUT 60)
