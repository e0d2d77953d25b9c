// SPDX-License-Identifier: MIT
// Checks the kernel side of the bus on netlink protocol 30: binding to
// module ids and groups 1..32, delivery by port, multicast that skips its
// sender, the port-0 copy that the router takes, full-size datagrams, and
// unprivileged senders and receivers.
#include <errno.h>
#include <linux/netlink.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#define NETLINK_BUS 30
#define HDR 16
#define MAX_MSG 8216

static int failures;

#define CHECK(cond, ...) do {                                      \
		if (!(cond)) {                                     \
			printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
			printf(__VA_ARGS__);                       \
			printf(" (errno %d)\n", errno);            \
			failures++;                                \
		}                                                  \
	} while (0)

static unsigned space(unsigned len) { return (len + HDR + 3) & ~3u; }

static int open_bound(unsigned port, unsigned groups)
{
	int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_BUS);
	struct sockaddr_nl a = { .nl_family = AF_NETLINK, .nl_pid = port, .nl_groups = groups };
	struct timeval tv = { .tv_sec = 2 };

	if (fd < 0)
		return -1;
	if (bind(fd, (struct sockaddr *)&a, sizeof(a)) < 0) {
		close(fd);
		return -1;
	}
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	return fd;
}

// A datagram framed the bus's way: nlmsg_len is the message length alone.
static int send_msg(int fd, unsigned port, unsigned groups, unsigned sender, unsigned len, int fill)
{
	static unsigned char buf[HDR + MAX_MSG + 4];
	struct nlmsghdr h = { .nlmsg_len = len, .nlmsg_pid = sender };
	struct sockaddr_nl a = { .nl_family = AF_NETLINK, .nl_pid = port, .nl_groups = groups };

	memset(buf, 0, sizeof(buf));
	memcpy(buf, &h, sizeof(h));
	memset(buf + HDR, fill, len);
	return sendto(fd, buf, space(len), 0, (struct sockaddr *)&a, sizeof(a));
}

// Receives one datagram; checks its size, framing and fill; returns the source port.
static long recv_msg(int fd, unsigned len, int fill, int flags)
{
	static unsigned char buf[HDR + MAX_MSG + 4];
	struct sockaddr_nl a;
	socklen_t alen = sizeof(a);
	struct nlmsghdr h;
	unsigned i;
	int n = recvfrom(fd, buf, sizeof(buf), MSG_TRUNC | flags, (struct sockaddr *)&a, &alen);

	if (n < 0)
		return -1;
	memcpy(&h, buf, sizeof(h));
	CHECK(n == (int)space(len) && h.nlmsg_len == len, "got %d bytes, nlmsg_len %u", n, h.nlmsg_len);
	for (i = 0; i < len && buf[HDR + i] == fill; i++)
		;
	CHECK(i == len, "payload differs at byte %u", i);
	return a.nl_pid;
}

static int router_copies(void)
{
	FILE *f = fopen("/sys/kernel/debug/dms_router/stats", "r");
	int n = -1;

	if (f) {
		if (fscanf(f, "copies %d", &n) != 1)
			n = -1;
		fclose(f);
	}
	return n;
}

static void unprivileged_member(int to_parent)
{
	int fd;
	char ok = 'n';

	if (setgid(65534) == 0 && setuid(65534) == 0) {
		fd = open_bound(2001, 1u << 0);
		if (fd >= 0 && write(to_parent, "b", 1) == 1 && recv_msg(fd, 40, 0x5a, 0) == 1001 &&
		    send_msg(fd, 0, 1u << 0, 2001, 32, 0x33) == (int)space(32))
			ok = 'y';
	}
	if (write(to_parent, &ok, 1) != 1)
		_exit(2);
	_exit(ok == 'y' ? 0 : 1);
}

int main(void)
{
	int a, b, c, p[2], status, copies;
	char ch = 0;
	pid_t pid;

	a = open_bound(1001, 0x7);
	b = open_bound(1002, 0x7);
	c = open_bound(1003, 1u << 31);
	CHECK(a >= 0 && b >= 0 && c >= 0, "protocol %d sockets bound", NETLINK_BUS);
	if (failures)
		return 1;

	// Unicast by module id, empty and largest messages.
	CHECK(send_msg(a, 1002, 0, 1001, 24, 0x11) == (int)space(24), "unicast 24");
	CHECK(recv_msg(b, 24, 0x11, 0) == 1001, "source port of a unicast");
	CHECK(send_msg(a, 1002, 0, 1001, MAX_MSG, 0x22) == (int)space(MAX_MSG), "unicast %d", MAX_MSG);
	CHECK(recv_msg(b, MAX_MSG, 0x22, 0) == 1001, "largest message");
	CHECK(send_msg(a, 4242, 0, 1001, 24, 0) < 0 && errno == ECONNREFUSED, "port without socket");

	// Multicast to group 2 with the port-0 copy: members get it, the sender does not.
	copies = router_copies();
	CHECK(send_msg(a, 0, 1u << 1, 1001, 100, 0x44) == (int)space(100), "multicast with port-0 copy");
	CHECK(recv_msg(b, 100, 0x44, 0) == 1001, "member receives the multicast");
	CHECK(recv_msg(a, 100, 0x44, MSG_DONTWAIT) < 0 && errno == EAGAIN, "sender gets no copy");
	CHECK(recv_msg(c, 100, 0x44, MSG_DONTWAIT) < 0 && errno == EAGAIN, "non-member gets no copy");
	CHECK(router_copies() == copies + 1, "router copies %d -> %d", copies, router_copies());

	// Group 32, the highest.
	CHECK(send_msg(b, 0, 1u << 31, 1002, 28, 0x55) == (int)space(28), "multicast group 32");
	CHECK(recv_msg(c, 28, 0x55, 0) == 1002, "group 32 member");

	// An unprivileged process joins group 1, receives and multicasts.
	CHECK(pipe(p) == 0, "pipe");
	pid = fork();
	if (pid == 0)
		unprivileged_member(p[1]);
	CHECK(read(p[0], &ch, 1) == 1 && ch == 'b', "unprivileged bind");
	CHECK(send_msg(a, 0, 1u << 0, 1001, 40, 0x5a) == (int)space(40), "multicast to group 1");
	CHECK(recv_msg(b, 40, 0x5a, 0) == 1001, "root member of group 1");
	CHECK(recv_msg(a, 32, 0x33, 0) == 2001, "multicast from the unprivileged process");
	CHECK(read(p[0], &ch, 1) == 1 && ch == 'y', "unprivileged member");
	CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, "child");
	CHECK(recv_msg(b, 32, 0x33, 0) == 2001, "root member gets the unprivileged multicast");

	printf("bus_smoke: %d failures\n", failures);
	return failures != 0;
}
