// SPDX-License-Identifier: MIT
#include "test_transport.h"

#include <cstdlib>
#include <cstring>

// Compares the variable case-sensitively, so unset, empty or misspelt values all install usersock.
void dms_test_transport_install()
{
	const char *choice = std::getenv("DMS_TEST_TRANSPORT");
	if (choice && std::strcmp(choice, "netlink") == 0)
		return;
	dms_usersock_transport_install();
}
