/* SPDX-License-Identifier: MIT */
// The DNS benches' peer: a c-ares channel that asks one server for names as
// given (DNS only, no hosts file, no search domains, one try of 5 s), and
// the step of the loop that drives it.
#pragma once

#include <ares.h>
#include <sys/select.h>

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

// Waits up to a second for the channel's sockets and lets c-ares handle
// what came (answers, time-outs).
inline void cares_wait_and_process(ares_channel channel)
{
	fd_set read_set, write_set;
	FD_ZERO(&read_set);
	FD_ZERO(&write_set);
	int nfds = ares_fds(channel, &read_set, &write_set);
	timeval wait = {1, 0};
	select(nfds, &read_set, &write_set, nullptr, &wait);
	ares_process(channel, &read_set, &write_set);
}
