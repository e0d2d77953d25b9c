/* SPDX-License-Identifier: MIT */
// The transport of the bus tests: usersock unless DMS_TEST_TRANSPORT=netlink
// in the environment keeps the real protocol (for running the same tests on
// a machine that has it).
#pragma once

#include <dms/usersock.h>

void dms_test_transport_install();
