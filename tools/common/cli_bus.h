/* SPDX-License-Identifier: MIT */
// Command-line helpers shared by the tools that open a bus handler.
#pragma once

#include <dms/dms.h>
#include <dms/usersock.h>

#include <cstdio>

// After a bus handler failed to open on the native transport (usersock
// false): when this kernel lacks the bus's protocol, says so on stderr
// and points to --transport usersock.
inline void cli_explain_missing_bus(const char *tool, bool usersock)
{
	if (!usersock && !dms_native_protocol_available())
		std::fprintf(stderr,
			     "%s: this kernel lacks the bus's kernel side (protocol %d); "
			     "--transport usersock runs the bus between processes of this host\n",
			     tool, NETLINK_DMS);
}
