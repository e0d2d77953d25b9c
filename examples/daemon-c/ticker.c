// SPDX-License-Identifier: MIT
/*
 * ticker: a daemon in C on the installed libraries. Its event loop runs a
 * periodic timer that sends "tick N" (identifier 4700) to every module that
 * listens for it, prints the answers (identifier 4701) that come back, and
 * ends on SIGINT or SIGTERM, or after --count ticks.
 */
#include <dms/msgbox.h>
#include <utils/inetd.h>

#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#define MID_TICK 4700
#define MID_ANSWER 4701

static const char usage[] =
	"usage: ticker [--id ID] [--interval MS] [--count N]\n"
	"Sends \"tick N\" (identifier 4700) every MS milliseconds (default 1000)\n"
	"to the modules that listen for it and prints their answers (4701).\n"
	"Runs as module ID (default 7200) until SIGINT or SIGTERM, or N ticks.\n";

static unsigned ticks, count;
static int signal_fd = -1;

/* The handler goes first so that the neighbours forget this module. */
static void finish(int status)
{
	fflush(stdout);
	dms_destroy_handler(g_msg_box_handler);
	_exit(status);
}

static void on_tick(void *arg)
{
	char text[32];
	int len = snprintf(text, sizeof(text), "tick %u", ++ticks);
	(void)arg;
	/* Nothing is sent while no module listens: not an error. */
	int rc = msg_send(MID_TICK, text, (uint32_t)len);
	if (rc != 0)
		msg_debug(2, __func__, __LINE__, "sending %s failed: %d", text, rc);
	if (count && ticks >= count)
		finish(0);
}

static int on_answer(struct dms_handler *handler, void *payload, uint32_t len, uint32_t src)
{
	(void)handler;
	msg_debug(2, __func__, __LINE__, "module %u answered \"%.*s\"", src, (int)len,
		  (const char *)payload);
	return 0;
}

static int on_signal(int fd)
{
	struct signalfd_siginfo info;
	if (read(fd, &info, sizeof(info)) != (ssize_t)sizeof(info))
		return 0;
	msg_push_log(1, __func__, __LINE__, "stopping on signal %u", info.ssi_signo);
	finish(128 + (int)info.ssi_signo);
	return 0;
}

/* SIGINT and SIGTERM arrive as a descriptor that the loop watches. */
static int watch_signals(void)
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	if (sigprocmask(SIG_BLOCK, &set, NULL) != 0)
		return -1;
	signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
	if (signal_fd < 0)
		return -1;
	return inet_add_socket(signal_fd, on_signal, NULL, NULL) < 0 ? -1 : 0;
}

static unsigned long number(const char *text, unsigned long max)
{
	char *end;
	errno = 0;
	unsigned long v = strtoul(text, &end, 10);
	if (*text < '0' || *text > '9' || *end || errno || v < 1 || v > max) {
		fprintf(stderr, "ticker: '%s' is not a number from 1 to %lu\n", text, max);
		exit(2);
	}
	return v;
}

int main(int argc, char **argv)
{
	static const struct option options[] = {
		{"id", required_argument, NULL, 'i'},
		{"interval", required_argument, NULL, 'n'},
		{"count", required_argument, NULL, 'c'},
		{"help", no_argument, NULL, 'h'},
		{NULL, 0, NULL, 0},
	};
	unsigned long id = 7200, interval = 1000;
	int c;
	while ((c = getopt_long(argc, argv, "h", options, NULL)) != -1) {
		switch (c) {
		case 'i':
			id = number(optarg, 0x7fffffffUL);
			break;
		case 'n':
			interval = number(optarg, 3600000UL);
			break;
		case 'c':
			count = (unsigned)number(optarg, 1000000UL);
			break;
		case 'h':
			fputs(usage, stdout);
			return fflush(stdout) == 0 ? 0 : 1;
		default:
			fputs(usage, stderr);
			return 2;
		}
	}
	if (optind != argc) {
		fputs(usage, stderr);
		return 2;
	}
	setvbuf(stdout, NULL, _IOLBF, 0);

	if (inet_init() != 0 || msg_box_init((uint32_t)id) != 0) {
		fprintf(stderr, "ticker: cannot open the bus as module %lu\n", id);
		return 1;
	}
	if (watch_signals() != 0 || msg_attach_handler(MID_ANSWER, on_answer) != 0 ||
	    inet_add_socket(msg_get_fd(), msg_recv_handler, NULL, NULL) < 0 ||
	    inet_add_high_precision_timer(on_tick, NULL, interval, INET_TIMER_REPEAT) < 0) {
		fprintf(stderr, "ticker: cannot set up the event loop\n");
		finish(1);
	}
	msg_debug(2, __func__, __LINE__, "module %lu ticks every %lu ms", id, interval);
	msg_push_log(2, __func__, __LINE__, "ticker started as module %lu", id);
	inet_start_loop();
	return 1;
}
