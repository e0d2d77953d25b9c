// SPDX-License-Identifier: MIT
// LD_PRELOAD=LIBDIR/pantilt/libdms_usersock_preload.so: the bus over NETLINK_USERSOCK for
// a daemon that was built against libdms alone.
#include <dms/dms.h>
#include <dms/usersock.h>

#include <cstdio>
#include <pthread.h>

namespace {

int (*usersock_init)(void);
pthread_once_t notice_once = PTHREAD_ONCE_INIT;

void give_notice()
{
	std::fprintf(stderr,
		     "libdms_usersock_preload: the bus runs over NETLINK_USERSOCK (protocol %d), "
		     "not the bus protocol %d\n",
		     dms_transport_protocol(), NETLINK_DMS);
}

// The notice goes to standard error, once, when the process opens its first
// handler: child processes that inherit the preload but never join the bus
// print nothing, and a daemon's standard output stays its own.
int init_with_notice()
{
	pthread_once(&notice_once, give_notice);
	return usersock_init();
}

__attribute__((constructor)) void install_before_main()
{
	dms_usersock_transport_install();
	usersock_init = g_network_module.network_init;
	g_network_module.network_init = init_with_notice;
}

} // namespace
