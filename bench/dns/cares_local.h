/* SPDX-License-Identifier: MIT */
// The DNS benches' peer: a c-ares channel that asks one server for names as
// given (DNS only, no hosts file, no search domains, one try of 5 s).
#pragma once

#include <ares.h>

inline bool cares_local_channel(ares_channel *channel, const char *server)
{
	ares_options options{};
	char lookups_dns_only[] = "b";
	options.lookups = lookups_dns_only;
	options.ndomains = 0;
	options.flags = ARES_FLAG_NOSEARCH;
	options.tries = 1;
	options.timeout = 5000;
	int mask = ARES_OPT_LOOKUPS | ARES_OPT_DOMAINS | ARES_OPT_FLAGS | ARES_OPT_TRIES |
		   ARES_OPT_TIMEOUTMS;
	return ares_init_options(channel, &options, mask) == ARES_SUCCESS &&
	       ares_set_servers_csv(*channel, server) == ARES_SUCCESS;
}
