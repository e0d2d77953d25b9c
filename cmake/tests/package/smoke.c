// SPDX-License-Identifier: MIT
/* smoke [--bus usersock|netlink|none]: the installed libraries seen from
 * outside, in C, on whatever C library they were built for. In order: a
 * ring buffer unit pushed and fetched, UTF-8 to UCS-2 and GB2312 and back,
 * then on the event loop a timer and a UDP datagram on loopback, a DNS
 * lookup answered by a fake server on 127.0.0.1:53, and a bus round trip
 * between two handlers (over NETLINK_USERSOCK, the bus protocol itself, or
 * not at all). The loop runs on a thread of 64 KiB of stack, half of
 * musl's default. Prints "ok STEP" for each step; exit 0 when all passed.
 * Needs a network namespace of its own (it brings loopback up and serves
 * port 53): unshare -n, or the board. */
#include <dms/dms.h>
#include <utils/dns.h>
#include <utils/gb2312.h>
#include <utils/inetd.h>
#include <utils/ringbuffer.h>
#include <utils/utf8.h>

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Runs a chain of checks: main does the ones that need no loop, then callbacks on the loop thread
// carry on, each success starting the next step. The variable step names the check under way, so
// it must be set before anything that can call fail or passed. A good run ends in done and a
// failed check in fail, both through exit, so nothing is unwound or closed.
static const char *step = "start";

// Does not return: exit ends the whole process from whichever thread calls it, so the code behind
// a failed check may rely on the condition it tested.
static void fail(const char *why)
{
	printf("FAIL %s: %s\n", step, why);
	exit(1);
}

static void passed(void)
{
	printf("ok   %s\n", step);
	// Through a pipe stdout is fully buffered; without the flush a crash in a later step would
	// lose the lines of the steps that passed.
	fflush(stdout);
}

static void ring_buffer(void)
{
	struct ringbuffer *rb;
	struct ringbuffer_reader reader;
	struct ringbuffer_wbuf w;
	struct ringbuffer_unit_info u;
	int i;

	step = "ring buffer push and fetch";
	rb = ringbuffer_create(0x736d, 4096, 8);
	if (!rb || ringbuffer_attach(0x736d, &reader) != 0)
		fail("no buffer to attach to");
	for (i = 1; i <= 2; i++) {
		if (ringbuffer_get_empty_buffer(rb, 16, &w) != 0)
			fail("no room for a unit");
		// snprintf counts without the terminator, so the unit is 7 bytes long although 16 were
		// asked for; the check after the fetch expects that 7.
		w.length = (uint32_t)snprintf((char *)w.addr, 16, "frame-%d", i);
		ringbuffer_push_unit(rb, &w);
		// The first unit is fetched as the latest and the second as the next one after it, so both
		// ways of fetching are tried.
		if ((i == 1 ? ringbuffer_get_latest_unit(&reader, &u)
			    : ringbuffer_get_next_unit(&reader, &u)) != 0)
			fail("the pushed unit is not there");
		if (u.length != 7 || memcmp(u.addr, i == 1 ? "frame-1" : "frame-2", 7))
			fail("the unit holds other bytes");
		if (ringbuffer_put_unit(&reader, &u) != 0)
			fail("the unit cannot be put back");
	}
	// Both units have been consumed, so the reader must report that nothing newer exists rather
	// than hand out an old one again.
	if (ringbuffer_get_next_unit(&reader, &u) != RINGBUFFER_ERR_NO_NEWER)
		fail("a third unit appeared");
	ringbuffer_detach(&reader);
	ringbuffer_destroy(rb);
	passed();
}

static void text(void)
{
	/* "Grüße, 日本" and "中文" */
	static const char utf8[] = "Gr\xc3\xbc\xc3\x9f"
				   "e, \xe6\x97\xa5\xe6\x9c\xac";
	// Low byte first, and the two-byte terminator is part of the array because the converter's
	// result is compared with its full size.
	static const unsigned char ucs2[] = {'G', 0, 'r', 0, 0xfc, 0,    0xdf, 0,    'e', 0,
					     ',', 0, ' ', 0, 0xe5, 0x65, 0x2c, 0x67, 0,   0};
	static const char chinese[] = "\xe4\xb8\xad\xe6\x96\x87";
	unsigned char units[64];
	char back[64];
	int n;

	step = "UTF-8 to UCS-2 and back";
	n = charsetUTF8ToUCS2String(units, sizeof(units), utf8, (int)strlen(utf8));
	if (n != (int)sizeof(ucs2) || memcmp(units, ucs2, sizeof(ucs2)))
		fail("wrong UCS-2 units");
	n = charsetUCS2ToUTF8String(back, sizeof(back), units, n);
	if (n != (int)sizeof(utf8) || strcmp(back, utf8))
		fail("the round trip changed the text");
	passed();

	step = "UTF-8 to GB2312 and back";
	n = charsetUTF8ToGB2312String(back, sizeof(back), chinese, (int)strlen(chinese));
	// Two characters of two bytes each and the terminator make 5; the way back is given only the 4
	// text bytes.
	if (n != 5 || memcmp(back, "\xd6\xd0\xce\xc4", 5))
		fail("wrong GB2312 bytes");
	n = charsetGB2312ToUTF8String((char *)units, sizeof(units), back, 4);
	if (n != (int)sizeof(chinese) || strcmp((char *)units, chinese))
		fail("the round trip changed the text");
	passed();
}

static void loopback_up(void)
{
	struct ifreq req;
	int fd = socket(AF_INET, SOCK_DGRAM, 0);

	memset(&req, 0, sizeof(req));
	strcpy(req.ifr_name, "lo");
	// The current flags are read first, so that the write below adds IFF_UP and leaves the others
	// as they were.
	if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &req) != 0)
		fail("no loopback interface");
	req.ifr_flags |= IFF_UP;
	if (ioctl(fd, SIOCSIFFLAGS, &req) != 0)
		fail("loopback cannot be brought up (run in a network namespace of its own)");
	close(fd);
}

// Binds to 127.0.0.1. With port 0 the kernel picks a free port, and getsockname stores it in
// bound, so the caller can send to that address.
static int udp_socket(uint16_t port, struct sockaddr_in *bound)
{
	socklen_t len = sizeof(*bound);
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

	memset(bound, 0, sizeof(*bound));
	bound->sin_family = AF_INET;
	bound->sin_port = htons(port);
	bound->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd < 0 || bind(fd, (struct sockaddr *)bound, sizeof(*bound)) != 0 ||
	    getsockname(fd, (struct sockaddr *)bound, &len) != 0)
		fail("no UDP socket on loopback");
	return fd;
}

/* ---- the steps on the loop, each starting the next ---- */

enum bus_kind { BUS_NONE, BUS_USERSOCK, BUS_NETLINK };
// Set by main before the loop thread exists and only read afterwards, so it needs no lock.
static enum bus_kind bus = BUS_USERSOCK;
static int udp_fd;
static struct sockaddr_in udp_addr;

static void bus_round_trip(void);

static void done(void)
{
	puts("smoke: all steps passed");
	exit(0);
}

// Armed once and never renewed: the 10 s cover all steps on the loop together, and the failure
// names the step that was still waiting.
static void on_watchdog(void *arg)
{
	(void)arg;
	fail("no outcome within 10 s");
}

/* The fake DNS server: every A query gets one answer, 192.0.2.7. */
static void *dns_server(void *arg)
{
	int fd = *(int *)arg;
	unsigned char q[512];
	static const unsigned char answer[] = {0xc0, 0x0c, 0, 1, 0,   1, 0, 0,
					       0,    60,   0, 4, 192, 0, 2, 7};

	for (;;) {
		struct sockaddr_in from;
		socklen_t len = sizeof(from);
		// Keeps 16 bytes free for the answer, so at most 496 are read and the append below cannot
		// run past q.
		ssize_t n = recvfrom(fd, q, sizeof(q) - sizeof(answer), 0, (struct sockaddr *)&from,
				     &len);
		// Drops datagrams shorter than a DNS header, and also the -1 of a failed receive, which
		// must not become an offset into q.
		if (n < 12)
			continue;
		q[2] = 0x81; /* a response, recursion desired and available */
		q[3] = 0x80;
		q[6] = 0; /* one answer */
		q[7] = 1;
		// The query is turned into its response in place, keeping its id and question; a 32-byte
		// query goes back as 48 bytes.
		memcpy(q + n, answer, sizeof(answer));
		sendto(fd, q, (size_t)n + sizeof(answer), 0, (struct sockaddr *)&from, len);
	}
	return NULL;
}

static int dns_provider(uint32_t *server1, uint32_t *server2, uint32_t *server3)
{
	(void)server2;
	(void)server3;
	*server1 = htonl(INADDR_LOOPBACK);
	return 0;
}

static void on_resolved(uint32_t addr, void *user)
{
	(void)user;
	if (addr != htonl(0xc0000207))
		fail("the fake server's address did not come back");
	passed();
	bus_round_trip();
}

static void on_dns_failed(void *user, int code)
{
	char why[48];

	(void)user;
	snprintf(why, sizeof(why), "the lookup failed with %d", code);
	fail(why);
}

static void dns_lookup(void)
{
	// Static because the detached thread reads the descriptor through this pointer, perhaps after
	// the function has returned.
	static int server_fd;
	struct sockaddr_in addr;
	pthread_t thread;

	step = "DNS lookup against a fake server on 127.0.0.1:53";
	// The provider hands over addresses without a port, so the fake server has to sit on the
	// standard one.
	server_fd = udp_socket(53, &addr);
	if (pthread_create(&thread, NULL, dns_server, &server_fd) != 0)
		fail("no server thread");
	pthread_detach(thread);
	/* No query may leave this host. */
	if (dns_list_init() != 0 || register_get_dns_server_handle(dns_provider) != 0 ||
	    dns_set_fallback_servers("", "") != 0)
		fail("the resolver refused its set-up");
	dns_query_start("camera.example", on_resolved, on_dns_failed, NULL);
}

static int on_udp(int fd)
{
	// Larger than the 4 bytes expected, so that a longer datagram shows in n instead of being cut
	// to a match.
	char buf[16];
	ssize_t n = recv(fd, buf, sizeof(buf), 0);

	if (n != 4 || memcmp(buf, "tick", 4))
		fail("another datagram arrived");
	passed();
	dns_lookup();
	return 0;
}

// Sends to the program's own socket; the step passes only when on_udp reads the datagram.
static void on_timer(void *arg)
{
	(void)arg;
	if (sendto(udp_fd, "tick", 4, 0, (struct sockaddr *)&udp_addr, sizeof(udp_addr)) != 4)
		fail("the datagram cannot be sent");
}

/* ---- the bus ---- */

/* NETLINK_USERSOCK has no kernel socket at port 0: a multicast that is also
 * addressed there reaches the group members, then fails with ECONNREFUSED.
 * msg has room for the netlink header in front of it. */
static int usersock_init(void)
{
	return socket(AF_NETLINK, SOCK_DGRAM, NETLINK_USERSOCK);
}

static int usersock_send(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups,
			 uint32_t sender_id)
{
	unsigned char *area = (unsigned char *)msg - DMS_NLHDR_LEN;
	struct nlmsghdr nlh;
	struct sockaddr_nl to;
	// Rounds header and message up to a multiple of 4: a message of 29 bytes gives 45, sent as 48.
	size_t size = (len + DMS_NLHDR_LEN + 3) & ~(size_t)3;
	ssize_t sent;

	if (!msg || fd < 0 || len > DMS_MAX_MSG_LEN)
		return -1;
	memset(&nlh, 0, sizeof(nlh));
	// The message length alone, without netlink header or padding: the receiver takes its length
	// from this field and checks it against the message header.
	nlh.nlmsg_len = len;
	nlh.nlmsg_pid = sender_id;
	memcpy(area, &nlh, sizeof(nlh));
	memset(&to, 0, sizeof(to));
	to.nl_family = AF_NETLINK;
	to.nl_pid = dst_pid;
	to.nl_groups = dst_groups;
	sent = sendto(fd, area, size, 0, (struct sockaddr *)&to, sizeof(to));
	// Only a pure multicast may ignore the refusal; for a message to a single port it means that
	// nobody got it.
	if (sent < 0 && errno == ECONNREFUSED && dst_groups && !dst_pid)
		return 0;
	return sent == (ssize_t)size ? 0 : -1;
}

// The module ids differ because each is a netlink port. The message identifiers lie above the
// reserved 1 to 32, which dms_attach_event refuses.
enum { SERVER_ID = 7601, CLIENT_ID = 7602, MID_REQUEST = 4000, MID_ANSWER = 4001 };
static struct dms_handler *server, *client;

static int on_request(struct dms_handler *h, void *payload, uint32_t len, uint32_t src)
{
	if (src != CLIENT_ID || len != 4 || memcmp(payload, "ping", 4))
		fail("the request arrived changed");
	// src is the netlink source port, which is the client's module id, so the answer goes straight
	// back to it.
	if (dms_sendto(h, dms_get_sockfd(h), MID_ANSWER, "pong", 4, src) != 0)
		fail("the answer cannot be sent");
	return 0;
}

static int on_answer(struct dms_handler *h, void *payload, uint32_t len, uint32_t src)
{
	(void)h;
	if (src != SERVER_ID || len != 4 || memcmp(payload, "pong", 4))
		fail("the answer arrived changed");
	passed();
	done();
	return 0;
}

static int on_server(int fd)
{
	(void)fd;
	// Reads until dms_receive reports something other than success, normally an empty queue, since
	// advertises and probes may be queued ahead of the request.
	while (dms_receive(server) == 0) {
	}
	return 0;
}

static int on_client(int fd)
{
	(void)fd;
	while (dms_receive(client) == 0) {
	}
	return 0;
}

static void bus_round_trip(void)
{
	// done exits, so no handler is opened in this case.
	if (bus == BUS_NONE)
		done();
	step = bus == BUS_USERSOCK ? "bus round trip over NETLINK_USERSOCK"
				   : "bus round trip over the bus protocol";
	if (bus == BUS_USERSOCK) {
		// Must happen before the first handler opens, since its socket is made through this table;
		// the other slots keep their netlink functions.
		g_network_module.network_init = usersock_init;
		g_network_module.network_send = usersock_send;
	}
	server = dms_create_handler(SERVER_ID);
	client = dms_create_handler(CLIENT_ID);
	if (!server || !client)
		fail("no handler");
	if (dms_attach_event(server, MID_REQUEST, on_request) != 0 ||
	    dms_attach_event(client, MID_ANSWER, on_answer) != 0)
		fail("an identifier cannot be attached");
	if (inet_add_socket(dms_get_sockfd(server), on_server, NULL, NULL) < 0 ||
	    inet_add_socket(dms_get_sockfd(client), on_client, NULL, NULL) < 0)
		fail("the loop refused a bus socket");
	// Sent last, when both callbacks are attached and both sockets watched. It is addressed by
	// module id, so it does not depend on the neighbour table being filled.
	if (dms_sendto(client, dms_get_sockfd(client), MID_REQUEST, "ping", 4, SERVER_ID) != 0)
		fail("the request cannot be sent");
}

static void *run_loop(void *arg)
{
	(void)arg;
	inet_start_loop();
	return NULL;
}

int main(int argc, char **argv)
{
	pthread_attr_t attr;
	pthread_t loop;

	if (argc == 3 && !strcmp(argv[1], "--bus") && !strcmp(argv[2], "none"))
		bus = BUS_NONE;
	else if (argc == 3 && !strcmp(argv[1], "--bus") && !strcmp(argv[2], "netlink"))
		bus = BUS_NETLINK;
	else if (argc != 1 &&
		 !(argc == 3 && !strcmp(argv[1], "--bus") && !strcmp(argv[2], "usersock"))) {
		fprintf(stderr, "usage: smoke [--bus usersock|netlink|none]\n");
		// 2 marks a wrong command line, apart from the 1 of a failed step.
		return 2;
	}
	ring_buffer();
	text();

	step = "loop: a timer and a UDP datagram on loopback";
	loopback_up();
	udp_fd = udp_socket(0, &udp_addr);
	// Everything is registered before the loop thread starts. The timer fires after 50 ms and
	// begins the chain.
	if (inet_init() != 0 || inet_add_socket(udp_fd, on_udp, NULL, NULL) < 0 ||
	    inet_add_high_precision_timer(on_timer, NULL, 50, INET_TIMER_ONCE) < 0 ||
	    inet_add_high_precision_timer(on_watchdog, NULL, 10000, INET_TIMER_ONCE) < 0)
		fail("the loop refused a socket or a timer");
	if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 64 * 1024) != 0 ||
	    pthread_create(&loop, &attr, run_loop, NULL) != 0)
		fail("no thread for the loop");
	pthread_join(loop, NULL);
	// Reached only if the loop returns; success leaves through done, so this counts as a failure.
	return 1;
}
