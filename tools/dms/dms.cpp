// SPDX-License-Identifier: MIT
// dms: a command-line client of the bus for people who develop and debug
// daemons: send a message, listen for identifiers, show the neighbour table
// and collect log records as the log collector (module 5000) would.
#include <cli.h>
#include <dms/dms.h>
#include <dms/msgbox.h>
#include <usersock_transport.h>
#include <utils/inetd.h>

#include "payload.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <initializer_list>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs one bus command per process: the arguments are parsed and checked in full, then a single
// handler is opened and the event loop drives the rest through callbacks. Sockets, timers and
// signals all arrive on that loop, so the shared handler, message limit and send parameters need
// no locking. Once the handler is open, the callbacks and the error paths leave through finish or
// finish_with, which close it before the process ends. Usage errors exit directly and therefore
// have to be found before open_handler.
const char kUsage[] =
	"usage: dms [--transport netlink|usersock] COMMAND [OPTIONS] ARGS\n"
	"       dms --help | --version\n"
	"\n"
	"Commands:\n"
	"  send --as ID [--to MODULE] [--wait MS] MID PAYLOAD\n"
	"      open a handler as module ID, learn the neighbours for MS milliseconds\n"
	"      (default 200), then send MID to every module that listens for it\n"
	"      (or, with --to, to MODULE alone)\n"
	"  listen --as ID [--count N] [--timeout MS] MID...\n"
	"      attach the identifiers and print each message: time, source port,\n"
	"      identifier, length and payload (text, or hex when not printable)\n"
	"  neighbours --as ID [--wait MS]\n"
	"      open a handler, probe, wait MS milliseconds (default 500) and print\n"
	"      the neighbour table: module id and its identifiers. Modules without\n"
	"      identifiers between 33 and 20480 answer no probe.\n"
	"  logd [--count N] [--timeout MS]\n"
	"      run as the log collector, module 5000, and print every log record:\n"
	"      level, time, module, function, line and text\n"
	"\n"
	"PAYLOAD is text as written, hex:00ff... for bytes, or @FILE for a file's\n"
	"contents (at most 8192 bytes); put -- before a PAYLOAD that starts with '-'.\n"
	"Options take their value as --opt VALUE or --opt=VALUE; numbers are decimal.\n"
	"listen and logd run until N messages have arrived or MS milliseconds have\n"
	"passed (default: until interrupted).\n"
	"--transport netlink (the default) uses the bus protocol 30; usersock runs\n"
	"the bus between processes of this host over NETLINK_USERSOCK, for hosts\n"
	"without the bus's kernel side.\n"
	"\n"
	"Exit status: 0 done, 1 bus or file failure, 2 usage error. On SIGINT or\n"
	"SIGTERM dms closes its handler, so its neighbours forget it, and exits\n"
	"with 130 or 143; when its output has lost its reader (dms listen | head -1),\n"
	"with 141.\n";

constexpr int kExitFailure = 1, kExitUsage = 2;

// The format must hold exactly one %s for the second argument; callers with a fixed message pass
// "%s" as the format.
[[noreturn]] void usage_error(const char *fmt, const char *what)
{
	std::fprintf(stderr, "dms: ");
	std::fprintf(stderr, fmt, what);
	std::fprintf(stderr, "\nTry 'dms --help'.\n");
	std::exit(kExitUsage);
}

// A decimal number from 0 to 4294967295.
uint32_t parse_number(const char *text, const char *what)
{
	long long v;
	// The joined message is a temporary that lives until the end of the full expression, and
	// usage_error does not return, so its c_str() stays valid while printed.
	if (!cli_decimal(text, 0, 0xFFFFFFFFll, &v))
		usage_error("invalid %s", (std::string(what) + " '" + text + "'").c_str());
	return uint32_t(v);
}

uint32_t parse_mid(const char *text)
{
	uint32_t mid = parse_number(text, "message identifier");
	if (mid == 0 || mid > DMS_MID_MAX)
		usage_error("message identifier %s is outside 1 to 65535", text);
	return mid;
}

[[noreturn]] void file_failure(const char *path, int error)
{
	std::fprintf(stderr, "dms: cannot read %s: %s\n", path, std::strerror(error));
	std::exit(kExitFailure);
}

// Reads at most one byte more than a payload may hold, so that an endless
// file (/dev/zero) or a huge one is refused without being read whole.
std::vector<unsigned char> read_payload_file(const char *path)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		file_failure(path, errno);
	std::vector<unsigned char> bytes(DMS_MAX_PAYLOAD + 1);
	size_t have = 0;
	// A read may deliver less than asked for, from a pipe for instance, so reading goes on until
	// end of file or until the buffer, one byte over the limit, is full.
	while (have < bytes.size()) {
		ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
		// A signal that interrupts the read before any data came is no failure; the same read is
		// tried again.
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			file_failure(path, errno);
		if (n == 0)
			break;
		have += size_t(n);
	}
	close(fd);
	bytes.resize(have);
	return bytes;
}

// The prefixes "hex:" and "@" take precedence over plain text, so text that itself begins with one
// of them has to be given in hex or in a file. Plain text is sent without its terminating zero:
// "preset 3" becomes 8 bytes.
std::vector<unsigned char> parse_payload(const char *text)
{
	std::vector<unsigned char> bytes;
	if (!std::strncmp(text, "hex:", 4)) {
		const char *hex = text + 4;
		switch (dms_tool::decode_hex(hex, &bytes)) {
		case dms_tool::HexResult::odd_length:
			// No break is needed after the two error cases, since usage_error does not return.
			usage_error("hex payload '%s' has an odd number of digits", hex);
		case dms_tool::HexResult::not_hex:
			usage_error("hex payload '%s' has a non-hex digit", hex);
		case dms_tool::HexResult::ok:
			break;
		}
	} else if (text[0] == '@') {
		bytes = read_payload_file(text + 1);
	} else {
		bytes.assign(text, text + std::strlen(text));
	}
	// One check covers all three forms; a file that is too long arrives here with one byte more
	// than the limit.
	if (bytes.size() > DMS_MAX_PAYLOAD)
		usage_error("payload is longer than %s bytes",
			    std::to_string(DMS_MAX_PAYLOAD).c_str());
	return bytes;
}

std::string clock_text()
{
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	struct tm tm;
	localtime_r(&ts.tv_sec, &tm);
	char buf[32];
	// Whole milliseconds, cut and not rounded: 45678901 ns prints as .045.
	std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec,
		      ts.tv_nsec / 1000000);
	return buf;
}

// ---- the session: one handler on the loop ----

dms_handler *handler;
long remaining = -1; // messages until exit; -1: no limit

// Closes the handler, which announces the departure to the other handlers,
// and exits. Output that did not arrive turns a success into a failure: a
// reader that went away (EPIPE: SIGPIPE is ignored so that the handler still
// gets closed) ends the tool silently with the status that signal gives,
// another write error is reported.
[[noreturn]] void finish_with(int code, int output_error)
{
	// SIGPIPE is 13, which gives 141. Only a success is replaced: a run already ending with 130
	// keeps that status, and the error is reported by the other branch.
	if (output_error == EPIPE && code == 0) {
		code = 128 + SIGPIPE;
	} else if (output_error) {
		std::fprintf(stderr, "dms: write error: %s\n", std::strerror(output_error));
		if (code == 0)
			code = kExitFailure;
	}
	// Needs an open handler, which holds because open_handler leaves by std::exit when creation
	// fails. _exit then flushes no stdio buffers and runs no destructors, so output must have been
	// dealt with before this point.
	dms_destroy_handler(handler);
	_exit(code);
}

[[noreturn]] void finish(int code)
{
	finish_with(code, cli_output_error(stdout));
}

// After each line of a session: standard output still takes them.
void output_written()
{
	if (int error = cli_output_error(stdout))
		finish_with(0, error);
}

// Call it after the message has been printed, as reaching zero ends the process. With --count 3
// the third call exits; with -1 the first test fails and nothing is counted.
void count_one()
{
	if (remaining > 0 && --remaining == 0)
		finish(0);
}

int on_readable(int)
{
	// Takes messages until dms_receive returns nonzero. A message callback may end the process
	// from inside this loop, when the count is reached or the output fails.
	while (dms_receive(handler) == 0) {
	}
	return 0;
}

// Running out of time is a normal end: the status is 0 even if fewer messages than --count asked
// for have arrived.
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
	// SIGINT (2) gives 130 and SIGTERM (15) gives 143. The descriptor is non-blocking, so a wakeup
	// with nothing to read returns to the loop.
	if (read(fd, &info, sizeof(info)) == ssize_t(sizeof(info)))
		finish(128 + int(info.ssi_signo));
	return 0;
}

// Set by main while it scans the options; open_handler reads it to leave out the transport hint
// when usersock is already in use.
bool usersock_chosen = false;

void open_handler(uint32_t id)
{
	sigset_t stopping;
	sigemptyset(&stopping);
	sigaddset(&stopping, SIGINT);
	sigaddset(&stopping, SIGTERM);
	// Blocked before the handler exists, so a Ctrl-C during the setup stays pending and is read
	// from the signalfd once the loop runs, instead of killing the process with the handler open.
	sigprocmask(SIG_BLOCK, &stopping, nullptr);
	std::signal(SIGPIPE, SIG_IGN);
	handler = dms_create_handler(id);
	if (!handler) {
		std::fprintf(stderr, "dms: cannot open a bus handler as module %u\n", id);
		if (!usersock_chosen && !dms_native_protocol_available())
			std::fprintf(
				stderr,
				"dms: this kernel lacks the bus's kernel side (protocol %d); "
				"--transport usersock runs the bus between processes of this host\n",
				NETLINK_DMS);
		// There is no handler to close yet, so this exits directly; the failures further down go
		// through finish.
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

// Call it only after open_handler, because a failure here closes the handler through finish.
void after_ms(uint32_t ms, inet_timer_fn fn)
{
	if (inet_add_high_precision_timer(fn, nullptr, ms, INET_TIMER_ONCE) < 0) {
		std::fprintf(stderr, "dms: cannot add a timer\n");
		finish(kExitFailure);
	}
}

// The header of the message being dispatched, for the sender's module id.
dms_msg_hdr current_header()
{
	dms_msg_hdr hdr;
	// Copied out bytewise, so the position of the message in the receive buffer need not be
	// aligned for the header type.
	std::memcpy(&hdr, DMS_RX_MSG(handler), sizeof(hdr));
	return hdr;
}

// ---- commands ----

// Option codes of getopt_long; a command accepts a subset of them.
enum OptionCode : int {
	// The same code serves -h and --help. The long-only options start at 1000, above any character
	// code, so they cannot collide with a short option or with the ':' and '?' that getopt_long
	// returns for errors.
	kHelp = 'h',
	kVersion = 1000,
	kTransport,
	kAs,
	kTo,
	kWait,
	kCount,
	kTimeout,
};

const option kMainOptions[] = {
	{"help", no_argument, nullptr, kHelp},
	{"version", no_argument, nullptr, kVersion},
	{"transport", required_argument, nullptr, kTransport},
	{nullptr, 0, nullptr, 0},
};

// One table for all commands: an option that belongs to another command is still recognised, and
// parse_options can say that it does not apply instead of calling it unknown.
const option kCommandOptions[] = {
	{"help", no_argument, nullptr, kHelp},
	{"as", required_argument, nullptr, kAs},
	{"to", required_argument, nullptr, kTo},
	{"wait", required_argument, nullptr, kWait},
	{"count", required_argument, nullptr, kCount},
	{"timeout", required_argument, nullptr, kTimeout},
	{nullptr, 0, nullptr, 0},
};

// Runs getopt_long over argv (argv[0] is the program or the command) and
// hands each option to on_option; a missing value, a value given to an
// option that takes none and an unknown option are usage errors.
template <typename OnOption>
void each_option(int argc, char **argv, const char *short_options, const option *table,
		 OnOption on_option)
{
	optind = 0; // a fresh scan (glibc), also for the second argument list
	// Silences getopt's own messages, as the errors are reported below in the tool's format.
	opterr = 0;
	int code;
	while ((code = getopt_long(argc, argv, short_options, table, nullptr)) != -1) {
		// For an error on a recognised long option glibc leaves the option's code in optopt, and 0
		// for an unknown name. That separates "--help=1", a value too many, from a misspelled
		// option. A missing value comes back as ':' because the short option string starts with a
		// colon, after the '+' if there is one.
		const char *known = cli_option_name(table, optopt);
		if (code == ':')
			usage_error("option --%s needs a value", known);
		if (code == '?' && known && optopt)
			usage_error("option --%s takes no value", known);
		if (code == '?')
			usage_error("unknown option %s", argv[optind - 1]);
		on_option(code, optarg);
	}
}

// For output printed before a handler exists, so a plain exit is enough; output that cannot be
// written turns the status into 1.
[[noreturn]] void exit_after_output()
{
	std::exit(cli_output_flushed("dms", stdout, stderr) ? 0 : kExitFailure);
}

[[noreturn]] void print_usage()
{
	std::fputs(kUsage, stdout);
	exit_after_output();
}

[[noreturn]] void print_version()
{
	std::printf("dms %s\n", TORV_VERSION);
	exit_after_output();
}

// Module ids carry a separate flag because 0 is a number the parser accepts. The times have none:
// 0 means not given, so "--wait 0" selects the command's default and "--timeout 0" sets no limit.
// The args point into argv and are not copies.
struct Options {
	uint32_t as = 0;
	bool have_as = false;
	uint32_t to = 0;
	bool have_to = false;
	uint32_t wait_ms = 0;
	long count = -1;
	uint32_t timeout_ms = 0;
	std::vector<const char *> args;
};

// argv[0] is the command; allowed lists the option codes it takes.
Options parse_options(int argc, char **argv, std::initializer_list<OptionCode> allowed)
{
	Options o;
	// Without a leading '+', getopt_long moves operands behind the options, so "send 210 hello
	// --as 7" works too. After the scan, optind marks the first operand.
	each_option(argc, argv, ":h", kCommandOptions, [&](int code, const char *value) {
		if (code == kHelp)
			print_usage();
		if (std::find(allowed.begin(), allowed.end(), code) == allowed.end())
			usage_error("option --%s does not apply here",
				    cli_option_name(kCommandOptions, code));
		switch (code) {
		case kAs:
			o.as = parse_number(value, "module id");
			o.have_as = true;
			break;
		case kTo:
			o.to = parse_number(value, "module id");
			o.have_to = true;
			break;
		case kWait:
			o.wait_ms = parse_number(value, "wait");
			break;
		case kCount:
			o.count = long(parse_number(value, "count"));
			break;
		case kTimeout:
			o.timeout_ms = parse_number(value, "timeout");
			break;
		}
	});
	for (int i = optind; i < argc; i++)
		o.args.push_back(argv[i]);
	// Whoever accepts --as also requires it; logd does not list it, since its module id is fixed.
	if (std::find(allowed.begin(), allowed.end(), kAs) != allowed.end() && !o.have_as)
		usage_error("%s", "--as ID is required");
	return o;
}

void limit_run(const Options &o)
{
	// A count of 0 is treated like none at all. If both a count and a timeout are set, whichever
	// is reached first ends the run.
	remaining = o.count > 0 ? o.count : -1;
	if (o.timeout_ms)
		after_ms(o.timeout_ms, on_timeout);
}

bool listens(const dms_neighbor *n, uint32_t mid)
{
	for (uint32_t i = 0; i < n->mid_count; i++)
		if (n->mids[i] == mid)
			return true;
	return false;
}

// The timer passes do_send a null pointer, so its input travels through these three globals;
// cmd_send fills them before it adds the timer.
uint32_t send_mid;
std::vector<unsigned char> send_payload;
Options send_options;

void do_send(void *)
{
	int listeners = 0;
	// The list is circular with its head inside the handler: the walk ends on returning to the
	// head, and an empty table ends it at once. The number is only for the printed line and does
	// not steer the sending.
	for (list_head *p = handler->neighbors.next; p != &handler->neighbors; p = p->next)
		listeners += listens(list_entry(p, dms_neighbor, link), send_mid);
	int rc;
	auto len = uint32_t(send_payload.size());
	if (send_options.have_to) {
		rc = dms_sendto(handler, dms_get_sockfd(handler), send_mid, send_payload.data(),
				len, send_options.to);
		std::printf("sent mid %u (%u bytes) to module %u: %d\n", send_mid, len,
			    send_options.to, rc);
	} else {
		rc = dms_send(handler, send_mid, send_payload.data(), len);
		std::printf("sent mid %u (%u bytes) to %d listening module(s): %d\n", send_mid, len,
			    listeners, rc);
	}
	// The status follows the send call's result alone; having counted no listeners is not treated
	// as a failure here.
	finish(rc == 0 ? 0 : kExitFailure);
}

int cmd_send(int argc, char **argv)
{
	send_options = parse_options(argc, argv, {kAs, kTo, kWait});
	if (send_options.args.size() != 2)
		usage_error("%s", "send needs MID and PAYLOAD");
	send_mid = parse_mid(send_options.args[0]);
	send_payload = parse_payload(send_options.args[1]);
	open_handler(send_options.as);
	// The delay gives neighbours time to answer before do_send looks at the table. do_send ends
	// the process, so the loop is normally not left by returning.
	after_ms(send_options.wait_ms ? send_options.wait_ms : 200, do_send);
	inet_start_loop();
	return 0;
}

int on_message(dms_handler *, void *payload, uint32_t len, uint32_t src)
{
	// One callback serves all attached identifiers, so the header has to tell which of them this
	// message carries.
	dms_msg_hdr hdr = current_header();
	std::printf("%s src %u mid %u len %u %s\n", clock_text().c_str(), src, unsigned(hdr.mid),
		    len,
		    dms_tool::payload_text(static_cast<unsigned char *>(payload), len).c_str());
	output_written();
	count_one();
	return 0;
}

int cmd_listen(int argc, char **argv)
{
	Options o = parse_options(argc, argv, {kAs, kCount, kTimeout});
	if (o.args.empty())
		usage_error("%s", "listen needs at least one MID");
	// All identifiers are checked before the handler is opened, so a mistake in the last one still
	// exits without having touched the bus.
	std::vector<uint32_t> mids;
	for (const char *a : o.args) {
		uint32_t mid = parse_mid(a);
		if (mid <= DMS_MID_RESERVED_MAX)
			usage_error("identifier %s is reserved for the bus itself", a);
		mids.push_back(mid);
	}
	open_handler(o.as);
	for (uint32_t mid : mids)
		if (dms_attach_event(handler, mid, on_message) < 0)
			finish(kExitFailure);
	// Printed once all identifiers are attached and followed by the output check, so a script may
	// wait for this line before it sends.
	std::printf("listening as module %u\n", o.as);
	output_written();
	limit_run(o);
	inet_start_loop();
	return 0;
}

void print_neighbours(void *)
{
	if (handler->neighbor_count == 0)
		std::printf("no neighbours\n");
	for (list_head *p = handler->neighbors.next; p != &handler->neighbors; p = p->next) {
		auto *n = list_entry(p, dms_neighbor, link);
		// A neighbour without identifiers still gets its line, which then ends after the colon.
		std::printf("module %u:", n->id);
		for (uint32_t i = 0; i < n->mid_count; i++)
			std::printf(" %u", n->mids[i]);
		std::printf("\n");
	}
	finish(0);
}

int cmd_neighbours(int argc, char **argv)
{
	Options o = parse_options(argc, argv, {kAs, kWait});
	if (!o.args.empty())
		usage_error("unexpected argument '%s'", o.args[0]);
	open_handler(o.as); // its creation probes
	after_ms(o.wait_ms ? o.wait_ms : 500, print_neighbours);
	inet_start_loop();
	return 0;
}

int on_log(dms_handler *, void *payload, uint32_t len, uint32_t)
{
	dms_msg_hdr hdr = current_header();
	msg_log_record r;
	// Checked before the copy, which would otherwise read past a shorter payload. A record of
	// another size is reported but does not count towards --count.
	if (len != sizeof(r)) {
		std::printf("%s module %u: log record of %u bytes, not %zu\n", clock_text().c_str(),
			    hdr.src_id, len, sizeof(r));
		return 0;
	}
	std::memcpy(&r, payload, sizeof(r));
	// The two strings come from another process, so their last bytes are forced to zero to keep %s
	// inside the arrays; a string that fills its array loses its last character.
	r.func[sizeof(r.func) - 1] = 0;
	r.text[sizeof(r.text) - 1] = 0;
	// The time shown is the one stored in the record, unlike the arrival time that listen prints.
	time_t t = time_t(r.timestamp);
	struct tm tm;
	localtime_r(&t, &tm);
	char when[32];
	std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &tm);
	std::printf("level %d %s module %u %s():%d %s\n", r.level, when, hdr.src_id, r.func, r.line,
		    r.text);
	output_written();
	count_one();
	return 0;
}

int cmd_logd(int argc, char **argv)
{
	Options o = parse_options(argc, argv, {kCount, kTimeout});
	if (!o.args.empty())
		usage_error("unexpected argument '%s'", o.args[0]);
	open_handler(DMS_LOG_MODULE_ID);
	if (dms_attach_event(handler, DMS_MID_LOG, on_log) < 0)
		finish(kExitFailure);
	std::printf("collecting log records as module %u\n", DMS_LOG_MODULE_ID);
	output_written();
	limit_run(o);
	inet_start_loop();
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	cli_hold_standard_fds();
	// The '+' stops the scan at the first word that is no option, the command, so everything after
	// it is left for the command's own parser.
	each_option(argc, argv, "+:h", kMainOptions, [](int code, const char *value) {
		if (code == kHelp)
			print_usage();
		if (code == kVersion)
			print_version();
		// The transport is the only code left here and requires an argument, so value is not null.
		if (!std::strcmp(value, "usersock"))
			usersock_chosen = true;
		else if (std::strcmp(value, "netlink"))
			usage_error("unknown transport '%s' (netlink or usersock)", value);
	});
	if (optind >= argc)
		usage_error("%s", "no command given");
	// Has to come before the commands, since each of them opens its handler on whichever transport
	// is installed by then.
	if (usersock_chosen)
		dms_usersock_transport_install();
	std::string cmd = argv[optind];
	// Taken before the command's own scan resets optind. The command name fills the place of the
	// program name: for "dms send --as 7 210 hi" optind is 1, rest is 5 and args[0] is "send".
	int rest = argc - optind;
	char **args = argv + optind;
	if (cmd == "send")
		return cmd_send(rest, args);
	if (cmd == "listen")
		return cmd_listen(rest, args);
	if (cmd == "neighbours" || cmd == "neighbors")
		return cmd_neighbours(rest, args);
	if (cmd == "logd")
		return cmd_logd(rest, args);
	if (cmd == "help")
		print_usage();
	usage_error("unknown command '%s'", cmd.c_str());
}
