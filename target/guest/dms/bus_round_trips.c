// SPDX-License-Identifier: MIT
// Bus round trips on netlink protocol 30, for the board's instruction
// counts (./dev bench isa --board) and as a guest test: dms_send to an
// echoing peer that answers with dms_send from its callback, each side
// waiting in poll() and taking the message with dms_receive; and raw
// netlink datagrams of the same sizes between two plain sockets, the same
// way (poll, recv, sendto).
//
// Every measured run of round trips lies between two marks: a function
// whose first instructions are "mov r12, r12; mov r11, r11; mov r12, r12",
// which no compiler emits and which the counting plugin (bench/isa/plugin.c)
// recognises. Without the plugin they change nothing. Before the first
// mark the program prints one line per run, in the order they run:
//
//     region K ROW SIDE TRIPS
//
// K counts from 1; run K lies between marks 2K - 1 and 2K. Inside a run
// only the echo's length and sequence number are checked; the payload is
// compared byte by byte in the warm-up trips before.
#include <dms/dms.h>

#include <errno.h>
#include <getopt.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#define REQUEST_MID 40
#define REPLY_MID 41
#define DMS_SERVER 7201
#define DMS_CLIENT 7202
#define RAW_SERVER 7211
#define RAW_CLIENT 7212
#define WAIT_MS 2000
#define WARMUP_TRIPS 16
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

static const unsigned int sizes[] = { 64, 8192 };
static const char *const sides[] = { "dms", "raw" };

// Begins a translation block of its own (it is only ever called), so the
// plugin finds the sequence at the block's start.
__attribute__((naked, noinline)) static void isa_mark(void)
{
	__asm__ volatile("mov r12, r12\n\tmov r11, r11\n\tmov r12, r12\n\tbx lr");
}

static int poll_in(int fd)
{
	struct pollfd p = { .fd = fd, .events = POLLIN };

	return poll(&p, 1, WAIT_MS) == 1;
}

static size_t datagram_size(unsigned int payload)
{
	return (DMS_NLHDR_LEN + DMS_MSG_LEN(payload) + 3) & ~(size_t)3;
}

// The payload of trip seq: the number in its first four bytes, then a
// pattern that the warm-up trips check.
static void fill(unsigned char *p, unsigned int len, uint32_t seq)
{
	unsigned int i;

	for (i = 4; i < len; i++)
		p[i] = (unsigned char)(i * 7 + len);
	memcpy(p, &seq, 4);
}

static int intact(const unsigned char *p, unsigned int len, uint32_t seq)
{
	unsigned int i;

	for (i = 4; i < len; i++)
		if (p[i] != (unsigned char)(i * 7 + len))
			return 0;
	return memcmp(p, &seq, 4) == 0;
}

// ---- the bus ----

static int echo(struct dms_handler *h, void *payload, uint32_t len, uint32_t src)
{
	(void)src;
	dms_send(h, REPLY_MID, payload, len);
	return 0;
}

static void dms_server(void)
{
	struct dms_handler *h = dms_create_handler(DMS_SERVER);

	if (!h || dms_attach_event(h, REQUEST_MID, echo) < 0)
		_exit(1);
	for (;;) {
		poll_in(dms_get_sockfd(h));
		dms_receive(h);
	}
}

static uint32_t reply_len, reply_seq;
static int replies;
static const unsigned char *reply_payload;

static int on_reply(struct dms_handler *h, void *payload, uint32_t len, uint32_t src)
{
	(void)h;
	(void)src;
	replies++;
	reply_len = len;
	reply_seq = 0;
	if (len >= 4)
		memcpy(&reply_seq, payload, 4);
	reply_payload = payload;
	return 0;
}

static int knows(struct dms_handler *h, uint32_t id)
{
	struct list_head *p;

	for (p = h->neighbors.next; p != &h->neighbors; p = p->next)
		if (list_entry(p, struct dms_neighbor, link)->id == id)
			return 1;
	return 0;
}

// Opens the client and waits until the server and it know each other.
static struct dms_handler *dms_client(void)
{
	struct dms_handler *h = dms_create_handler(DMS_CLIENT);
	int waits = 0;

	if (!h || dms_attach_event(h, REPLY_MID, on_reply) < 0)
		return NULL;
	while (!knows(h, DMS_SERVER) && waits++ < 5) {
		if (poll_in(dms_get_sockfd(h)))
			dms_receive(h);
	}
	if (!knows(h, DMS_SERVER))
		return NULL;
	// The server learns of the client from its advertise.
	usleep(200000);
	while (dms_receive(h) == 0)
		;
	return h;
}

// One round trip; with check set, the whole echoed payload is compared.
static int dms_trip(struct dms_handler *h, unsigned char *payload, unsigned int len,
		    uint32_t seq, int check)
{
	memcpy(payload, &seq, 4);
	replies = 0;
	if (dms_send(h, REQUEST_MID, payload, len) < 0)
		return 0;
	while (replies == 0) {
		if (!poll_in(dms_get_sockfd(h)))
			return 0;
		dms_receive(h);
	}
	if (reply_len != len || reply_seq != seq)
		return 0;
	return !check || intact(reply_payload, len, seq);
}

// ---- raw datagrams ----

static int raw_socket(uint32_t port)
{
	int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_DMS);
	struct sockaddr_nl a = { .nl_family = AF_NETLINK, .nl_pid = port };

	if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof(a)) < 0)
		return -1;
	return fd;
}

static ssize_t raw_send(int fd, const unsigned char *d, size_t len, uint32_t port)
{
	struct sockaddr_nl a = { .nl_family = AF_NETLINK, .nl_pid = port };

	return sendto(fd, d, len, 0, (struct sockaddr *)&a, sizeof(a));
}

static unsigned char raw_in[DMS_AREA_LEN], raw_out[DMS_AREA_LEN];

static void raw_server(void)
{
	int fd = raw_socket(RAW_SERVER);

	if (fd < 0)
		_exit(1);
	for (;;) {
		ssize_t got;

		poll_in(fd);
		got = recv(fd, raw_in, sizeof(raw_in), MSG_DONTWAIT);
		if (got > 0)
			raw_send(fd, raw_in, (size_t)got, RAW_CLIENT);
	}
}

static int raw_trip(int fd, unsigned int len, uint32_t seq, int check)
{
	size_t size = datagram_size(len);
	ssize_t got;

	memcpy(raw_out + DMS_NLHDR_LEN, &seq, 4);
	if (raw_send(fd, raw_out, size, RAW_SERVER) != (ssize_t)size || !poll_in(fd))
		return 0;
	got = recv(fd, raw_in, sizeof(raw_in), MSG_DONTWAIT);
	if (got != (ssize_t)size || memcmp(raw_in + DMS_NLHDR_LEN, &seq, 4) != 0)
		return 0;
	return !check || intact(raw_in + DMS_NLHDR_LEN, len, seq);
}

// ---- the runs ----

struct peers {
	struct dms_handler *bus;
	int raw;
	unsigned char payload[DMS_MAX_PAYLOAD];
	uint32_t seq;
};

// trips round trips of one side and size; marked when mark is set.
static int run(struct peers *p, int raw, unsigned int len, int trips, int mark, int check)
{
	int ok = 1, i;

	fill(p->payload, len, 0);
	fill(raw_out + DMS_NLHDR_LEN, len, 0);
	if (mark)
		isa_mark();
	for (i = 0; i < trips && ok; i++) {
		uint32_t seq = ++p->seq;

		ok = raw ? raw_trip(p->raw, len, seq, check) :
			   dms_trip(p->bus, p->payload, len, seq, check);
	}
	if (mark)
		isa_mark();
	return ok;
}

// One run of every size and side; 0, or 1 after a failure (reported).
static int run_each(struct peers *p, int trips, int mark, int check)
{
	unsigned int s;
	int side;

	for (s = 0; s < ARRAY_SIZE(sizes); s++)
		for (side = 0; side < 2; side++)
			if (!run(p, side, sizes[s], trips, mark, check)) {
				printf("bus_round_trips: a %s round trip of %u bytes failed%s\n",
				       sides[side], sizes[s], check ? " or came back damaged" : "");
				return 1;
			}
	return 0;
}

static pid_t spawn(void (*body)(void))
{
	pid_t pid;

	fflush(stdout);
	pid = fork();
	if (pid == 0)
		body();
	return pid;
}

// A count from 1 up, or 0.
static int count_arg(const char *text)
{
	char *end;
	long n;

	errno = 0;
	n = strtol(text, &end, 10);
	if (errno || end == text || *end || n < 1 || n > 1000000)
		return 0;
	return (int)n;
}

static void stop(pid_t pid)
{
	if (pid > 0) {
		kill(pid, SIGTERM);
		waitpid(pid, NULL, 0);
	}
}

static void usage(FILE *out)
{
	fprintf(out,
		"usage: bus_round_trips [--trips N] [--repeats R]\n"
		"Bus round trips (dms_send/dms_receive to an echoing peer) and raw netlink\n"
		"datagrams of the same sizes (64 B, 8 KiB) on protocol 30, N per run\n"
		"(default 200), each size and side R times (default 3), alternating. Each\n"
		"run lies between two marks of the instruction-count plugin; the regions\n"
		"are listed first. Exits 0 when every echo came back intact.\n");
}

int main(int argc, char **argv)
{
	static const struct option options[] = {
		{ "trips", required_argument, NULL, 't' },
		{ "repeats", required_argument, NULL, 'r' },
		{ "help", no_argument, NULL, 'h' },
		{ NULL, 0, NULL, 0 },
	};
	static struct peers p;
	int trips = 200, repeats = 3, c, r, side, region = 0, failed = 0;
	unsigned int s;
	pid_t servers[2];

	while ((c = getopt_long(argc, argv, "t:r:h", options, NULL)) != -1) {
		switch (c) {
		case 't':
			trips = count_arg(optarg);
			break;
		case 'r':
			repeats = count_arg(optarg);
			break;
		case 'h':
			usage(stdout);
			return 0;
		default:
			usage(stderr);
			return 2;
		}
	}
	if (optind != argc || trips < 1 || repeats < 1) {
		usage(stderr);
		return 2;
	}

	servers[0] = spawn(dms_server);
	servers[1] = spawn(raw_server);
	p.bus = servers[0] > 0 ? dms_client() : NULL;
	p.raw = raw_socket(RAW_CLIENT);
	if (!p.bus || p.raw < 0 || servers[1] < 0) {
		printf("bus_round_trips: the peers did not come up (errno %d)\n", errno);
		failed = 1;
		goto out;
	}

	for (r = 0; r < repeats; r++)
		for (s = 0; s < ARRAY_SIZE(sizes); s++)
			for (side = 0; side < 2; side++)
				printf("region %d round_trip_%u %s %d\n", ++region, sizes[s],
				       sides[side], trips);
	// The console's output is done before the first run.
	fflush(stdout);
	tcdrain(STDOUT_FILENO);

	failed = run_each(&p, WARMUP_TRIPS, 0, 1);
	for (r = 0; r < repeats && !failed; r++)
		failed = run_each(&p, trips, 1, 0);
out:
	stop(servers[0]);
	stop(servers[1]);
	if (p.bus)
		dms_destroy_handler(p.bus);
	printf("bus_round_trips: %s\n", failed ? "FAILED" : "every echo intact");
	return failed;
}
