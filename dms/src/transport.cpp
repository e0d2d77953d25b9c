// SPDX-License-Identifier: MIT
// Netlink transport: sockets of protocol NETLINK_DMS, one bus message per
// datagram behind a netlink header, and the handler's lock primitives.
#include "dms_priv.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// The common failure line; errno survives it for the caller.
#define DMS_PERROR(what)                                                 \
	do {                                                             \
		int saved_errno = errno;                                 \
		DMS_PRINT("%s: %s\n", what, std::strerror(saved_errno)); \
		errno = saved_errno;                                     \
	} while (0)

namespace {

// Datagram size of a message: header plus message, rounded up to 4. In 64
// bits, so that a hostile nlmsg_len near 2^32 cannot wrap to a small size.
uint64_t nlmsg_space(uint32_t len)
{
	// A message of 31 bytes gives (31 + 16 + 3) & ~3 = 48, its size on the wire with one byte of
	// padding. network_send and network_receive both use this sum, so the two ends agree on the
	// padding.
	return (uint64_t(len) + DMS_NLHDR_LEN + 3) & ~uint64_t(3);
}

// groups is a bit mask in which group n is bit n-1. For bind it names the groups to join, for
// sendto the groups to reach besides the port.
sockaddr_nl netlink_address(uint32_t port, uint32_t groups)
{
	sockaddr_nl addr;
	std::memset(&addr, 0, sizeof(addr));
	addr.nl_family = AF_NETLINK;
	addr.nl_pid = port;
	addr.nl_groups = groups;
	return addr;
}

// The slot must hold null on entry, since a non-null pointer counts as a mutex already made. It is
// written after pthread_mutex_init succeeded, so a failure leaves it null and the call can be
// repeated.
int init_mutex(pthread_mutex_t **slot)
{
	if (!slot) {
		DMS_PRINT("mutex is null!\n");
		return -1;
	}
	if (*slot) {
		DMS_PRINT("mutex cannot be initialized twice!\n");
		return -1;
	}
	auto *m = static_cast<pthread_mutex_t *>(std::malloc(sizeof(pthread_mutex_t)));
	if (!m) {
		DMS_PERROR("malloc pthread_mutex_t");
		return -1;
	}
	int rc = pthread_mutex_init(m, nullptr);
	if (rc != 0) {
		// The pthread functions return their error and leave errno alone, so it is copied for
		// DMS_PERROR to print.
		errno = rc;
		DMS_PERROR("pthread_mutex_init");
		std::free(m);
		return -1;
	}
	*slot = m;
	return 0;
}

// When pthread_mutex_destroy refuses, the memory and the slot are kept, because the mutex may
// still be in use. After success the slot is null again, which is what init_mutex requires.
int destroy_mutex(pthread_mutex_t **slot)
{
	if (!slot) {
		DMS_PRINT("mutex is null!\n");
		return -1;
	}
	if (!*slot) {
		errno = EINVAL;
		DMS_PERROR("pthread_mutex_t is null");
		return -1;
	}
	int rc = pthread_mutex_destroy(*slot);
	if (rc != 0) {
		errno = rc;
		DMS_PERROR("pthread_mutex_destroy");
		return -1;
	}
	std::free(*slot);
	*slot = nullptr;
	return 0;
}

// Returns -1 for a null pointer, otherwise the pthread result: 0, or an error number, which is
// positive.
int send_mutex_lock(pthread_mutex_t *lock)
{
	if (!lock) {
		DMS_PRINT("mutex is null!\n");
		return -1;
	}
	return pthread_mutex_lock(lock);
}

int send_mutex_unlock(pthread_mutex_t *lock)
{
	if (!lock) {
		DMS_PRINT("mutex is null!\n");
		return -1;
	}
	return pthread_mutex_unlock(lock);
}

} // namespace

// The sends and dms_receive call the transport through this writable table, so a replaced entry
// takes effect at the next call. The entries are positional and must keep the order of the
// struct's members.
DMS_API network_module g_network_module = {
	network_init,       network_set_nonblocking,
	network_set_rcvbuf, network_set_sndtimeo,
	network_bind,       network_send,
	network_receive,    network_release,
	init_mutex,         destroy_mutex,
	send_mutex_lock,    send_mutex_unlock,
};

DMS_API int network_init(void)
{
	int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_DMS);
	if (fd < 0) {
		DMS_PERROR("socket");
		return -1;
	}
	return fd;
}

DMS_API int network_set_nonblocking(int fd)
{
	// The present flags are read first so that O_NONBLOCK is added to them and none of the others
	// is cleared.
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0) {
		DMS_PERROR("fcntl F_GETFL");
		return -1;
	}
	if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
		DMS_PERROR("fcntl F_SETFL O_NONBLOCK");
		return -1;
	}
	return 0;
}

DMS_API int network_set_rcvbuf(int fd, int size)
{
	// Linux doubles the value and silently caps it at the system limit, so success does not mean
	// that exactly size bytes were granted.
	if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) < 0) {
		DMS_PERROR("setsockopt SO_RCVBUF");
		return -1;
	}
	return 0;
}

DMS_API int network_set_sndtimeo(int fd, unsigned int ms)
{
	timeval tv;
	// 1500 ms becomes 1 s and 500000 us. With 0 ms both fields are zero, which the kernel takes as
	// no timeout: a blocking send then waits without limit.
	tv.tv_sec = ms / 1000;
	tv.tv_usec = (ms % 1000) * 1000;
	if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) < 0) {
		DMS_PERROR("setsockopt SO_SNDTIMEO");
		return -1;
	}
	return 0;
}

DMS_API int network_bind(int fd, uint32_t port, uint32_t groups)
{
	sockaddr_nl addr = netlink_address(port, groups);
	if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
		DMS_PERROR("bind");
		return -1;
	}
	return 0;
}

DMS_API int network_send(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups,
			 uint32_t sender_id)
{
	// A length beyond the largest message would send bytes past the area.
	if (!msg || fd < 0 || len > DMS_MAX_MSG_LEN) {
		errno = EINVAL;
		DMS_PERROR("sock_send_netlink(): invalid parameter");
		return -1;
	}
	// msg must have DMS_NLHDR_LEN writable bytes of the same buffer in front of it; the netlink
	// header is written there, so that one sendto covers both.
	unsigned char *area = static_cast<unsigned char *>(msg) - DMS_NLHDR_LEN;
	nlmsghdr nlh;
	std::memset(&nlh, 0, sizeof(nlh));
	// The length counts the bus message alone, without the netlink header that the usual netlink
	// convention includes. network_receive checks by the same rule.
	nlh.nlmsg_len = len;
	nlh.nlmsg_pid = sender_id;
	std::memcpy(area, &nlh, sizeof(nlh));
	// Up to 3 bytes behind the message go out as padding. The caller must own and clear them, as
	// dms_pack_and_send does.
	size_t size = size_t(nlmsg_space(len));
	sockaddr_nl addr = netlink_address(dst_pid, dst_groups);
	ssize_t sent = sendto(fd, area, size, 0, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
	if (sent < 0) {
		DMS_PERROR("sendto error");
		return -1;
	}
	if (size_t(sent) < size) {
		DMS_PRINT("sendto return %d, buflen:%u \n", int(sent), unsigned(size));
		DMS_PERROR("sendto unfinished");
		return -1;
	}
	return 0;
}

// A framing failure still sets *recv_buflen, to the length the sender claimed; *src_pid is set on
// success alone.
DMS_API int network_receive(int fd, void *msg, uint32_t maxlen, uint32_t *recv_buflen,
			    uint32_t *src_pid)
{
	if (!msg || !recv_buflen || !src_pid || fd < 0) {
		errno = EINVAL;
		DMS_PERROR("sock_receive_netlink(): invalid parameter");
		return -1;
	}
	unsigned char *area = static_cast<unsigned char *>(msg) - DMS_NLHDR_LEN;
	size_t room = size_t(maxlen) + DMS_NLHDR_LEN;
	// Only the headers: a datagram too short to fill them is then read as
	// zeros, not as the last message. Nothing behind what arrived is read.
	std::memset(area, 0, std::min(room, size_t(DMS_NLHDR_LEN + DMS_HDR_LEN)));
	sockaddr_nl from;
	std::memset(&from, 0, sizeof(from));
	socklen_t from_len = sizeof(from);
	// With MSG_TRUNC the result is the datagram's real size even when it exceeds room. An
	// oversized but well-framed datagram thus passes the check below, and dms_receive refuses it
	// by its length.
	ssize_t got =
		recvfrom(fd, area, room, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &from_len);
	if (got < 0 || from_len != sizeof(from)) {
		// An empty queue on a non-blocking socket is an ordinary outcome, so it returns without a
		// line of output.
		if (got < 0 && errno == EAGAIN)
			return -1;
		DMS_PERROR("recv");
		return -1;
	}
	nlmsghdr nlh;
	std::memcpy(&nlh, area, sizeof(nlh));
	*recv_buflen = nlh.nlmsg_len;
	if (nlmsg_space(nlh.nlmsg_len) != uint64_t(got)) {
		// A framing fault, not a system error: no errno text.
		DMS_PRINT("recv_len != NLMSG_SPACE(*recv_buflen)\n");
		return -1;
	}
	*src_pid = from.nl_pid;
	return 0;
}

// Passes on the result of close and prints nothing; a caller that wants the reason reads errno.
DMS_API int network_release(int fd)
{
	return close(fd);
}
