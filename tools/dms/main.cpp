// SPDX-License-Identifier: MIT
// dms: a command-line client of the bus for people who develop and debug
// daemons: send a message, listen for identifiers, show the neighbour table
// and collect log records as the log collector (module 5000) would.
#include "tool.h"

#include <cli.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace dms_tool {

namespace {

const char kUsage[] =
	"usage: dms [--transport netlink|usersock] COMMAND [OPTIONS] ARGS\n"
	"       dms -h | --help | -V | --version\n"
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
	"passed (default: until interrupted). Messages and records go to standard\n"
	"output, one line each; what dms says about itself goes to standard error.\n"
	"--transport netlink (the default) uses the bus protocol 30; usersock runs\n"
	"the bus between processes of this host over NETLINK_USERSOCK, for hosts\n"
	"without the bus's kernel side.\n"
	"\n"
	"Exit status: 0 done, 1 bus or file failure, 2 usage error. On SIGINT or\n"
	"SIGTERM dms closes its handler, so its neighbours forget it, and exits\n"
	"with 130 or 143; when its output has lost its reader (dms listen | head -1),\n"
	"with 141.\n";

constexpr int kHelp = 'h', kVersion = 'V', kTransport = 1000;

const option kMainOptions[] = {
	{"help", no_argument, nullptr, kHelp},
	{"version", no_argument, nullptr, kVersion},
	{"transport", required_argument, nullptr, kTransport},
	{nullptr, 0, nullptr, 0},
};

[[noreturn]] void exit_after_output()
{
	std::exit(cli_output_flushed("dms", stdout, stderr) ? 0 : kExitFailure);
}

struct Command {
	const char *name;
	int (*run)(int argc, char **argv);
};

const Command kCommands[] = {
	{"send", cmd_send},
	{"listen", cmd_listen},
	{"neighbours", cmd_neighbours},
	{"neighbors", cmd_neighbours},
	{"logd", cmd_logd},
};

} // namespace

void usage_error(const char *fmt, ...)
{
	std::va_list args;
	va_start(args, fmt);
	std::fputs("dms: ", stderr);
	std::vfprintf(stderr, fmt, args);
	va_end(args);
	std::fputs("\nTry 'dms --help'.\n", stderr);
	std::exit(kExitUsage);
}

void print_usage()
{
	std::fputs(kUsage, stdout);
	exit_after_output();
}

void print_version()
{
	cli_print_version("dms", stdout);
	exit_after_output();
}

} // namespace dms_tool

int main(int argc, char **argv)
{
	using namespace dms_tool;
	cli_hold_standard_fds();
	optind = 0;
	int code;
	while ((code = next_option(argc, argv, "+:hV", kMainOptions)) != -1) {
		if (code == kHelp)
			print_usage();
		if (code == kVersion)
			print_version();
		if (!std::strcmp(optarg, "usersock"))
			use_usersock();
		else if (std::strcmp(optarg, "netlink"))
			usage_error("unknown transport '%s' (netlink or usersock)", optarg);
	}
	if (optind >= argc)
		usage_error("no command given");
	const char *name = argv[optind];
	for (const Command &c : kCommands)
		if (!std::strcmp(name, c.name))
			return c.run(argc - optind, argv + optind);
	if (!std::strcmp(name, "help"))
		print_usage();
	usage_error("unknown command '%s'", name);
}
