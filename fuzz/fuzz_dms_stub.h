/* SPDX-License-Identifier: MIT */
// A bus handler for the fuzz targets: the transport slots are swapped for
// stand-ins (an AF_UNIX socket that is never bound, sends that only count),
// so the library's receive and discovery code runs without a bus.
#pragma once

#include <dms/dms.h>

#include <cstdio>
#include <sys/socket.h>

namespace fuzz_dms {

inline int stub_init()
{
	return socket(AF_UNIX, SOCK_DGRAM, 0);
}
inline int stub_bind(int, uint32_t, uint32_t)
{
	return 0;
}
inline unsigned sends;
inline int stub_send(int, void *, uint32_t len, uint32_t, uint32_t, uint32_t)
{
	sends++;
	return len <= DMS_MAX_MSG_LEN ? 0 : -1;
}

inline int count_cb(dms_handler *, void *payload, uint32_t len, uint32_t)
{
	// Touch every payload byte so that ASan sees any overread.
	volatile unsigned sum = 0;
	for (uint32_t i = 0; i < len; i++)
		sum = sum + static_cast<unsigned char *>(payload)[i];
	return 0;
}

// A fresh handler for one input, so that no neighbour table or event list
// carries over from earlier inputs; the caller destroys it.
inline dms_handler *make_handler()
{
	// The library reports every refusal on stdout; libFuzzer uses stderr.
	static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
	if (!quiet)
		return nullptr;
	g_network_module.network_init = stub_init;
	g_network_module.network_bind = stub_bind;
	g_network_module.network_send = stub_send;
	dms_handler *h = dms_create_handler(100);
	if (h) {
		dms_attach_event(h, 40, count_cb);
		dms_attach_event(h, 20500, count_cb);
	}
	return h;
}

inline dms_callback event_callback(dms_handler *h, uint32_t mid)
{
	for (list_head *p = h->events.next; p != &h->events; p = p->next)
		if (list_entry(p, dms_event, link)->mid == mid)
			return list_entry(p, dms_event, link)->callback;
	return nullptr;
}

} // namespace fuzz_dms
