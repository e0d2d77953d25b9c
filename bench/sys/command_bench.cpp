// SPDX-License-Identifier: MIT
// torv_system against posix_spawn of the same "/bin/sh -c" command, at
// open-file limits of 1024, 20000 and 1048576, in one run: with close_range,
// as on kernels before it (close_range refused: the child lists
// /proc/self/fd), and, for reference, the loop up to the limit that is left
// when /proc is missing too. Usage: bench_sys_command [RUNS]
#include <utils/command.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "close_range_seam.h"

extern char **environ;

namespace {

const char kCommand[] = ":";

int spawn_shell()
{
	pid_t pid;
	char sh[] = "sh", c[] = "-c", command[sizeof(kCommand)];
	snprintf(command, sizeof(command), "%s", kCommand);
	char *argv[] = {sh, c, command, nullptr};
	if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
		return -1;
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
	}
	return 0;
}

int run_ours()
{
	return torv_system(kCommand);
}

double seconds_of(int (*call)())
{
	auto start = std::chrono::steady_clock::now();
	if (call() != 0) {
		fprintf(stderr, "bench_sys_command: a call failed\n");
		exit(1);
	}
	std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
	return spent.count();
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

// The limit in force after trying to set it: without the privilege to
// raise the hard limit, the highest one allowed.
rlim_t set_nofile(rlim_t limit)
{
	struct rlimit now;
	getrlimit(RLIMIT_NOFILE, &now);
	struct rlimit wanted = {limit, std::max(limit, now.rlim_max)};
	if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
		wanted = {std::min(limit, now.rlim_max), now.rlim_max};
		if (setrlimit(RLIMIT_NOFILE, &wanted) != 0)
			return 0;
	}
	return wanted.rlim_cur;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && argv[1][0] == '-') {
		printf("usage: %s [RUNS]\n"
		       "Times torv_system and posix_spawn of \"/bin/sh -c :\" (RUNS calls each,\n"
		       "alternating, medians) at open-file limits 1024, 20000 and 1048576, also\n"
		       "with close_range made unavailable. Raising the\n"
		       "hard limit needs CAP_SYS_RESOURCE; without it the highest allowed is used.\n",
		       argv[0]);
		return argv[1][1] == 'h' || argv[1][1] == '-' ? 0 : 2;
	}
	int runs = argc > 1 ? atoi(argv[1]) : 400;
	if (runs <= 0) {
		fprintf(stderr, "bench_sys_command: RUNS must be a positive number\n");
		return 2;
	}
	// A daemon's usual handful of open descriptors for the child to close.
	for (int i = 0; i < 32; ++i)
		open("/dev/null", O_RDONLY);

	constexpr int kLimits = 3;
	const rlim_t wanted[kLimits] = {1024, 20000, 1048576};
	const rlim_t goal_limit = 20000; // the board's kernel has no close_range
	rlim_t used[kLimits] = {};
	double ours[kLimits] = {}, listing[kLimits] = {}, peer[kLimits] = {}, loop[kLimits] = {};
	for (int i = 0; i < kLimits; ++i) {
		used[i] = set_nofile(wanted[i]);
		if (used[i] == 0) {
			perror("bench_sys_command: setrlimit");
			continue;
		}
		std::vector<double> o, n, p, l;
		for (int run = 0; run < runs; ++run) {
			o.push_back(seconds_of(run_ours));
			no_close_range = true;
			n.push_back(seconds_of(run_ours));
			no_close_range = false;
			p.push_back(seconds_of(spawn_shell));
		}
		no_close_range = no_proc = true;
		for (int run = 0; run < (used[i] > 100000 ? 3 : runs / 4 + 1); ++run)
			l.push_back(seconds_of(run_ours));
		no_close_range = no_proc = false;
		ours[i] = median(o), listing[i] = median(n), peer[i] = median(p),
		loop[i] = median(l);
	}

	printf("\n%-14s %15s %15s %8s | %18s %8s %8s | %12s\n", "RLIMIT_NOFILE", "posix_spawn us",
	       "torv_system us", "ratio", "no close_range us", "ratio", "goal", "no /proc us");
	for (int i = 0; i < kLimits; ++i) {
		if (!used[i])
			continue;
		char limit[64];
		snprintf(limit, sizeof(limit), "%lu%s", static_cast<unsigned long>(used[i]),
			 used[i] == wanted[i] ? "" : "*");
		printf("%-14s %15.1f %15.1f %7.2fx | %18.1f %7.2fx %8s | %12.1f\n", limit, peer[i],
		       ours[i], peer[i] / ours[i], listing[i], peer[i] / listing[i],
		       wanted[i] == goal_limit ? ">= 0.90x" : "", loop[i]);
	}
	printf("medians of %d alternating calls; ratio = posix_spawn / torv_system (above 1: ours\n"
	       "is faster); no close_range: the child lists /proc/self/fd; no /proc: it closes\n"
	       "every descriptor up to the limit\n",
	       runs);
	for (int i = 0; i < kLimits; ++i)
		if (used[i] && used[i] != wanted[i])
			printf("* %lu could not be set here (hard limit, no CAP_SYS_RESOURCE)\n",
			       static_cast<unsigned long>(wanted[i]));
	return 0;
}
