/* SPDX-License-Identifier: MIT */
// The bus over NETLINK_USERSOCK: a development bus between the processes of
// one host (or of one network namespace) whose kernel lacks the bus
// protocol's kernel side. Slots of g_network_module are swapped, so the
// library runs unchanged. Used by the dms tool, the demo, the benchmarks
// and the bus tests; not part of libdms.
#pragma once

// Swaps the transport slots of g_network_module for the usersock ones.
void dms_usersock_transport_install();
// The netlink protocol the bus runs on now (for raw peer sockets).
int dms_transport_protocol();
// True when this kernel has the bus protocol itself.
bool dms_native_protocol_available();
