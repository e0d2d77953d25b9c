// The bus over NETLINK_USERSOCK, for hosts without the kernel side of
// NETLINK_DMS: slots of g_network_module are swapped so that the library
// runs unchanged inside a private network namespace.
//
// DMS_TEST_TRANSPORT=netlink in the environment keeps the real protocol
// (for running the same tests on a machine that has it).
#pragma once

#include <cstdint>

// Swaps the slots unless the environment asks for the real protocol.
void dms_test_transport_install();
// Swaps the slots regardless of the environment.
void dms_usersock_transport_install();
// The netlink protocol the bus runs on now (for raw peer sockets).
int dms_test_protocol();
// True when this kernel has the bus protocol itself.
bool dms_native_protocol_available();
