// SPDX-License-Identifier: MIT
// The ARP probe's wait on scripted replies: the socket calls on the probe
// socket are answered from the input and time runs on a virtual clock, so
// every frame shape, interruption and failure can be played in microseconds.
// Checks: the request frame and send address, the result for the first
// frame that answers for the probed address, no wait beyond the time-out,
// at least a millisecond of it spent per pass, and the socket closed.
//
// Input: one byte of set-up (interface name, own MAC or none, failing set-up
// calls), two bytes of time-out, then per wait one event byte and, for a
// frame, its length, shape and bytes.
#include <utils/arp.h>

#include "fuzz_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

using fuzz_util::check;

const uint8_t kSenderMac[6] = {0x02, 0, 0, 0, 0, 0x10};
const uint8_t kOwnMac[6] = {0x02, 0, 0, 0, 0, 0x20};
const uint8_t kOtherMac[6] = {0x02, 0, 0, 0, 0, 0x30};
const uint32_t kProbed = htonl(0x0A000007), kSender = htonl(0x0A000001);

enum Verdict { kNone = -2 };

struct Script {
	const uint8_t *data;
	size_t size;
	bool active;
	int fd; // the probe socket handed out, -1 before
	const char *ifname;
	bool fail_setsockopt, fail_bind, fail_send;
	uint64_t now_us;
	int clock_reads;
	uint64_t budget_us;
	int polls;
	bool ready; // poll said readable: the next read takes a frame
	bool interrupt_read;
	int answer;  // what the first answering frame makes of the probe, or kNone
	bool failed; // an injected failure that ends the probe with -1
	bool sent;

	uint8_t byte()
	{
		if (!size)
			return 0;
		size--;
		return *data++;
	}
} script;

} // namespace

// The probe's clock.
extern "C" uint64_t torv_get_us(void)
{
	if (script.active) {
		script.clock_reads++;
		return script.now_us;
	}
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<uint64_t>(ts.tv_sec) * 1000000u +
	       static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

extern "C" int socket(int family, int type, int protocol)
{
	if (!script.active || family != AF_PACKET)
		return static_cast<int>(syscall(SYS_socket, family, type, protocol));
	check(type == SOCK_PACKET && protocol == htons(0x0806) && script.fd < 0);
	// A real descriptor, so that the probe's close can be checked.
	script.fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	return script.fd;
}

extern "C" int setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
	if (!script.active || fd != script.fd)
		return static_cast<int>(syscall(SYS_setsockopt, fd, level, name, value, length));
	if (script.fail_setsockopt) {
		script.failed = true;
		errno = ENOPROTOOPT;
		return -1;
	}
	return 0;
}

extern "C" int bind(int fd, const struct sockaddr *address, socklen_t length)
{
	if (!script.active || fd != script.fd)
		return static_cast<int>(syscall(SYS_bind, fd, address, length));
	check(length == sizeof(sockaddr) && address->sa_family == AF_PACKET &&
	      strncmp(address->sa_data, script.ifname, sizeof(address->sa_data)) == 0);
	if (script.fail_bind) {
		script.failed = true;
		errno = ENODEV;
		return -1;
	}
	return 0;
}

extern "C" ssize_t sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to,
			  socklen_t to_len)
{
	if (!script.active || fd != script.fd)
		return syscall(SYS_sendto, fd, buf, len, flags, to, to_len);
	check(len == 60 && to_len == sizeof(sockaddr) && to->sa_family == 0);
	check(strcmp(to->sa_data, script.ifname) == 0);
	const uint8_t *f = static_cast<const uint8_t *>(buf);
	static const uint8_t head[22] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0,
					 0x10, 0x08, 0x06, 0,    1,    0x08, 0,    6, 4, 0, 1};
	check(memcmp(f, head, sizeof(head)) == 0 && memcmp(f + 22, kSenderMac, 6) == 0 &&
	      memcmp(f + 28, &kSender, 4) == 0 && memcmp(f + 38, &kProbed, 4) == 0);
	for (int i = 32; i < 60; i++) // the target MAC and the padding
		check(f[i] == 0 || (i >= 38 && i < 42));
	script.sent = true;
	if (script.fail_send) {
		script.failed = true;
		errno = ENOBUFS;
		return -1;
	}
	return static_cast<ssize_t>(len);
}

// One event byte per wait: the low 3 bits pick what the wait does, the rest
// how many milliseconds of the allowed wait pass first.
extern "C" int poll(struct pollfd *fds, nfds_t n, int timeout_ms)
{
	if (!script.active || n != 1 || fds[0].fd != script.fd)
		return static_cast<int>(syscall(SYS_poll, fds, n, timeout_ms));
	check(script.answer == kNone && !script.failed); // the probe ends at an answer or failure
	check(timeout_ms >= 0);
	// Never past the time-out by the clock.
	check(script.now_us + static_cast<uint64_t>(timeout_ms) * 1000u <= script.budget_us);
	check(++script.polls <= static_cast<int>(script.budget_us / 1000u) + 1);
	const uint8_t event = script.byte();
	const uint64_t passed =
		timeout_ms ? (event >> 3) % (static_cast<unsigned>(timeout_ms) + 1) : 0;
	if (script.size == 0 || (event & 7) == 0) {
		script.now_us += static_cast<uint64_t>(timeout_ms) * 1000u;
		return 0;
	}
	script.now_us += passed * 1000u;
	switch (event & 7) {
	case 1:
		errno = EINTR;
		return -1;
	case 2:
		errno = ENOMEM;
		return -1;
	case 3:
		script.failed = true;
		errno = EBADF;
		return -1;
	default:
		script.ready = true;
		script.interrupt_read = (event & 7) == 5;
		fds[0].revents = POLLIN;
		return 1;
	}
}

// The frame: a reply for the probed address from another host, then the
// input's shape byte breaks parts of it and its length byte cuts it.
extern "C" ssize_t recvfrom(int fd, void *buf, size_t len, int flags, struct sockaddr *from,
			    socklen_t *from_len)
{
	if (!script.active || fd != script.fd)
		return syscall(SYS_recvfrom, fd, buf, len, flags, from, from_len);
	check(script.ready && len >= 42);
	if (script.interrupt_read) {
		script.interrupt_read = false;
		errno = EINTR;
		return -1;
	}
	script.ready = false;
	const uint8_t length_byte = script.byte(), shape = script.byte();
	if (shape == 0xff) {
		script.failed = true;
		errno = ENETDOWN;
		return -1;
	}
	uint8_t frame[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0,
			     0x30, 0x08, 0x06, 0,    1,    0x08, 0,    6, 4, 0, 2};
	memcpy(frame + 22, shape & 1 ? kOwnMac : kOtherMac, 6);
	memcpy(frame + 28, &kProbed, 4);
	memcpy(frame + 32, kSenderMac, 6);
	memcpy(frame + 38, &kSender, 4);
	if (shape & 2)
		frame[21] = 1; // a request
	if (shape & 4)
		frame[31] ^= 1; // for another address
	if (shape & 8) {        // free bytes from the input
		for (int i = 0; i < 60 && script.size; i++)
			frame[i] = script.byte();
	}
	const size_t got = length_byte % 61 < len ? length_byte % 61 : len;
	memcpy(buf, frame, got);
	sockaddr source{};
	source.sa_family = AF_PACKET;
	strncpy(source.sa_data, shape & 16 ? "other0" : script.ifname, sizeof(source.sa_data) - 1);
	if (from && from_len && *from_len >= sizeof(source)) {
		memcpy(from, &source, sizeof(source));
		*from_len = sizeof(source);
	}
	const bool own_interface = !(shape & 16);
	const bool answers = own_interface && got >= 42 && frame[20] == 0 && frame[21] == 2 &&
			     memcmp(frame + 28, &kProbed, 4) == 0;
	if (answers)
		script.answer = memcmp(frame + 22, kOwnMac, 6) == 0 ? 1 : 0;
	return static_cast<ssize_t>(got);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const char *const names[] = {"eth0", "veth-probe-13", "veth-probe-14x", ""};
	if (size < 3)
		return 0;
	const uint8_t setup = data[0];
	script = Script{};
	script.data = data + 3;
	script.size = size - 3;
	script.fd = -1;
	script.ifname = names[setup & 3];
	script.fail_setsockopt = (setup & 0x1c) == 0x04;
	script.fail_bind = (setup & 0x1c) == 0x08;
	script.fail_send = (setup & 0x1c) == 0x0c;
	const bool own = setup & 0x20;
	const unsigned timeout_ms = (data[1] | data[2] << 8) % 3000u;
	script.budget_us = timeout_ms * 1000ull;
	script.answer = kNone;
	script.active = true;
	const int rc = arpping(kProbed, own ? kOwnMac : nullptr, kSender, kSenderMac, script.ifname,
			       timeout_ms);
	script.active = false;
	if (strlen(script.ifname) > 13) {
		check(rc == -1 && script.fd < 0);
		return 0;
	}
	check(script.fd >= 0 && fcntl(script.fd, F_GETFD) == -1); // closed
	if (script.failed)
		check(rc == -1);
	else if (script.answer != kNone)
		check(rc == (own ? script.answer : 0));
	else
		check(rc == 1 && script.sent);
	check(!script.polls || script.clock_reads > 0); // the probe reads our clock
	return 0;
}
