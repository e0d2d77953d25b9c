// SPDX-License-Identifier: MIT
// echod: a daemon in C++ on the installed libraries. It answers every
// message with identifier 4700 to its sender with "echo: " and the text
// (identifier 4701), and its event loop reports how many it answered every
// few seconds. Ends on SIGINT or SIGTERM, or after --count answers.
#include <dms/msgbox.h>
#include <utils/inetd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Works entirely from callbacks once main has opened the box and registered the bus descriptor,
// the signal descriptor and the report timer with the loop. A readable bus descriptor leads
// through msg_recv_handler to on_tick, which answers and counts; the timer prints that count. The
// callbacks share answered and settings, and parse fills settings before the loop starts. When a
// callback ends the program it goes through finish, which closes the handler first.
constexpr uint32_t kMidTick = 4700, kMidAnswer = 4701;

struct Settings {
	uint32_t id = 7300;
	unsigned report_s = 5;
	unsigned count = 0; // 0: no end
};

Settings settings;
unsigned answered;

// Flushes by hand because _exit skips stdio buffers, exit handlers and static destructors.
[[noreturn]] void finish(int status)
{
	std::fflush(stdout);
	dms_destroy_handler(g_msg_box_handler); // the neighbours forget this module
	_exit(status);
}

int on_tick(dms_handler *, void *payload, uint32_t len, uint32_t src)
{
	// Built from the length, as the payload need not end in a zero byte.
	std::string answer = "echo: " + std::string(static_cast<const char *>(payload), len);
	int rc = msg_sendto(kMidAnswer, answer.data(), uint32_t(answer.size()), src);
	// Failed answers are not counted, so --count N waits for N successful sends.
	if (rc == 0)
		answered++;
	else
		msg_debug(2, __func__, __LINE__, "answer to module %u failed: %d", src, rc);
	if (settings.count && answered >= settings.count)
		finish(0);
	return 0;
}

void report(void *)
{
	msg_debug(2, __func__, __LINE__, "%u messages answered", answered);
}

int on_signal(int fd)
{
	signalfd_siginfo info;
	if (read(fd, &info, sizeof(info)) != ssize_t(sizeof(info)))
		return 0;
	msg_push_log(1, __func__, __LINE__, "stopping on signal %u after %u answers",
		     info.ssi_signo, answered);
	// Follows the shell convention: SIGINT (2) exits with 130, SIGTERM (15) with 143.
	finish(128 + int(info.ssi_signo));
}

bool watch_signals()
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	// Must come before signalfd: an unblocked signal would take its default action and kill the
	// process instead of reaching the descriptor.
	if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
		return false;
	int fd = signalfd(-1, &set, SFD_CLOEXEC);
	return fd >= 0 && inet_add_socket(fd, on_signal, nullptr, nullptr) >= 0;
}

// "--name VALUE" pairs; every value is a number from 1 to max.
bool parse(int argc, char **argv)
{
	for (int i = 1; i < argc; i += 2) {
		if (std::strcmp(argv[i], "--help") == 0)
			return false;
		if (i + 1 == argc)
			return false;
		char *end;
		unsigned long v = std::strtoul(argv[i + 1], &end, 10);
		// The digit test rejects signs and spaces that strtoul accepts, and *end rejects "12x". An
		// overflowing value comes back as ULONG_MAX and fails the upper bound.
		if (*argv[i + 1] < '0' || *argv[i + 1] > '9' || *end || v < 1 || v > 0x7fffffffUL)
			return false;
		if (std::strcmp(argv[i], "--id") == 0)
			settings.id = uint32_t(v);
		else if (std::strcmp(argv[i], "--report") == 0)
			settings.report_s = unsigned(v);
		else if (std::strcmp(argv[i], "--count") == 0)
			settings.count = unsigned(v);
		else
			return false;
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	if (!parse(argc, argv)) {
		// parse also returns false for --help, so a lone --help is recognized here and gets stdout
		// and status 0.
		bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
		std::fputs("usage: echod [--id ID] [--report SECONDS] [--count N]\n"
			   "Answers each message 4700 to its sender with \"echo: TEXT\" (4701)\n"
			   "as module ID (default 7300); reports its count every SECONDS\n"
			   "(default 5). Ends on SIGINT or SIGTERM, or after N answers.\n",
			   help ? stdout : stderr);
		return help ? 0 : 2;
	}
	// Line buffering makes each report appear at once even when stdout is a pipe or file.
	setvbuf(stdout, nullptr, _IOLBF, 0);

	if (inet_init() != 0 || msg_box_init(settings.id) != 0) {
		std::fprintf(stderr, "echod: cannot open the bus as module %u\n", settings.id);
		return 1;
	}
	if (!watch_signals() || msg_attach_handler(kMidTick, on_tick) != 0 ||
	    inet_add_socket(msg_get_fd(), msg_recv_handler, nullptr, nullptr) < 0 ||
	    inet_add_timer(report, nullptr, settings.report_s, INET_TIMER_REPEAT) < 0) {
		std::fprintf(stderr, "echod: cannot set up the event loop\n");
		// The box is open by now, so a plain return would skip telling the neighbours.
		finish(1);
	}
	msg_debug(2, __func__, __LINE__, "module %u answers identifier %u", settings.id, kMidTick);
	msg_push_log(2, __func__, __LINE__, "echod started as module %u", settings.id);
	inet_start_loop();
}
