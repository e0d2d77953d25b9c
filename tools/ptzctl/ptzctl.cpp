// SPDX-License-Identifier: MIT
// ptzctl: the pan-tilt head through ptzd's protocol version 2, from the
// command line. One request, its answer, and with --wait the end of the
// motion; a continuous move stays in the foreground, sent again before
// its time-out while ptzctl runs, so that the head stops soon after
// ptzctl ends however it ends.
#include "units.h"

#include <cli.h>
#include <cli_bus.h>
#include <dms/dms.h>
#include <dms/usersock.h>
#include <ptzd/client.h>
#include <ptzd/clock.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Only --help prints this text. Its limits and defaults are spelled out by hand (3 s, default 5s,
// 5000, 8 presets, 31 bytes), so a change to the constants or parsers below needs the same change
// here.
const char kUsage[] =
	"usage: ptzctl [OPTIONS] COMMAND [ARGS]\n"
	"The pan-tilt head through ptzd's bus protocol, version 2. Positions are\n"
	"degrees with up to two decimals (10.5, -3) and speeds degrees per\n"
	"second, or steps and steps per second with --steps.\n"
	"\n"
	"  move [--pan P] [--tilt T] [--by] [--speed S] [--pan-speed S]\n"
	"       [--tilt-speed S] [--apart] [--steps] [--wait]\n"
	"      to P and T (by them with --by), arriving together unless --apart\n"
	"  continuous [--pan V] [--tilt V] [--for TIME] [--steps]\n"
	"      at signed speeds, until TIME (2s, 500ms) has passed or ^C; ptzd stops\n"
	"      the head within 3 s should ptzctl end another way\n"
	"  stop [--pan] [--tilt]           decelerate and stop (default: both)\n"
	"  calibrate [--pan] [--tilt] [--down] [--opposite] [--wait]\n"
	"      run against the upper (--down: lower) stop, and stay (--opposite: end\n"
	"      at the other end); a stop ends it once its run to the stop is over\n"
	"  home [--speed S] [--steps] [--wait]   go to the home preset\n"
	"  preset save N|home [--name NAME] [--pan] [--tilt]\n"
	"  preset goto N|home [--speed S] [--steps] [--wait]\n"
	"  preset delete N|home\n"
	"  preset list\n"
	"      view presets 0 to 31 and home, names of up to 31 UTF-8 bytes\n"
	"  patrol start N[:DWELL]... [--rounds R] [--speed S] [--steps] [--wait]\n"
	"      up to 8 presets in turn, DWELL at each (default 5s), R times (0:\n"
	"      until stopped); any other move ends it\n"
	"  patrol stop\n"
	"  status                          both axes: position, ranges, speeds\n"
	"  info                            what this ptzd offers\n"
	"\n"
	"  -p, --ptzd ID        ptzd's module id (default 4600)\n"
	"  -a, --as ID          this client's module id (default: one of its own)\n"
	"  -t, --timeout MS     how long to wait for an answer (default 5000)\n"
	"      --transport netlink|usersock\n"
	"                       the bus: protocol 30 (default), or NETLINK_USERSOCK\n"
	"                       between the processes of a host (as dms)\n"
	"  -h, --help           this text\n"
	"  -V, --version        the version\n"
	"\n"
	"Options take --opt VALUE or --opt=VALUE; numbers are decimal. The\n"
	"protocol: ptzd(7). Exit status: 0 done, 1 refused, failed or no answer,\n"
	"2 usage error, 130 or 143 after SIGINT or SIGTERM (a motion that was\n"
	"waited for is stopped first).\n";

constexpr int kExitFailure = 1, kExitUsage = 2;
// A continuous move is sent again every kRefreshMs, each time to end
// kDeadManMs later unless sent again.
constexpr uint16_t kDeadManMs = 3000;
// Has to stay well below kDeadManMs: a request sent at 0 runs to 3000 ms, and the ones at 1000 and
// 2000 ms push that end back before it is reached.
constexpr uint64_t kRefreshMs = 1000;
// How long an end may come after its expected time, and a calibration.
constexpr unsigned kEndSlackMs = 10000, kCalibrationMs = 120000;
// The dwell of a patrol entry given without ":DWELL".
constexpr uint32_t kDefaultDwellMs = 5000;

// Written by parse_global before any command runs, and only read after that.
struct Global {
	uint32_t ptzd = PTZD_DEFAULT_MODULE_ID;
	// 0 means that no id was given and open_bus picks one; -a accepts 1 and up, so a user cannot
	// ask for 0.
	uint32_t as = 0;
	unsigned timeout_ms = 5000;
	bool usersock = false;
} global;

// Null until open_bus succeeds, which commands reach only after their arguments have been parsed.
dms_handler *handler;
// The signalfd on which SIGINT and SIGTERM arrive once open_bus has blocked them; -1 before that.
int signal_fd = -1;
// Indexed by axis number a, the same a whose bit 1 << a stands for the axis in the axes masks.
const char *const kAxisNames[PTZD_AXES] = {"pan", "tilt"};

// The handler goes first, so that ptzd forgets this module at once; then
// output that did not arrive turns success into failure.
[[noreturn]] void finish(int code)
{
	// Help, version and errors before open_bus come through here without a handler.
	if (handler)
		dms_destroy_handler(handler);
	handler = nullptr;
	// Only a success is turned into a failure; 130 or 143 after a signal is kept even when output
	// was lost.
	if (!cli_output_flushed("ptzctl", stdout, stderr) && code == 0)
		code = kExitFailure;
	// _exit runs no atexit handlers and flushes no stdio buffers, so output has to be out by the
	// check above.
	_exit(code);
}

// Used while arguments are parsed, before open_bus has made a handler, so a plain exit leaves
// nothing on the bus to take down.
[[noreturn]] void usage_error(const char *what, const char *arg = "", const char *more = "")
{
	std::fprintf(stderr, "ptzctl: %s%s%s\nTry 'ptzctl --help'.\n", what, arg, more);
	std::exit(kExitUsage);
}

// fmt is a printf format with room for up to two strings. Texts from elsewhere go in as a or b
// behind "%s", so that a percent sign in them is not taken as a conversion.
[[noreturn]] void fail(const char *fmt, const char *a = "", const char *b = "")
{
	std::fprintf(stderr, "ptzctl: ");
	std::fprintf(stderr, fmt, a, b);
	std::fputc('\n', stderr);
	finish(kExitFailure);
}

// The signal that interrupted a wait: 128 + its number is the exit status.
int pending_signal()
{
	// Takes one signal off the descriptor. It is non-blocking, so with nothing to read this falls
	// back to SIGINT rather than hang. SIGINT (2) gives exit status 130, SIGTERM (15) gives 143.
	signalfd_siginfo si;
	if (read(signal_fd, &si, sizeof(si)) == ssize_t(sizeof(si)))
		return int(si.ssi_signo);
	return SIGINT;
}

// A module id of its own: random, below 2^31, tried again when taken.
void open_bus()
{
	// Lets request_ok call this for each request while the looping commands call it once
	// themselves.
	if (handler)
		return;
	sigset_t stopping;
	sigemptyset(&stopping);
	sigaddset(&stopping, SIGINT);
	sigaddset(&stopping, SIGTERM);
	// Blocked first, so that a signal is queued for the signalfd instead of killing the process.
	// From here on ^C takes effect only where a bus wait notices it.
	sigprocmask(SIG_BLOCK, &stopping, nullptr);
	signal_fd = signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
	// With the reader of a pipe gone, writing then fails with an error instead of killing ptzctl
	// before it can stop a motion.
	std::signal(SIGPIPE, SIG_IGN);
	// The transport is chosen before the first handler is created, since the handler is to use it.
	if (global.usersock)
		dms_usersock_transport_install();
	// An id given with -a gets a single attempt, as another try would ask for the same id; a
	// picked one gets up to eight, each with a new id.
	for (int attempt = 0; attempt < 8 && !handler; attempt++) {
		uint32_t id = global.as;
		if (!id) {
			// Without random bytes at hand, the process id and the clock are mixed instead of
			// waiting; adding attempt makes the next try differ even within the same millisecond.
			if (getrandom(&id, sizeof(id), GRND_NONBLOCK) != ssize_t(sizeof(id)))
				id = uint32_t(getpid()) * 2654435761u ^
				     uint32_t(ptzd::monotonic_ms() + attempt);
			// Sets bit 30 and clears bit 31, so the id lies in 0x40000000 to 0x7fffffff: 0 becomes
			// 0x40000000 and 0xffffffff becomes 0x7fffffff. It is never 0 and stays within what -a
			// would accept.
			id = 0x40000000u | (id & 0x3fffffffu);
		}
		handler = dms_create_handler(id);
		if (global.as)
			break;
	}
	if (!handler) {
		std::fprintf(stderr, "ptzctl: cannot open a bus handler%s\n",
			     global.as ? " as that module" : "");
		cli_explain_missing_bus("ptzctl", global.usersock);
		finish(kExitFailure);
	}
	if (ptzc_attach(handler, nullptr, nullptr) != 0)
		fail("cannot attach to the bus's answers");
	// Makes a signal end ptzc_call and ptzc_wait_event with PTZC_ERR_INTERRUPTED, which call,
	// wait_end and cmd_continuous turn into an orderly exit.
	ptzc_set_interrupt_fd(handler, signal_fd);
}

// The text lands in buf, so two angles in one printf need two buffers.
const char *degrees(int32_t cdeg, char *buf, size_t size)
{
	return format_hundredths(cdeg, buf, size);
}

// A bad result is reported before anything else, with detail as an errno value when it is not 0.
// For a good one, announced tells an end event, where time_ms is the time taken, from an answer,
// where it is the time expected; a rate of 0 in an answer means that the axis was not set going.
void print_report(const char *axis, const ptzc_axis_report &r, bool announced)
{
	char deg[24];
	degrees(r.position_cdeg, deg, sizeof(deg));
	if (r.result != PTZD_OK && r.detail)
		std::printf("%s: %s at %s deg (%d steps): %s (%s)\n", axis,
			    r.result == PTZD_ERR_SUPERSEDED ? "superseded" : "failed", deg,
			    r.position, ptzc_result_text(r.result), std::strerror(r.detail));
	else if (r.result != PTZD_OK)
		std::printf("%s: %s at %s deg (%d steps)\n", axis,
			    r.result == PTZD_ERR_SUPERSEDED ? "superseded" : "failed", deg,
			    r.position);
	else if (announced)
		std::printf("%s: %s at %s deg (%d steps) after %u ms\n", axis,
			    r.end == PTZD_END_STOPPED     ? "stopped"
			    : r.end == PTZD_END_TIMED_OUT ? "timed out"
							  : "arrived",
			    deg, r.position, r.time_ms);
	else if (r.rate)
		std::printf("%s: at %s deg (%d steps), %u steps/s, expected %u ms\n", axis, deg,
			    r.position, r.rate, r.time_ms);
	else
		std::printf("%s: at %s deg (%d steps)%s\n", axis, deg, r.position,
			    r.flags & PTZD_STATUS_MOVING ? ", moving" : "");
}

// reports is indexed by axis and not packed: with only the tilt bit set, reports[1] is printed and
// reports[0] is skipped.
void print_reports(uint8_t axes, const ptzc_axis_report *reports, bool announced)
{
	for (int a = 0; a < PTZD_AXES; a++)
		if (axes & (1 << a))
			print_report(kAxisNames[a], reports[a], announced);
}

// The answer to request, or the end of ptzctl when none came.
ptzc_answer call(ptzc_request &request)
{
	// Returns whenever an answer came, also one that refuses; callers pass it to expect_ok before
	// they use its body. ptzc_call also leaves the token it used in request, by which the later
	// events are matched.
	ptzc_answer a;
	int rc = ptzc_call(handler, global.ptzd, &request, &a, global.timeout_ms);
	if (rc == PTZC_ERR_INTERRUPTED)
		finish(128 + pending_signal());
	if (rc == PTZC_ERR_TIMEOUT) {
		std::fprintf(stderr, "ptzctl: no answer from ptzd (module %u) within %u ms\n",
			     global.ptzd, global.timeout_ms);
		finish(kExitFailure);
	}
	if (rc != 0)
		fail("%s", ptzc_result_text(rc));
	return a;
}

// An answer that refuses ends ptzctl with its reason.
void expect_ok(const char *what, const ptzc_answer &a)
{
	if (a.result == PTZD_OK)
		return;
	if (a.detail)
		std::fprintf(stderr, "ptzctl: %s: %s (%s)\n", what, ptzc_result_text(a.result),
			     std::strerror(a.detail));
	else
		std::fprintf(stderr, "ptzctl: %s: %s\n", what, ptzc_result_text(a.result));
	// The body holds axis reports only for motion requests; other answers carry a preset, a list,
	// a status or the like there. A refused motion thus still shows where the axes are.
	if (ptzc_answer_len(a.request) == PTZD_V2_MOTION_ANSWER_LEN)
		print_reports(a.axes, a.body.report, false);
	finish(kExitFailure);
}

// Stops what ptzctl started, after ^C or SIGTERM, and ends.
[[noreturn]] void stop_and_finish(int signo, uint8_t axes, bool patrol)
{
	ptzc_request stop{};
	// A patrol has its own stop request, because it is ended as a whole and not by axes.
	stop.mid = patrol ? PTZD_MID_V2_PATROL_STOP : PTZD_MID_V2_STOP;
	stop.axes = axes;
	// Detached so that a second ^C cannot cut short the wait for the stop's answer; the time-out
	// still bounds it.
	ptzc_set_interrupt_fd(handler, -1);
	ptzc_answer a;
	if (ptzc_call(handler, global.ptzd, &stop, &a, global.timeout_ms) == 0 &&
	    a.result == PTZD_OK)
		print_reports(a.axes, a.body.report, false);
	else
		std::fprintf(stderr, "ptzctl: the stop was not answered\n");
	// The status names the signal whether or not the stop was answered.
	finish(128 + signo);
}

// The end of the motion that token started; ptzctl's exit status.
int wait_end(uint16_t token, uint8_t axes, unsigned limit_ms, bool patrol = false)
{
	// Goes round once for each arrival of a patrol and returns at the first event of another kind.
	// limit_ms is passed afresh each time, so it bounds the gap between two events, not the whole
	// wait.
	for (;;) {
		ptzc_event e;
		int rc = ptzc_wait_event(handler, global.ptzd, token, &e, limit_ms);
		if (rc == PTZC_ERR_INTERRUPTED)
			stop_and_finish(pending_signal(), axes, patrol);
		if (rc == PTZC_ERR_TIMEOUT) {
			std::fprintf(stderr, "ptzctl: no end from ptzd within %u ms\n", limit_ms);
			return kExitFailure;
		}
		if (rc != 0)
			fail("%s", ptzc_result_text(rc));
		if (e.kind == PTZD_EVENT_PATROL) {
			char preset[8];
			std::snprintf(preset, sizeof(preset), "%u", e.preset);
			// Entry and round count from 0 in the event and from 1 in print: index 0 in round 0
			// shows as entry 1, round 1.
			std::printf("patrol: at preset %s (entry %u, round %u)\n",
				    e.preset == PTZD_PRESET_HOME ? "home" : preset, e.index + 1u,
				    e.round + 1u);
			print_reports(e.axes, e.report, true);
			continue;
		}
		if (patrol)
			std::printf("patrol ended: %s\n", ptzc_result_text(e.result));
		else
			print_reports(e.axes, e.report, true);
		return e.result == PTZD_OK ? 0 : kExitFailure;
	}
}

// The axes move at the same time, so the slower one decides: 1200 ms and 3400 ms give 3400 + 10000
// = 13400 ms.
unsigned expected_limit(const ptzc_answer &a)
{
	uint32_t longest = 0;
	for (const ptzc_axis_report &r : a.body.report)
		longest = r.time_ms > longest ? r.time_ms : longest;
	return longest + kEndSlackMs;
}

// Sends the request: its answer when ptzd took it, else ptzctl ends with
// the reason.
ptzc_answer request_ok(ptzc_request &r, const char *refused)
{
	// Opened only here, after the command's options were parsed, so that a usage error is reported
	// even with no bus around.
	open_bus();
	ptzc_answer a = call(r);
	expect_ok(refused, a);
	return a;
}

// A motion request: where its axes start, and with wait where they end
// (limit_ms 0: the answer's expected time and some).
int motion(ptzc_request &r, const char *refused, bool wait, unsigned limit_ms = 0,
	   bool patrol = false)
{
	ptzc_answer a = request_ok(r, refused);
	print_reports(a.axes, a.body.report, false);
	if (!wait)
		return 0;
	// The axes come from the answer, not from r: a preset go-to or a home sends none and learns
	// from ptzd which ones move. r.token was filled in by the call.
	return wait_end(r.token, a.axes, limit_ms ? limit_ms : expected_limit(a), patrol);
}

// Command options: parsed from argv[0] (the command's own name) on.
struct Args {
	// A view into main's argv, not a copy. getopt skips argv[0] as it would a program's name, and
	// the optarg pointers kept by the commands stay valid until the end.
	int argc;
	char **argv;
};

// Starts far above the character codes, so that no option is mistaken for the ':', '?' or 1 that
// getopt_long returns by itself.
enum Opt : int {
	kPan = 1000,
	kTilt,
	kBy,
	kSpeed,
	kPanSpeed,
	kTiltSpeed,
	kApart,
	kSteps,
	kWait,
	kFor,
	kDown,
	kOpposite,
	kName,
	kRounds,
};

// The options a command takes; every other is a usage error. Arguments
// that are no options come in their place in order, as code 1 with
// optarg, where the command takes them (words, preset numbers).
struct OptionSet {
	const option *table;
	const char *command;
	bool takes_words = false;
};

int next_option(Args &args, const OptionSet &set)
{
	// The leading '-' hands over words in place as code 1, and the ':' tells a missing value apart
	// from an unknown option. A required value is taken whatever it begins with, so "--pan -3"
	// works.
	int c = getopt_long(args.argc, args.argv, "-:", set.table, nullptr);
	if (c == ':')
		usage_error("option needs a value: ", args.argv[optind - 1]);
	if (c == '?')
		usage_error(set.command, ": unknown option ", args.argv[optind - 1]);
	if (c == 1 && !set.takes_words)
		usage_error(set.command, ": unexpected argument ", optarg);
	return c;
}

// Every command's own parse starts afresh, at the word after its name.
void restart_options()
{
	// 0 rather than 1 makes GNU getopt set itself up anew. That is needed because parse_global
	// scanned another vector with another option string, "+" instead of "-".
	optind = 0;
}

// A command that takes no options and no words.
void no_options(Args args, const char *command)
{
	static const option none[] = {{nullptr, 0, nullptr, 0}};
	// The body is empty because next_option itself ends ptzctl on anything it finds; only the end
	// of the arguments comes back.
	while (next_option(args, {none, command}) != -1) {
	}
}

// A position or speed: hundredths of a degree, or steps with --steps.
int64_t value(const char *text, bool steps, int64_t lo, int64_t hi, const char *what)
{
	// lo and hi are in hundredths in both cases and are divided by 100 for steps. The position
	// limits of 3600000 thus allow 36000 degrees or 36000 steps. The text that is refused is
	// printed right after what.
	long long v;
	int64_t h;
	if (steps) {
		if (!cli_decimal(text, lo / 100, hi / 100, &v))
			usage_error(what, text);
		return v;
	}
	if (!parse_hundredths(text, lo, hi, &h))
		usage_error(what, text);
	return h;
}

uint16_t speed_value(const char *text, bool steps)
{
	return uint16_t(value(text, steps, 0, 6553500, "bad speed: "));
}

uint8_t preset_number(const char *text)
{
	long long v;
	if (!std::strcmp(text, "home"))
		return PTZD_PRESET_HOME;
	// The range check makes the cast below exact. The messages spell out 31, so they have to
	// follow PTZD_V2_PRESETS.
	if (!cli_decimal(text, 0, PTZD_V2_PRESETS - 1, &v))
		usage_error("a preset is 0 to 31 or home, not ", text);
	return uint8_t(v);
}

uint8_t units_of(bool steps)
{
	return steps ? PTZD_UNITS_STEPS : PTZD_UNITS_CENTIDEGREES;
}

int cmd_move(Args args)
{
	static const option table[] = {
		{"pan", required_argument, nullptr, kPan},
		{"tilt", required_argument, nullptr, kTilt},
		{"by", no_argument, nullptr, kBy},
		{"speed", required_argument, nullptr, kSpeed},
		{"pan-speed", required_argument, nullptr, kPanSpeed},
		{"tilt-speed", required_argument, nullptr, kTiltSpeed},
		{"apart", no_argument, nullptr, kApart},
		{"steps", no_argument, nullptr, kSteps},
		{"wait", no_argument, nullptr, kWait},
		{nullptr, 0, nullptr, 0},
	};
	// Kept as text until all options are read, since --steps may come last and changes their
	// meaning: "--pan 10" is 1000 hundredths of a degree, "--pan 10 --steps" is 10 steps.
	const char *pan = nullptr, *tilt = nullptr, *speeds[PTZD_AXES] = {};
	bool by = false, apart = false, steps = false, wait = false;
	int c;
	while ((c = next_option(args, {table, "move"})) != -1) {
		switch (c) {
		case kPan:
			pan = optarg;
			break;
		case kTilt:
			tilt = optarg;
			break;
		case kBy:
			by = true;
			break;
		// The last option wins for each axis: "--speed 20 --pan-speed 5" gives pan 5 and tilt 20,
		// the other order gives 20 for both.
		case kSpeed:
			speeds[0] = speeds[1] = optarg;
			break;
		case kPanSpeed:
			speeds[0] = optarg;
			break;
		case kTiltSpeed:
			speeds[1] = optarg;
			break;
		case kApart:
			apart = true;
			break;
		case kSteps:
			steps = true;
			break;
		case kWait:
			wait = true;
			break;
		}
	}
	if (!pan && !tilt)
		usage_error("move needs --pan, --tilt or both");
	ptzc_request r{};
	r.mid = PTZD_MID_V2_MOVE;
	r.mode = by ? PTZD_MOVE_BY : PTZD_MOVE_TO;
	r.units = units_of(steps);
	r.flags = apart ? 0 : PTZD_MOVE_TOGETHER;
	const char *values[PTZD_AXES] = {pan, tilt};
	for (int a = 0; a < PTZD_AXES; a++) {
		if (!values[a])
			continue;
		// An axis that was not named keeps its bit clear and its value 0. "--tilt -3" alone sets
		// axes to 2 and value[1] to -300.
		r.axes |= uint8_t(1 << a);
		r.value[a] = int32_t(value(values[a], steps, -3600000, 3600000, "bad position: "));
		if (speeds[a])
			r.speed[a] = speed_value(speeds[a], steps);
	}
	return motion(r, "move refused", wait);
}

// Sent again every kRefreshMs, each time with the time that is left (at
// most kDeadManMs), until the time is up or a signal comes.
int cmd_continuous(Args args)
{
	static const option table[] = {
		{"pan", required_argument, nullptr, kPan},
		{"tilt", required_argument, nullptr, kTilt},
		{"for", required_argument, nullptr, kFor},
		{"steps", no_argument, nullptr, kSteps},
		{nullptr, 0, nullptr, 0},
	};
	const char *velocities[PTZD_AXES] = {};
	uint64_t for_ms = 0;
	bool steps = false, timed = false;
	int c;
	while ((c = next_option(args, {table, "continuous"})) != -1) {
		switch (c) {
		case kPan:
			velocities[0] = optarg;
			break;
		case kTilt:
			velocities[1] = optarg;
			break;
		case kFor:
			// At most a day (86400000 ms). A time of 0 is refused too, as there would be nothing
			// to run.
			if (!parse_duration_ms(optarg, 86400000, &for_ms) || !for_ms)
				usage_error("bad time (2s, 1.5s, 500ms): ", optarg);
			timed = true;
			break;
		case kSteps:
			steps = true;
			break;
		}
	}
	if (!velocities[0] && !velocities[1])
		usage_error("continuous needs --pan, --tilt or both");
	ptzc_request r{};
	r.mid = PTZD_MID_V2_CONTINUOUS;
	r.units = units_of(steps);
	for (int a = 0; a < PTZD_AXES; a++)
		if (velocities[a]) {
			r.axes |= uint8_t(1 << a);
			r.velocity[a] = int16_t(
				value(velocities[a], steps, -3276700, 3276700, "bad speed: "));
		}
	// Opened before the end is computed, so that finding a module id does not eat into the time
	// asked for.
	open_bus();
	const uint64_t end = ptzd::monotonic_ms() + for_ms;
	bool first = true;
	// With "--for 5s" the first request, at 0, has 5000 ms left and is sent with a time-out of
	// 3000. The second, at about 1000, has 4000 left and gets 3000 again. The third, at about
	// 2000, has no more than 3000 left; it is sent with just that and is the last.
	for (;;) {
		uint64_t now = ptzd::monotonic_ms();
		// Compared before subtracting, as both are unsigned and would wrap once the end has
		// passed; 1 ms then remains for a last request. Without --for this is always kDeadManMs,
		// so the loop runs until a signal, an event or an error.
		uint64_t left = timed ? (end > now ? end - now : 1) : kDeadManMs;
		// Cleared so that the next call does not go out under the token of the one before.
		r.token = 0;
		r.timeout_ms = uint16_t(left < kDeadManMs ? left : kDeadManMs);
		ptzc_answer a = call(r);
		expect_ok("continuous move refused", a);
		// Only the first answer is printed; the repeats would say the same once a second.
		if (first)
			print_reports(a.axes, a.body.report, false);
		first = false;
		// Every axis asked to stand: nothing runs, nothing will end.
		if (!a.body.report[0].rate && !a.body.report[1].rate)
			return 0;
		// The last request runs to the end of the time: its end is ours.
		bool last = timed && left <= kDeadManMs;
		// Before the last request this wait is also the pause between two requests. After it, it
		// covers the time left and kEndSlackMs: 3000 + 10000 = 13000 ms.
		unsigned wait_ms = last ? unsigned(left) + kEndSlackMs : unsigned(kRefreshMs);
		ptzc_event e;
		int rc = ptzc_wait_event(handler, global.ptzd, r.token, &e, wait_ms);
		if (rc == PTZC_ERR_INTERRUPTED)
			stop_and_finish(pending_signal(), r.axes, false);
		// An end can also come early, before the time is up. Nothing is sent again then, or the
		// head would start anew.
		if (rc == 0) {
			print_reports(e.axes, e.report, true);
			return e.result == PTZD_OK ? 0 : kExitFailure;
		}
		// A time-out is the normal case here, and leads to the next request, except after the last
		// one, when the end itself failed to come.
		if (rc != PTZC_ERR_TIMEOUT || last) {
			std::fprintf(stderr, "ptzctl: no end from ptzd: %s\n",
				     ptzc_result_text(rc));
			return kExitFailure;
		}
	}
}

// --pan and --tilt name the axes; neither: both.
uint8_t axes_option(int c, uint8_t axes)
{
	// Any code but kPan counts as tilt, so callers have to sort out their other options first.
	return c == kPan ? uint8_t(axes | PTZD_AXES_PAN) : uint8_t(axes | PTZD_AXES_TILT);
}

int cmd_stop(Args args)
{
	static const option table[] = {
		{"pan", no_argument, nullptr, kPan},
		{"tilt", no_argument, nullptr, kTilt},
		{nullptr, 0, nullptr, 0},
	};
	ptzc_request r{};
	r.mid = PTZD_MID_V2_STOP;
	int c;
	while ((c = next_option(args, {table, "stop"})) != -1)
		r.axes = axes_option(c, r.axes);
	// Returns with the answer; the slowing down itself is not waited for.
	return motion(r, "stop refused", false);
}

int cmd_calibrate(Args args)
{
	static const option table[] = {
		{"pan", no_argument, nullptr, kPan},
		{"tilt", no_argument, nullptr, kTilt},
		{"down", no_argument, nullptr, kDown},
		{"opposite", no_argument, nullptr, kOpposite},
		{"wait", no_argument, nullptr, kWait},
		{nullptr, 0, nullptr, 0},
	};
	ptzc_request r{};
	r.mid = PTZD_MID_V2_CALIBRATE;
	r.mode = PTZD_CALIBRATE_STAY;
	// 1 is the upper stop and -1 the lower one, which --down selects.
	r.direction = 1;
	bool wait = false;
	int c;
	while ((c = next_option(args, {table, "calibrate"})) != -1) {
		if (c == kDown)
			r.direction = -1;
		else if (c == kOpposite)
			r.mode = PTZD_CALIBRATE_OPPOSITE;
		else if (c == kWait)
			wait = true;
		else
			r.axes = axes_option(c, r.axes);
	}
	// A fixed limit, used instead of the one derived from the answer's expected time.
	return motion(r, "calibration refused", wait, kCalibrationMs);
}

// Shared by home and preset goto. One speed goes into speed[0] and no axes are named; speed[1]
// stays 0.
int go_to(uint8_t preset, const char *speed, bool steps, bool wait)
{
	ptzc_request r{};
	r.mid = PTZD_MID_V2_PRESET_GOTO;
	r.preset = preset;
	r.units = units_of(steps);
	if (speed)
		r.speed[0] = speed_value(speed, steps);
	return motion(r, preset == PTZD_PRESET_HOME ? "home refused" : "preset go-to refused",
		      wait);
}

// One table for both commands that end in go_to.
const option kGoOptions[] = {
	{"speed", required_argument, nullptr, kSpeed},
	{"steps", no_argument, nullptr, kSteps},
	{"wait", no_argument, nullptr, kWait},
	{nullptr, 0, nullptr, 0},
};

int go_options(Args args, const char *command, uint8_t preset)
{
	const char *speed = nullptr;
	bool steps = false, wait = false;
	int c;
	// next_option lets only codes from the table through, so the last branch can only be --wait.
	while ((c = next_option(args, {kGoOptions, command})) != -1) {
		if (c == kSpeed)
			speed = optarg;
		else if (c == kSteps)
			steps = true;
		else
			wait = true;
	}
	return go_to(preset, speed, steps, wait);
}

int cmd_home(Args args)
{
	return go_options(args, "home", PTZD_PRESET_HOME);
}

void print_preset(const ptzc_preset &p)
{
	char deg[24];
	if (p.preset == PTZD_PRESET_HOME)
		std::printf("home");
	else
		std::printf("%u", p.preset);
	if (p.name[0])
		std::printf(" \"%s\"", p.name);
	// Only the axes that the preset holds are shown. One buffer is enough, as each printf takes a
	// single angle.
	for (int a = 0; a < PTZD_AXES; a++)
		if (p.axes & (1 << a))
			std::printf(" %s %s deg (%d steps)", kAxisNames[a],
				    degrees(p.cdeg[a], deg, sizeof(deg)), p.steps[a]);
	std::printf("\n");
}

int preset_save(Args args, uint8_t preset)
{
	static const option table[] = {
		{"name", required_argument, nullptr, kName},
		{"pan", no_argument, nullptr, kPan},
		{"tilt", no_argument, nullptr, kTilt},
		{nullptr, 0, nullptr, 0},
	};
	ptzc_request r{};
	r.mid = PTZD_MID_V2_PRESET_SAVE;
	r.preset = preset;
	int c;
	while ((c = next_option(args, {table, "preset save"})) != -1) {
		if (c != kName) {
			r.axes = axes_option(c, r.axes);
			continue;
		}
		// Refusing a length equal to the field's size keeps at least one zero byte at the end of
		// r.name.
		if (std::strlen(optarg) >= sizeof(r.name))
			usage_error("a name is at most 31 bytes: ", optarg);
		// Clears what an earlier --name left: "--name entrance --name door" would otherwise read
		// "doorance".
		std::memset(r.name, 0, sizeof(r.name));
		std::memcpy(r.name, optarg, std::strlen(optarg));
		if (!ptzc_name_valid(r.name, sizeof(r.name)))
			usage_error("a name is UTF-8 text without control characters: ", optarg);
	}
	ptzc_answer a = request_ok(r, "preset save refused");
	std::printf("saved ");
	print_preset(a.body.preset);
	return 0;
}

int preset_delete(Args args, uint8_t preset)
{
	no_options(args, "preset delete");
	ptzc_request r{};
	r.mid = PTZD_MID_V2_PRESET_DELETE;
	r.preset = preset;
	// The answer carries the preset that was removed, so its name and position can still be
	// printed.
	ptzc_answer a = request_ok(r, "preset delete refused");
	std::printf("deleted ");
	print_preset(a.body.preset);
	return 0;
}

// Page by page, as ptzd hands them out.
int preset_list(Args args)
{
	no_options(args, "preset list");
	open_bus();
	ptzc_request r{};
	r.mid = PTZD_MID_V2_PRESET_LIST;
	int listed = 0;
	// r.preset is where the page starts and next is where the following one would.
	for (;;) {
		r.token = 0;
		ptzc_answer a = call(r);
		expect_ok("preset list refused", a);
		for (int i = 0; i < a.body.list.count; i++)
			print_preset(a.body.list.entry[i]);
		listed += a.body.list.count;
		// A next that does not lie beyond this page's start also ends the list, so that the loop
		// cannot go round for ever.
		if (a.body.list.next == PTZD_PRESET_LIST_END || a.body.list.next <= r.preset)
			break;
		r.preset = a.body.list.next;
	}
	if (!listed)
		std::printf("no presets\n");
	return 0;
}

// preset WHAT N [OPTIONS]: the number comes first, options after it.
int cmd_preset(Args args)
{
	if (args.argc < 2)
		usage_error("preset save, goto, delete or list");
	const char *what = args.argv[1];
	// Shifted by one, so that "list" takes the place of the command name that getopt skips.
	if (!std::strcmp(what, "list"))
		return preset_list(Args{args.argc - 1, args.argv + 1});
	if (std::strcmp(what, "save") && std::strcmp(what, "goto") && std::strcmp(what, "delete"))
		usage_error("preset save, goto, delete or list, not ", what);
	// An option in the number's place, as in "preset save --pan", gets this message and is not
	// read as a number.
	if (args.argc < 3 || args.argv[2][0] == '-')
		usage_error("which preset? 0 to 31 or home, after preset ", what);
	uint8_t preset = preset_number(args.argv[2]);
	// The number itself becomes argv[0]: "preset goto 3 --wait" leaves {"3", "--wait"}, of which
	// getopt sees only the option.
	Args rest{args.argc - 2, args.argv + 2};
	if (!std::strcmp(what, "save"))
		return preset_save(rest, preset);
	if (!std::strcmp(what, "delete"))
		return preset_delete(rest, preset);
	return go_options(rest, "preset goto", preset);
}

// "3", "3:10s", "home:500ms".
ptzc_patrol_entry patrol_entry(const char *text)
{
	// preset_number needs a terminated string, so the part before the colon is copied out. Seven
	// characters fit, enough for "home": "home:500ms" copies 4 and leaves "500ms" as the dwell,
	// while "3" alone gets 5000 ms.
	char number[8];
	const char *colon = std::strchr(text, ':');
	size_t n = colon ? size_t(colon - text) : std::strlen(text);
	if (n >= sizeof(number))
		usage_error("a patrol entry is N[:DWELL], not ", text);
	std::memcpy(number, text, n);
	number[n] = 0;
	ptzc_patrol_entry e{preset_number(number), kDefaultDwellMs};
	uint64_t dwell;
	if (colon) {
		// The upper limit is the largest uint32_t, which makes the cast below exact.
		if (!parse_duration_ms(colon + 1, 0xffffffffu, &dwell))
			usage_error("bad dwell time (5s, 500ms): ", colon + 1);
		e.dwell_ms = uint32_t(dwell);
	}
	return e;
}

int patrol_start(Args args)
{
	static const option table[] = {
		{"rounds", required_argument, nullptr, kRounds},
		{"speed", required_argument, nullptr, kSpeed},
		{"steps", no_argument, nullptr, kSteps},
		{"wait", no_argument, nullptr, kWait},
		{nullptr, 0, nullptr, 0},
	};
	ptzc_request r{};
	r.mid = PTZD_MID_V2_PATROL_START;
	const char *speed = nullptr;
	bool steps = false, wait = false;
	long long rounds;
	int c;
	// Words are allowed here, and come in order between the options: "3 --wait 5:10s" is a patrol
	// of presets 3 and 5.
	while ((c = next_option(args, {table, "patrol start", true})) != -1) {
		switch (c) {
		case 1:
			// Tested before the entry is stored, so that a ninth preset cannot run past the end of
			// r.patrol.
			if (r.count == PTZD_PATROL_MAX)
				usage_error("patrol start takes 1 to 8 presets");
			r.patrol[r.count++] = patrol_entry(optarg);
			break;
		case kRounds:
			if (!cli_decimal(optarg, 0, 255, &rounds))
				usage_error("rounds are 0 to 255, not ", optarg);
			// Without --rounds this stays 0, which goes on until stopped.
			r.rounds = uint8_t(rounds);
			break;
		case kSpeed:
			speed = optarg;
			break;
		case kSteps:
			steps = true;
			break;
		case kWait:
			wait = true;
			break;
		}
	}
	if (!r.count)
		usage_error("patrol start takes 1 to 8 presets");
	r.units = units_of(steps);
	if (speed)
		r.speed[0] = speed_value(speed, steps);
	// The largest limit, some 49 days, because a patrol may dwell long or run without end. The
	// last argument makes ^C send a patrol stop and has the arrivals printed along the way.
	return motion(r, "patrol refused", wait, 0xffffffffu, true);
}

int cmd_patrol(Args args)
{
	if (args.argc < 2)
		usage_error("patrol start or stop");
	// Drops "patrol", so that "start" or "stop" is the name getopt skips.
	Args rest{args.argc - 1, args.argv + 1};
	if (!std::strcmp(args.argv[1], "start"))
		return patrol_start(rest);
	if (std::strcmp(args.argv[1], "stop"))
		usage_error("patrol start or stop, not ", args.argv[1]);
	no_options(rest, "patrol stop");
	ptzc_request r{};
	r.mid = PTZD_MID_V2_PATROL_STOP;
	return motion(r, "patrol stop refused", false);
}

void print_axis_status(const char *name, const ptzc_axis_status &s)
{
	// Without a device the other fields are not printed at all.
	if (!(s.flags & PTZD_STATUS_PRESENT)) {
		std::printf("%s: no device\n", name);
		return;
	}
	// Four, because the range line shows four angles in one printf; the other lines use them
	// again.
	char a[24], b[24], c[24], d[24];
	std::printf("%s: at %s deg (%d steps)%s%s%s%s\n", name,
		    degrees(s.position_cdeg, a, sizeof(a)), s.position,
		    s.flags & PTZD_STATUS_MOVING ? ", moving" : "",
		    s.flags & PTZD_STATUS_CONTINUOUS ? ", continuous" : "",
		    s.flags & PTZD_STATUS_CALIBRATING ? ", calibrating" : "",
		    s.flags & PTZD_STATUS_CALIBRATED ? ", calibrated" : "");
	std::printf("  range %s..%s deg (0..%d steps), mechanical %s..%s deg (%d..%d steps)\n",
		    degrees(s.user_start, a, sizeof(a)), degrees(s.user_end, b, sizeof(b)),
		    s.max_steps, degrees(s.phy_start, c, sizeof(c)),
		    degrees(s.phy_end, d, sizeof(d)), s.phy_min, s.phy_max);
	// Hundredths of a step for each turn, so that format_hundredths can print a fraction: 10000
	// steps in 3 turns give 333333, or 3333.33. The product is widened first so that it cannot
	// overflow, and a turn_count of 0 gives 0 instead of a division by zero.
	int64_t per_turn = s.turn_count ? int64_t(s.turn_steps) * 100 / s.turn_count : 0;
	std::printf("  speed %s..%s deg/s (%u..%u steps/s), %s steps a turn%s\n",
		    degrees(s.min_speed, a, sizeof(a)), degrees(s.max_speed, b, sizeof(b)),
		    s.min_rate, s.max_rate, format_hundredths(per_turn, c, sizeof(c)),
		    s.flags & PTZD_STATUS_EXACT_DEGREES ? "" : " (from its range)");
	if (s.last_result == PTZD_OK)
		std::printf("  last error: none\n");
	else if (s.last_detail)
		std::printf("  last error: %s (%s)\n", ptzc_result_text(s.last_result),
			    std::strerror(s.last_detail));
	else
		std::printf("  last error: %s\n", ptzc_result_text(s.last_result));
}

int cmd_status(Args args)
{
	no_options(args, "status");
	ptzc_request r{};
	r.mid = PTZD_MID_V2_STATUS_GET;
	ptzc_answer a = request_ok(r, "status refused");
	for (int i = 0; i < PTZD_AXES; i++)
		print_axis_status(kAxisNames[i], a.body.status.axis[i]);
	// Counted from 1 in print, like the entries that wait_end reports.
	if (a.body.status.head & PTZD_HEAD_PATROL)
		std::printf("patrol: at entry %u\n", a.body.status.patrol + 1u);
	else
		std::printf("patrol: none\n");
	return 0;
}

int cmd_info(Args args)
{
	no_options(args, "info");
	ptzc_request r{};
	r.mid = PTZD_MID_V2_INFO_GET;
	ptzc_answer a = request_ok(r, "info refused");
	// These limits are what ptzd answers; the checks made while parsing use ptzctl's own constants
	// instead.
	const ptzc_info &n = a.body.info;
	std::printf("ptzd %s, module %u\n", n.version, global.ptzd);
	std::printf("protocols:%s%s\n", n.protocols & PTZD_PROTOCOL_1 ? " 1" : "",
		    n.protocols & PTZD_PROTOCOL_2 ? " 2" : "");
	std::printf("axes:%s%s\n", n.axes & PTZD_AXES_PAN ? " pan" : "",
		    n.axes & PTZD_AXES_TILT ? " tilt" : "");
	std::printf("presets: %u and home, names of up to %u bytes, %u a page\n", n.presets,
		    n.name_max, n.page);
	std::printf("patrols: up to %u presets\n", n.patrol_max);
	std::printf("continuous moves: time-out up to %u ms\n", n.continuous_max_ms);
	return 0;
}

// Above every character code, so that it cannot collide with the short options, which share its
// switch.
enum { kTransport = 256 };

// The options before the command; its index.
int parse_global(int argc, char **argv)
{
	static const option table[] = {
		{"ptzd", required_argument, nullptr, 'p'},
		{"as", required_argument, nullptr, 'a'},
		{"timeout", required_argument, nullptr, 't'},
		{"transport", required_argument, nullptr, kTransport},
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{nullptr, 0, nullptr, 0},
	};
	// Silences getopt's own messages, also for the commands' parses later on; usage_error writes
	// ptzctl's instead.
	opterr = 0;
	int c;
	long long v;
	// The '+' stops at the first word that is no option. What follows the command's name is left
	// for that command, so "ptzctl -t 100 move --wait" ends here at "move".
	while ((c = getopt_long(argc, argv, "+:p:a:t:hV", table, nullptr)) != -1) {
		switch (c) {
		case 'p':
		case 'a':
			if (!cli_decimal(optarg, 1, 0x7fffffffll, &v))
				usage_error("a module id is 1 to 2147483647, not ", optarg);
			(c == 'p' ? global.ptzd : global.as) = uint32_t(v);
			break;
		case 't':
			if (!cli_decimal(optarg, 1, 3600000, &v))
				usage_error("a time-out is 1 to 3600000 ms, not ", optarg);
			global.timeout_ms = unsigned(v);
			break;
		case kTransport:
			if (!std::strcmp(optarg, "usersock"))
				global.usersock = true;
			else if (std::strcmp(optarg, "netlink"))
				usage_error("unknown transport (netlink or usersock): ", optarg);
			break;
		case 'h':
			std::fputs(kUsage, stdout);
			// Does not return, so no case falls through into the next.
			finish(0);
		case 'V':
			cli_print_version("ptzctl", stdout);
			finish(0);
		case ':':
			usage_error("option needs a value: ", argv[optind - 1]);
		default:
			usage_error("unknown option ", argv[optind - 1]);
		}
	}
	if (optind >= argc)
		usage_error("no command");
	return optind;
}

// run gets the arguments from the command's name on and returns the exit status.
struct Command {
	const char *name;
	int (*run)(Args args);
};

const Command kCommands[] = {
	{"move", cmd_move},     {"continuous", cmd_continuous},
	{"stop", cmd_stop},     {"calibrate", cmd_calibrate},
	{"home", cmd_home},     {"preset", cmd_preset},
	{"patrol", cmd_patrol}, {"status", cmd_status},
	{"info", cmd_info},
};

} // namespace

int main(int argc, char **argv)
{
	cli_hold_standard_fds();
	// Progress (a patrol's arrivals, a continuous move) shows as it comes
	// also when the output goes to a file or a pipe.
	setvbuf(stdout, nullptr, _IOLBF, 0);
	int first = parse_global(argc, argv);
	for (const Command &command : kCommands) {
		if (std::strcmp(argv[first], command.name))
			continue;
		// Has to come after parse_global and before the command's first next_option.
		restart_options();
		int code = command.run(Args{argc - first, argv + first});
		// Every command that returns ends here, so the handler is destroyed and the output checked
		// on success and failure alike.
		finish(code);
	}
	usage_error("unknown command ", argv[first]);
}
