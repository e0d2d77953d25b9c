// SPDX-License-Identifier: MIT
// Loaded with LD_PRELOAD into a program linked against an installed libdms:
// puts the bus on NETLINK_USERSOCK before main runs, so that programs built
// on the packages talk to each other on a host without the bus's kernel
// side (in a private network namespace).
#include <usersock_transport.h>

__attribute__((constructor)) static void use_usersock()
{
	dms_usersock_transport_install();
}
