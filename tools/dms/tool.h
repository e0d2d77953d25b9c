// SPDX-License-Identifier: MIT
// The dms tool's parts: the command line (main.cpp, options.cpp), the
// session of one handler on the event loop (session.cpp) and one file per
// command (send.cpp, listen.cpp, neighbours.cpp, logd.cpp).
#pragma once

#include <dms/dms.h>
#include <utils/inetd.h>

#include <cstdint>
#include <getopt.h>

namespace dms_tool {

constexpr int kExitFailure = 1, kExitUsage = 2;

// ---- the command line ----

// "dms: " and the message on stderr, a pointer to --help, exit 2.
[[noreturn]] void usage_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The usage text or the version on stdout, then exit (1 when it could not
// be written).
[[noreturn]] void print_usage();
[[noreturn]] void print_version();

// getopt_long over argv with the tool's messages: a missing value, a value
// given to an option that takes none and an unknown option are usage
// errors. Set optind to 0 before the first call of a scan.
int next_option(int argc, char **argv, const char *short_options, const option *table);

// Options of the commands; each command takes some of them.
enum Option : unsigned {
	kAs = 1u << 0,
	kTo = 1u << 1,
	kWait = 1u << 2,
	kCount = 1u << 3,
	kTimeout = 1u << 4,
};

struct Options {
	uint32_t as = 0;
	uint32_t to = 0;
	bool have_to = false;
	uint32_t wait_ms = 0;
	uint32_t count = 0; // 0: no limit
	uint32_t timeout_ms = 0;
	// The arguments after the options.
	int argc = 0;
	char **argv = nullptr;
};

// Parses the options of a command (argv[0] is the command) against allowed,
// a set of Option bits; --as is required where it is allowed. Usage errors
// exit.
Options parse_options(int argc, char **argv, unsigned allowed);
// A message identifier from 1 to DMS_MID_MAX, else a usage error.
uint32_t parse_mid(const char *text);

// ---- the session: one handler on the loop ----

extern dms_handler *handler;

// The bus between processes of this host over NETLINK_USERSOCK, for hosts
// without the bus's kernel side; before open_handler.
void use_usersock();
// Opens the handler as module id on the loop, with SIGINT and SIGTERM
// ending the session; exits 1 when the bus cannot be reached.
void open_handler(uint32_t id);
// Runs fn once after ms milliseconds.
void after_ms(uint32_t ms, inet_timer_fn fn);
// Ends after o.count messages (count_one) or o.timeout_ms milliseconds,
// when they are set.
void limit_run(const Options &o);
void count_one();
// Standard output must be writable before a session that prints to it
// starts, so that a closed one fails at once.
void require_output();
// After each line on stdout: a reader that left ends the session.
void output_written();
// Closes the handler (its neighbours forget it) and exits with code, made
// a failure by output that did not arrive.
[[noreturn]] void finish(int code);
// The header of the message being dispatched (for its sender's module id).
dms_msg_hdr current_header();
// The local time of day, "HH:MM:SS.mmm", in buf.
const char *clock_text(char (&buf)[32]);

// ---- the commands: each returns only when the session's loop does ----

int cmd_send(int argc, char **argv);
int cmd_listen(int argc, char **argv);
int cmd_neighbours(int argc, char **argv);
int cmd_logd(int argc, char **argv);

} // namespace dms_tool
