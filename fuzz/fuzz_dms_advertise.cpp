// SPDX-License-Identifier: MIT
// Advertise payloads from outside: the neighbour table they build, the
// routing that reads it, and delete-neighbor. The input is a run of records,
// each on a fresh handler's table: a control byte (sender in the low 3 bits,
// bit 3 deletes that sender afterwards), an identifier to send (2 bytes),
// the payload length (2 bytes, little-endian) and the advertise payload.
// libFuzzer flags: -max_len=8300 (the largest payload is 8192 bytes)
#include "fuzz_dms_stub.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	dms_handler *handler = fuzz_dms::make_handler();
	if (!handler)
		return 0;
	dms_callback advertise_cb = fuzz_dms::event_callback(handler, DMS_MID_ADVERTISE);
	dms_callback delete_cb = fuzz_dms::event_callback(handler, DMS_MID_DELETE_NEIGHBOR);
	while (size >= 5) {
		const uint8_t control = data[0];
		uint32_t src = 200 + (control & 7);
		uint16_t mid;
		std::memcpy(&mid, data + 1, 2);
		size_t len = size_t(data[3] | data[4] << 8);
		data += 5;
		size -= 5;
		if (len > size)
			len = size;
		// The payload is in a buffer of its own size, so any overread shows.
		uint8_t *payload = static_cast<uint8_t *>(std::malloc(len ? len : 1));
		std::memcpy(payload, data, len);
		data += len;
		size -= len;
		advertise_cb(handler, payload, uint32_t(len), src);
		std::free(payload);
		dms_send(handler, mid, "x", 1);
		dms_log_sendto(handler, handler->log_fd, mid, "y", 1, 5000);
		if (control & 8)
			delete_cb(handler, nullptr, 0, src);
		int count = 0;
		for (list_head *p = handler->neighbors.next; p != &handler->neighbors; p = p->next)
			count++;
		if (count != handler->neighbor_count)
			__builtin_trap();
	}
	dms_destroy_handler(handler);
	return 0;
}
