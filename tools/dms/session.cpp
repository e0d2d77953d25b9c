// SPDX-License-Identifier: MIT
// The dms tool's session: one bus handler on the event loop, ended by the
// command, a count, a timeout, a signal or a reader that left.
#include "tool.h"

#include <cli.h>
#include <cli_bus.h>
#include <dms/usersock.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/signalfd.h>
#include <unistd.h>

namespace dms_tool {

dms_handler *handler;

namespace {

uint32_t remaining; // messages until the end; 0: no limit
bool usersock_chosen;

// Closes the handler, which announces the departure to the other handlers,
// and exits. Output that did not arrive turns a success into a failure: a
// reader that went away (EPIPE: SIGPIPE is ignored so that the handler still
// gets closed) ends the tool silently with the status that signal gives,
// another write error is reported.
[[noreturn]] void finish_with(int code, int output_error)
{
	if (output_error == EPIPE && code == 0) {
		code = 128 + SIGPIPE;
	} else if (output_error) {
		std::fprintf(stderr, "dms: write error: %s\n", std::strerror(output_error));
		if (code == 0)
			code = kExitFailure;
	}
	dms_destroy_handler(handler);
	// A normal exit, so that the event loop removes its wake-up path.
	std::exit(code);
}

int on_readable(int)
{
	while (dms_receive(handler) == 0) {
	}
	return 0;
}

void on_timeout(void *)
{
	finish(0);
}

// SIGINT and SIGTERM stay blocked and arrive through a signalfd on the
// loop, where closing the handler (and its delete-neighbour multicast) is
// safe; the loop's select is never interrupted by them.
int on_stop_signal(int fd)
{
	signalfd_siginfo info;
	if (read(fd, &info, sizeof(info)) == ssize_t(sizeof(info)))
		finish(128 + int(info.ssi_signo));
	return 0;
}

} // namespace

void use_usersock()
{
	if (!usersock_chosen)
		dms_usersock_transport_install();
	usersock_chosen = true;
}

void open_handler(uint32_t id)
{
	sigset_t stopping;
	sigemptyset(&stopping);
	sigaddset(&stopping, SIGINT);
	sigaddset(&stopping, SIGTERM);
	sigprocmask(SIG_BLOCK, &stopping, nullptr);
	std::signal(SIGPIPE, SIG_IGN);
	handler = dms_create_handler(id);
	if (!handler) {
		std::fprintf(stderr, "dms: cannot open a bus handler as module %u\n", id);
		cli_explain_missing_bus("dms", usersock_chosen);
		std::exit(kExitFailure);
	}
	inet_init();
	if (inet_add_socket(dms_get_sockfd(handler), on_readable, nullptr, nullptr) < 0) {
		std::fprintf(stderr, "dms: cannot watch the bus socket\n");
		finish(kExitFailure);
	}
	int stop_fd = signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
	if (stop_fd < 0 || inet_add_socket(stop_fd, on_stop_signal, nullptr, nullptr) < 0) {
		std::fprintf(stderr, "dms: cannot watch for signals\n");
		finish(kExitFailure);
	}
}

void after_ms(uint32_t ms, inet_timer_fn fn)
{
	if (inet_add_high_precision_timer(fn, nullptr, ms, INET_TIMER_ONCE) < 0) {
		std::fprintf(stderr, "dms: cannot add a timer\n");
		finish(kExitFailure);
	}
}

void limit_run(const Options &o)
{
	remaining = o.count;
	if (o.timeout_ms)
		after_ms(o.timeout_ms, on_timeout);
}

void count_one()
{
	if (remaining > 0 && --remaining == 0)
		finish(0);
}

void require_output()
{
	// A write of nothing fails only on a descriptor that takes no writes
	// (a closed stdout, held by /dev/null opened read-only).
	if (write(STDOUT_FILENO, "", 0) < 0) {
		std::fprintf(stderr, "dms: write error: %s\n", std::strerror(errno));
		std::exit(kExitFailure);
	}
}

void output_written()
{
	if (int error = cli_output_error(stdout))
		finish_with(0, error);
}

void finish(int code)
{
	finish_with(code, cli_output_error(stdout));
}

dms_msg_hdr current_header()
{
	dms_msg_hdr hdr;
	std::memcpy(&hdr, DMS_RX_MSG(handler), sizeof(hdr));
	return hdr;
}

const char *clock_text(char (&buf)[32])
{
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	struct tm tm;
	localtime_r(&ts.tv_sec, &tm);
	std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec,
		      ts.tv_nsec / 1000000);
	return buf;
}

} // namespace dms_tool
