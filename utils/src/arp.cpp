// SPDX-License-Identifier: MIT
// ARP probe for address conflicts (RFC 826 request, replies read back).
#include <utils/arp.h>
#include <utils/time.h>

#include "wire.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Frame layout: Ethernet header, then the ARP body; fields are big-endian.
constexpr size_t frame_size = 60;
constexpr size_t arp_frame_size = 42; // without padding
constexpr size_t arp_operation = 20, arp_sender_mac = 22, arp_sender_ip = 28;
constexpr uint16_t ethertype_arp = 0x0806, ethertype_ipv4 = 0x0800;
constexpr uint16_t hardware_ethernet = 1;
constexpr uint16_t operation_request = 1, operation_reply = 2;
constexpr size_t mac_length = 6, ip_length = 4;
// A SOCK_PACKET address carries the interface name in 14 bytes, terminated.
constexpr size_t max_ifname_length = sizeof(sockaddr::sa_data) - 1;

void build_request(uint8_t (&frame)[frame_size], uint32_t probed_ip, uint32_t sender_ip,
		   const uint8_t *sender_mac)
{
	utils::wire::Writer out(frame, sizeof(frame));
	out.fill(0xFF, mac_length); // broadcast
	out.bytes(sender_mac, mac_length);
	out.u16(ethertype_arp);
	out.u16(hardware_ethernet);
	out.u16(ethertype_ipv4);
	out.u8(mac_length);
	out.u8(ip_length);
	out.u16(operation_request);
	out.bytes(sender_mac, mac_length);
	out.bytes(&sender_ip, ip_length);
	out.fill(0, mac_length); // the target hardware address: what we ask for
	out.bytes(&probed_ip, ip_length);
	out.fill(0, sizeof(frame) - out.length()); // padding
}

// A reply for probed_ip; its sender's MAC is stored in sender_mac.
bool answers_for(const uint8_t *frame, size_t length, uint32_t probed_ip, uint8_t *sender_mac)
{
	utils::wire::Reader in(frame, length);
	uint16_t operation;
	uint32_t sender_ip;
	return length >= arp_frame_size && in.u16_at(arp_operation, &operation) &&
	       operation == operation_reply && in.bytes_at(arp_sender_ip, &sender_ip, ip_length) &&
	       sender_ip == probed_ip && in.bytes_at(arp_sender_mac, sender_mac, mac_length);
}

// The generic address that names an interface for SOCK_PACKET.
struct sockaddr interface_address(int family, const char *ifname)
{
	struct sockaddr address;
	memset(&address, 0, sizeof(address));
	address.sa_family = static_cast<sa_family_t>(family);
	memcpy(address.sa_data, ifname, strlen(ifname));
	return address;
}

// Opens the probe socket bound to ifname, so that replies on other
// interfaces are not taken for answers. -1 on any failure.
int open_probe_socket(const char *ifname)
{
	int fd = socket(AF_PACKET, SOCK_PACKET, htons(ethertype_arp));
	if (fd < 0)
		return -1;
	int on = 1;
	struct sockaddr bound = interface_address(AF_PACKET, ifname);
	if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0 ||
	    bind(fd, &bound, sizeof(bound)) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

// Reads one frame; its length, or 0 for a frame that came in on another
// interface (queued before the bind took effect), or -1.
ssize_t read_frame(int fd, const struct sockaddr &interface, uint8_t *frame)
{
	struct sockaddr source;
	ssize_t length;
	do {
		socklen_t source_length = sizeof(source);
		memset(&source, 0, sizeof(source));
		length = recvfrom(fd, frame, frame_size, 0, &source, &source_length);
	} while (length < 0 && errno == EINTR);
	if (length > 0 && memcmp(source.sa_data, interface.sa_data, sizeof(source.sa_data)) != 0)
		return 0;
	return length;
}

// Waits for answers until the time-out has passed by the monotonic clock,
// however often the wait is interrupted. 0, 1 or -1 as arpping returns.
int await_answer(int fd, const struct sockaddr &interface, uint32_t probed_ip,
		 const uint8_t *own_mac, unsigned int timeout_ms)
{
	const uint64_t budget_us = static_cast<uint64_t>(timeout_ms) * 1000u;
	const uint64_t start = torv_get_us();
	uint64_t spent_us = 0;
	struct pollfd watch = {fd, POLLIN, 0};
	uint8_t frame[frame_size];

	for (;;) {
		uint64_t left_ms = (budget_us - spent_us) / 1000u;
		int wait_ms = left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms);
		int ready = poll(&watch, 1, wait_ms);
		if (ready < 0 && errno != EINTR && errno != ENOMEM)
			return -1;
		if (ready > 0) {
			ssize_t length = read_frame(fd, interface, frame);
			if (length < 0)
				return -1;
			uint8_t sender_mac[mac_length];
			if (answers_for(frame, static_cast<size_t>(length), probed_ip, sender_mac))
				return own_mac && memcmp(sender_mac, own_mac, mac_length) == 0 ? 1
											       : 0;
		}
		// Every pass costs at least a millisecond, so that the wait ends
		// even if the clock cannot be read.
		uint64_t elapsed_us = torv_get_us() - start;
		spent_us = elapsed_us > spent_us + 1000u ? elapsed_us : spent_us + 1000u;
		if (spent_us >= budget_us)
			return 1;
	}
}

} // namespace

extern "C" {

int arpping(uint32_t probed_ip, const uint8_t *own_mac, uint32_t sender_ip,
	    const uint8_t *sender_mac, const char *ifname, unsigned int timeout_ms)
{
	if (!sender_mac || !ifname || strnlen(ifname, max_ifname_length + 1) > max_ifname_length)
		return -1;
	int fd = open_probe_socket(ifname);
	if (fd < 0)
		return -1;

	uint8_t request[frame_size];
	build_request(request, probed_ip, sender_ip, sender_mac);
	struct sockaddr destination = interface_address(0, ifname);
	int result = -1;
	if (sendto(fd, request, sizeof(request), 0, &destination, sizeof(destination)) ==
	    static_cast<ssize_t>(sizeof(request)))
		result = await_answer(fd, destination, probed_ip, own_mac, timeout_ms);
	close(fd);
	return result;
}

} // extern "C"
