// SPDX-License-Identifier: MIT
// Advertise payloads from outside: the neighbour table they build, the
// routing that reads it, and delete-neighbor. First byte: sender (low 3
// bits), bit 3 deletes that sender afterwards; bytes 1-2: an identifier to
// send; the rest is the advertise payload.
#include "fuzz_dms_stub.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

dms_handler *handler;
dms_callback advertise_cb, delete_cb;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!handler) {
		handler = fuzz_dms::make_handler();
		if (!handler)
			return 0;
		advertise_cb = fuzz_dms::event_callback(handler, DMS_MID_ADVERTISE);
		delete_cb = fuzz_dms::event_callback(handler, DMS_MID_DELETE_NEIGHBOR);
	}
	if (size < 3)
		return 0;
	uint32_t src = 200 + (data[0] & 7);
	uint16_t mid;
	std::memcpy(&mid, data + 1, 2);
	// The payload is in a buffer of its own size, so any overread shows.
	size_t len = size - 3;
	uint8_t *payload = static_cast<uint8_t *>(std::malloc(len ? len : 1));
	std::memcpy(payload, data + 3, len);
	advertise_cb(handler, payload, uint32_t(len), src);
	std::free(payload);
	dms_send(handler, mid, "x", 1);
	dms_log_sendto(handler, handler->log_fd, mid, "y", 1, 5000);
	if (data[0] & 8)
		delete_cb(handler, nullptr, 0, src);
	int count = 0;
	for (list_head *p = handler->neighbors.next; p != &handler->neighbors; p = p->next)
		count++;
	if (count != handler->neighbor_count)
		__builtin_trap();
	return 0;
}
