// SPDX-License-Identifier: MIT
/*
 * ptzd-client: one request to ptzd over the bus, its answer, and for a move
 * the end-of-move announcement. Built only on the installed headers and
 * libraries: the message box carries the bus, the event loop waits for the
 * answers and for the time-out.
 */
#include <dms/msgbox.h>
#include <ptzd/ptzd.h>
#include <utils/inetd.h>

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Sends one command-line request to ptzd and prints what comes back. parse() turns the arguments
// into request bytes and records in the shared client struct what the callbacks need later. main()
// then opens the bus, arms the handler and the timer, sends, and enters the event loop. From there
// on_status() or on_timeout() ends the process through finish(), whose argument becomes the exit
// status.
static const char usage[] =
	"usage: ptzd-client [OPTIONS] status | stop | move-to POS | move-by STEPS\n"
	"Sends one request to ptzd and prints its answer; after a move, waits for\n"
	"the end of the move and prints where the axis stopped.\n"
	"\n"
	"  --as ID       this client's module id (default 7100)\n"
	"  --ptzd ID     ptzd's module id (default 4600)\n"
	"  --axis x|y    the axis (default x, pan)\n"
	"  --speed S     tenths of a degree per second (default 0: the fastest)\n"
	"  --timeout MS  how long to wait in all (default 30000)\n"
	"  --help        this text\n"
	"\n"
	"Exit status: 0 done, 1 refused, failed or timed out, 2 usage error.\n";

// Filled by parse() before the loop starts and read by the callbacks. The initializer is
// positional, so its values must stay in member order.
static struct {
	uint32_t self, ptzd, timeout_ms;
	uint8_t axis;
	uint16_t speed, token, request;
	int is_move;
} client = {7100, PTZD_DEFAULT_MODULE_ID, 30000, PTZD_AXIS_X, 0, 0, 0, 0};

// Low byte first, whatever the host's byte order: 7100 (0x1BBC) is stored as BC 1B.
static void put16(uint8_t *p, unsigned v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t *p, uint32_t v)
{
	put16(p, v & 0xffff);
	put16(p + 2, v >> 16);
}

static unsigned get16(const uint8_t *p)
{
	return p[0] | (unsigned)p[1] << 8;
}

static const char *result_text(int result)
{
	static const char *const texts[] = {
		"ok",
		"wrong payload length",
		"wrong version",
		"unknown axis, or the axis has no device",
		"unknown mode or direction",
		"preset number out of range",
		"no position saved under that preset",
		"the device refused or failed",
		"too many requests waiting for the axis",
		"preset file not written",
		"replaced by a later request of the axis",
		"the axis stands outside its user range",
	};
	// Results are zero or negative and index the table by magnitude: -4 gives texts[4], "unknown
	// mode or direction". Positive values and those past the table fall through.
	if (result <= 0 && -result < (int)(sizeof(texts) / sizeof(texts[0])))
		return texts[-result];
	return "unknown result";
}

/* The bus handler goes first, so that ptzd forgets this module at once. */
static void finish(int status)
{
	// _exit() does not flush stdio, so without this a result printed to a pipe or file would be
	// lost.
	fflush(stdout);
	dms_destroy_handler(g_msg_box_handler);
	_exit(status);
}

static int on_status(struct dms_handler *handler, void *payload, uint32_t len, uint32_t src)
{
	const uint8_t *p = payload;
	(void)handler;
	(void)src;
	// The length is tested first, so the reads below stay inside the payload.
	if (len != PTZD_STATUS_LEN || p[0] != PTZD_VERSION || p[1] != client.axis ||
	    get16(p + 2) != client.token)
		return 0; /* another client's answer, or another axis's motion */
	unsigned request = get16(p + 4);
	// The int16_t casts restore the sign: bytes FE FF read as 0xFFFE and become -2.
	int result = (int16_t)get16(p + 6), position = (int16_t)get16(p + 8);
	unsigned flags = p[10], detail = get16(p + 12);
	// Request 0 marks the end-of-move announcement; an answer carries the id of the request it
	// belongs to.
	if (request != 0 && request != client.request)
		return 0;
	printf("%s: result %d (%s", request ? "answer" : "end of move", result,
	       result_text(result));
	if (detail)
		printf(": %s", strerror((int)detail));
	printf("), position %d%s%s%s\n", position, flags & PTZD_STATUS_MOVING ? ", moving" : "",
	       flags & PTZD_STATUS_CALIBRATING ? ", calibrating" : "",
	       flags & PTZD_STATUS_CALIBRATED ? ", calibrated" : "");
	// A refused move ends here too, as no end of move is awaited after a failure.
	if (result != PTZD_OK)
		finish(1);
	if (request == 0 || !client.is_move)
		finish(0);
	return 0; /* a move was accepted: its end comes later */
}

static void on_timeout(void *arg)
{
	(void)arg;
	fprintf(stderr, "ptzd-client: no %s from ptzd (module %u) within %u ms\n",
		client.request && client.is_move ? "end of move" : "answer", client.ptzd,
		client.timeout_ms);
	finish(1);
}

// Does not return, and callers rely on that. It runs only during parsing, before the bus is open,
// so plain exit() is enough.
static void fail_usage(const char *what, const char *arg)
{
	fprintf(stderr, "ptzd-client: %s%s\nTry 'ptzd-client --help'.\n", what, arg);
	exit(2);
}

static long number(const char *text, long lo, long hi, const char *what)
{
	char *end;
	long v;
	// strtol() reports overflow through errno but never clears it, so an old value would look like
	// an error.
	errno = 0;
	v = strtol(text, &end, 10);
	// Rejects empty text, trailing characters such as "12x", overflow, and values outside lo to
	// hi, both inclusive.
	if (!*text || *end || errno || v < lo || v > hi)
		fail_usage(what, text);
	return v;
}

/* Builds the request from the command line; returns its length. */
static uint32_t parse(int argc, char **argv, uint8_t *req)
{
	static const struct option options[] = {
		{"as", required_argument, NULL, 'a'},
		{"ptzd", required_argument, NULL, 'p'},
		{"axis", required_argument, NULL, 'x'},
		{"speed", required_argument, NULL, 's'},
		{"timeout", required_argument, NULL, 't'},
		{"help", no_argument, NULL, 'h'},
		{NULL, 0, NULL, 0},
	};
	int c;
	// The leading + stops option parsing at the command word, so the value in "move-by -50" is not
	// taken for an option. Options must therefore come before the command.
	while ((c = getopt_long(argc, argv, "+h", options, NULL)) != -1) {
		switch (c) {
		case 'a':
			client.self = (uint32_t)number(optarg, 1, 0x7fffffffL, "bad module id: ");
			break;
		case 'p':
			client.ptzd = (uint32_t)number(optarg, 1, 0x7fffffffL, "bad module id: ");
			break;
		case 'x':
			if (strcmp(optarg, "x") && strcmp(optarg, "y"))
				fail_usage("the axis is x or y, not ", optarg);
			client.axis = *optarg == 'x' ? PTZD_AXIS_X : PTZD_AXIS_Y;
			break;
		case 's':
			client.speed = (uint16_t)number(optarg, 0, 65535, "bad speed: ");
			break;
		case 't':
			client.timeout_ms = (uint32_t)number(optarg, 1, 86400000, "bad time-out: ");
			break;
		case 'h':
			fputs(usage, stdout);
			exit(fflush(stdout) == 0 ? 0 : 1);
		default:
			fail_usage("bad usage", "");
		}
	}
	if (optind >= argc)
		fail_usage("no command", "");
	const char *cmd = argv[optind++];
	int wants_value = !strcmp(cmd, "move-to") || !strcmp(cmd, "move-by");
	// wants_value is 0 or 1, which is exactly the number of arguments allowed after the command.
	if (argc - optind != wants_value)
		fail_usage(wants_value ? "one value after " : "nothing after ", cmd);

	uint32_t len = PTZD_HEADER_LEN;
	// Clears the full move length, so req must have room for PTZD_MOVE_LEN bytes even for a
	// shorter request. Bytes not set below, such as byte 9 of a move, go out as zero.
	memset(req, 0, PTZD_MOVE_LEN);
	if (!strcmp(cmd, "status")) {
		client.request = PTZD_MID_STATUS_GET;
	} else if (!strcmp(cmd, "stop")) {
		client.request = PTZD_MID_STOP;
	} else if (wants_value) {
		long v = number(argv[optind], -32768, 32767, "bad step value: ");
		client.request = PTZD_MID_MOVE;
		client.is_move = 1;
		req[8] = !strcmp(cmd, "move-to") ? PTZD_MOVE_TO : PTZD_MOVE_BY;
		put16(req + 10, client.speed);
		// Negative values travel as 16-bit two's complement: -2 becomes 0xFFFE.
		put16(req + 12, (unsigned)(v & 0xffff));
		len = PTZD_MOVE_LEN;
	} else {
		fail_usage("unknown command ", cmd);
	}
	/* Tells this client's answers from another's. */
	client.token = (uint16_t)(getpid() ^ (getpid() >> 16));
	req[0] = PTZD_VERSION;
	req[1] = client.axis;
	put16(req + 2, client.token);
	put32(req + 4, client.self);
	return len;
}

int main(int argc, char **argv)
{
	uint8_t req[PTZD_MOVE_LEN];
	uint32_t len = parse(argc, argv, req);

	// Returns directly on failure instead of through finish(), which needs the bus handler.
	if (inet_init() != 0 || msg_box_init(client.self) != 0) {
		fprintf(stderr, "ptzd-client: cannot open the bus as module %u\n", client.self);
		return 1;
	}
	/* Attached before the request: the end-of-move announcement goes to the
	 * modules that ptzd knows to listen for status messages. */
	if (msg_attach_handler(PTZD_MID_STATUS, on_status) != 0 ||
	    inet_add_socket(msg_get_fd(), msg_recv_handler, NULL, NULL) < 0 ||
	    inet_add_high_precision_timer(on_timeout, NULL, client.timeout_ms, INET_TIMER_ONCE) <
		    0) {
		fprintf(stderr, "ptzd-client: cannot set up the event loop\n");
		finish(1);
	}
	// The timer is already running, so the time-out covers both the answer and the end of the
	// move.
	if (msg_sendto(client.request, req, len, client.ptzd) != 0) {
		fprintf(stderr, "ptzd-client: the request could not be sent to module %u\n",
			client.ptzd);
		finish(1);
	}
	inet_start_loop();
	// Reached only if the loop ends without a callback having called finish(), so there is no
	// result to report as success.
	return 1;
}
