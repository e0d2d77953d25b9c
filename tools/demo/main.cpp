// SPDX-License-Identifier: MIT
#include "demo.h"

#include <utils/inetd.h>
#include <utils/time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A function-local static is built on first use. Sections register from static initialisers in
// other files, which may run before this file's own globals exist.
std::vector<DemoSection> &sections()
{
	static std::vector<DemoSection> all;
	return all;
}

std::vector<DemoRole> &roles()
{
	static std::vector<DemoRole> all;
	return all;
}

uint64_t start_us;
// Prefix of each log line: the running section's name, or the role's name in a helper process.
const char *current_section = "demo";
std::string self_path;
std::string output_dir;

void usage(FILE *out)
{
	std::fprintf(out,
		     "usage: demo [--list] [--only NAME]... [--out DIR]\n"
		     "       demo --role NAME [ARGS...]\n"
		     "Runs the runtime's showcase: each section registers timers and sockets\n"
		     "on the event loop and prints every event with its time.\n"
		     "  --list        list the sections and exit\n"
		     "  --only NAME   run only the named section (repeatable)\n"
		     "  --out DIR     where sections write plots and logs (default ./demo-out)\n"
		     "  --role NAME   run one helper process of a section (used internally)\n");
}

} // namespace

void demo_register_section(const DemoSection &section)
{
	sections().push_back(section);
}

void demo_register_role(const DemoRole &role)
{
	roles().push_back(role);
}

void demo_loop_start()
{
	static std::once_flag once;
	// Each section may call this; the first call starts the loop and later ones do nothing. The
	// thread is detached because inet_start_loop never returns, so a join would hang.
	std::call_once(once, [] {
		if (inet_init() != 0)
			std::printf("demo: the loop runs without its wake-up socket\n");
		std::thread(inet_start_loop).detach();
	});
}

void demo_log(const char *fmt, ...)
{
	// Longer messages are cut to 511 characters.
	char text[512];
	va_list ap;
	va_start(ap, fmt);
	std::vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	// Microseconds to milliseconds: 12345 us after the start prints as +12.345, padded to 11
	// columns.
	double ms = static_cast<double>(torv_get_us() - start_us) / 1000.0;
	std::printf("[%+11.3f ms] %s: %s\n", ms, current_section, text);
	// Flushed line by line so that output of the demo and its helper processes appears in order
	// even through a pipe.
	std::fflush(stdout);
}

const char *demo_self_path()
{
	return self_path.c_str();
}

const char *demo_output_dir()
{
	// The result is ignored because the directory usually exists already. Only the last path
	// component is created, so a missing parent shows up when the caller opens its file.
	mkdir(output_dir.c_str(), 0755);
	return output_dir.c_str();
}

int main(int argc, char **argv)
{
	// Roles (child processes) print times on their parent's scale: the
	// monotonic clock is the same for every process.
	const char *inherited = std::getenv("DEMO_START_US");
	start_us = inherited ? std::strtoull(inherited, nullptr, 10) : torv_get_us();
	setenv("DEMO_START_US", std::to_string(start_us).c_str(), 1);
	char buf[PATH_MAX];
	// readlink adds no terminator, so the string is built from the returned length. The link gives
	// an absolute path; argv[0] is only the fallback.
	ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
	self_path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : argv[0];
	output_dir = "demo-out";

	std::vector<std::string> only;
	// Arguments take effect from left to right, and --list and --role act at once, so an --out
	// placed after them is not seen here.
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		if (arg == "--help" || arg == "-h") {
			usage(stdout);
			return 0;
		} else if (arg == "--list") {
			// Registration follows the order in which the files' static initialisers ran, which
			// the language leaves open between files, so sections are sorted before use.
			std::sort(sections().begin(), sections().end(),
				  [](auto &a, auto &b) { return a.order < b.order; });
			for (auto &s : sections())
				std::printf("%-12s %s\n", s.name, s.title);
			return 0;
		} else if (arg == "--role" && i + 1 < argc) {
			for (auto &r : roles())
				if (std::strcmp(r.name, argv[i + 1]) == 0) {
					current_section = r.name;
					// The role sees its own name as argv[0]: "demo --role bus_peer camera 3001"
					// has argc 5 and i 1, so the role gets argc 3 with "camera" and "3001" as its
					// arguments.
					return r.main(argc - i - 1, argv + i + 1);
				}
			std::fprintf(stderr, "demo: unknown role '%s'\n", argv[i + 1]);
			return 2;
		} else if (arg == "--only" && i + 1 < argc) {
			only.push_back(argv[++i]);
		} else if (arg == "--out" && i + 1 < argc) {
			output_dir = argv[++i];
		} else {
			// An option that lacks its value also ends here, since the branches above require a
			// following argument.
			std::fprintf(stderr, "demo: unknown argument '%s'\n", argv[i]);
			usage(stderr);
			return 2;
		}
	}
	// All names are checked before the first section runs, so a misspelt one stops the demo with
	// status 2.
	for (auto &name : only)
		if (std::none_of(sections().begin(), sections().end(),
				 [&](auto &s) { return name == s.name; })) {
			std::fprintf(stderr, "demo: no section '%s' (see --list)\n", name.c_str());
			return 2;
		}

	std::sort(sections().begin(), sections().end(),
		  [](auto &a, auto &b) { return a.order < b.order; });
	int failed = 0;
	for (auto &s : sections()) {
		// With no --only every section runs. Otherwise the list only selects: order still comes
		// from the sort, and a name given twice runs once.
		if (!only.empty() && std::find(only.begin(), only.end(), s.name) == only.end())
			continue;
		current_section = s.name;
		std::printf("\n--- %s: %s\n", s.name, s.title);
		int rc = s.run();
		if (rc != 0) {
			demo_log("section failed (%d)", rc);
			failed++;
		}
	}
	current_section = "demo";
	std::printf("\n");
	demo_log("%s", failed ? "some sections failed" : "all sections done");
	// The loop never returns; the process ends with its registrations in place.
	std::fflush(stdout);
	// A normal exit would destroy the static objects while the detached loop thread may still use
	// them. _exit skips that, and also skips the stdio flush, hence the explicit one before it.
	_exit(failed ? 1 : 0);
}
