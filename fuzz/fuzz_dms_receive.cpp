// SPDX-License-Identifier: MIT
// The receive path on outside bytes: netlink framing, the message checks
// and dispatch (discovery callbacks included). The input's first byte picks
// the sender (low 3 bits) and whether the CRC is made right first (bit 7),
// so that sound messages reach dispatch; the rest is the datagram.
// libFuzzer flags: -max_len=8300 (the largest datagram is 8232 bytes)
#include "fuzz_dms_stub.h"

#include <cstdio>
#include <cstring>
#include <linux/netlink.h>

namespace {

const uint8_t *datagram;
size_t datagram_size;
uint32_t sender;

} // namespace

// The library's receive resolves to this one: it delivers the datagram
// with MSG_TRUNC semantics and a netlink source address.
extern "C" ssize_t recvfrom(int, void *buf, size_t len, int flags, struct sockaddr *from,
			    socklen_t *from_len)
{
	std::memcpy(buf, datagram, datagram_size < len ? datagram_size : len);
	sockaddr_nl addr{};
	addr.nl_family = AF_NETLINK;
	addr.nl_pid = sender;
	if (from && from_len && *from_len >= sizeof(addr)) {
		std::memcpy(from, &addr, sizeof(addr));
		*from_len = sizeof(addr);
	}
	return (flags & MSG_TRUNC) ? ssize_t(datagram_size)
				   : ssize_t(datagram_size < len ? datagram_size : len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	dms_handler *handler = fuzz_dms::make_handler();
	if (!handler)
		return 0;
	static uint8_t copy[DMS_AREA_LEN + 64];
	size_t n = size - 1 < sizeof(copy) ? size - 1 : sizeof(copy);
	std::memcpy(copy, data + 1, n);
	sender = 200 + (data[0] & 7);
	if ((data[0] & 0x80) && n >= DMS_NLHDR_LEN + DMS_MSG_LEN(0)) {
		uint16_t msg_len;
		std::memcpy(&msg_len, copy + DMS_NLHDR_LEN + 18, 2);
		if (DMS_NLHDR_LEN + DMS_MSG_LEN(size_t(msg_len)) <= n)
			dms_msg_set_crc(copy + DMS_NLHDR_LEN);
	}
	datagram = copy;
	datagram_size = n;
	dms_receive(handler);
	dms_destroy_handler(handler);
	return 0;
}
