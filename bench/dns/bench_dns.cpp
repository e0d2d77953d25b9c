// SPDX-License-Identifier: MIT
// Lookups per second and CPU time per lookup of the resolver on the event
// loop against c-ares, both asking the same dnsmasq on 127.0.0.1:53 of a
// private network namespace. Cache misses (every call asks the server), one
// at a time and 16 in flight, also with random case on; cache hits of ours
// separately. Prints a ratio table with the goals at the end.
// count_syscalls.sh beside this file counts the system calls per lookup.
#include <utils/dns.h>
#include <utils/inetd.h>

#include "cares_local.h"
#include "dns_test_util.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace {

constexpr char kServer[] = "127.0.0.1";
constexpr int kInFlight = 16;
constexpr int kRounds = 5;
int lookups = 20000; // per case, over all rounds

struct Cost {
	double wall_s;
	double cpu_s; // of this whole process: every thread, the loop's too
	int count;
	double per_second() const { return count / wall_s; }
	double cpu_us() const { return cpu_s * 1e6 / count; }
};

double clock_s(clockid_t clock)
{
	timespec t;
	clock_gettime(clock, &t);
	return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

Cost cheaper(const Cost &a, const Cost &b)
{
	return a.count == 0 || b.cpu_us() < a.cpu_us() ? b : a;
}

template <typename Body> Cost measure(int count, Body body)
{
	double wall = clock_s(CLOCK_MONOTONIC), cpu = clock_s(CLOCK_PROCESS_CPUTIME_ID);
	body();
	return {clock_s(CLOCK_MONOTONIC) - wall, clock_s(CLOCK_PROCESS_CPUTIME_ID) - cpu, count};
}

// --- ours: lookups chained from the loop thread's callbacks

std::atomic<int> started{0}, finished{0}, failed{0};
int done_pipe[2]; // the last callback wakes the waiting bench thread

void finish_one()
{
	if (++finished == lookups)
		(void)!write(done_pipe[1], "", 1);
}

void ours_resolved(uint32_t, void *user);

void ours_next(void *user);

void ours_failed(void *user, int code)
{
	std::fprintf(stderr, "bench_dns: lookup failed with %d\n", code);
	failed++;
	ours_next(user);
	finish_one();
}

void ours_next(void *user)
{
	if (started.fetch_add(1) < lookups)
		dns_query_start("one.bench", ours_resolved, ours_failed, user);
}

// One address per answer: the next start of the same key asks again.
void ours_resolved(uint32_t, void *user)
{
	ours_next(user);
	finish_one();
}

void kick_off(void *arg)
{
	for (long i = 0; i < reinterpret_cast<long>(arg); i++)
		ours_next(reinterpret_cast<void *>(i + 1));
}

// Parsed once, as c-ares parses its server list once.
const uint32_t server_address = inet_addr(kServer);

int ours_provider(uint32_t *server1, uint32_t *, uint32_t *)
{
	*server1 = server_address;
	return 0;
}

Cost ours_misses(long in_flight)
{
	started = finished = failed = 0;
	return measure(lookups, [in_flight] {
		inet_add_high_precision_timer(kick_off, reinterpret_cast<void *>(in_flight), 1,
					      INET_TIMER_ONCE);
		char byte;
		(void)!read(done_pipe[0], &byte, 1);
	});
}

std::atomic<int> hits{0};
void count_hit(uint32_t, void *)
{
	hits++;
}

// A name with eight addresses: one lookup, then seven hits; only the hits
// are timed.
Cost ours_hits()
{
	Cost total = {0, 0, 0};
	hits = 0;
	for (int round = 0; round < lookups / 8; round++) {
		int before = hits.load();
		dns_query_start("eight.bench", count_hit, nullptr, nullptr);
		while (hits.load() == before)
			usleep(20);
		Cost c = measure(7, [] {
			for (int i = 0; i < 7; i++)
				dns_query_start("eight.bench", count_hit, nullptr, nullptr);
		});
		total.wall_s += c.wall_s;
		total.cpu_s += c.cpu_s;
		total.count += c.count;
	}
	return total;
}

// --- c-ares on a select loop of its own

ares_channel channel;
int cares_started, cares_finished, cares_failed;

void cares_done(void *, int status, int, hostent *host)
{
	cares_finished++;
	if (status != ARES_SUCCESS || !host || !host->h_addr_list[0])
		cares_failed++;
	if (cares_started < lookups) {
		cares_started++;
		ares_gethostbyname(channel, "one.bench", AF_INET, cares_done, nullptr);
	}
}

bool cares_init()
{
	return ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS &&
	       cares_local_channel(&channel, kServer);
}

Cost cares_misses(int in_flight)
{
	cares_started = cares_finished = cares_failed = 0;
	return measure(lookups, [in_flight] {
		for (int i = 0; i < in_flight; i++) {
			cares_started++;
			ares_gethostbyname(channel, "one.bench", AF_INET, cares_done, nullptr);
		}
		while (cares_finished < lookups)
			cares_wait_and_process(channel);
	});
}

void usage()
{
	std::printf("usage: bench_dns [--lookups N] [--only ours|c-ares [--in-flight K]]\n"
		    "Times A lookups against a dnsmasq started in a private network namespace:\n"
		    "the resolver on the event loop against c-ares, misses and cache hits.\n"
		    "--only runs the misses of one side alone and prints how many lookups it\n"
		    "made (K at a time), so that strace can count its system calls per lookup.\n");
}

// dnsmasq on kServer with the bench's names; ended by stop_server.
pid_t dnsmasq = -1;
char hosts[] = "/tmp/bench_dns_hosts_XXXXXX";

bool start_server()
{
	int fd = mkstemp(hosts);
	const char names[] = "10.3.0.1 one.bench\n10.4.0.1 eight.bench\n10.4.0.2 eight.bench\n"
			     "10.4.0.3 eight.bench\n10.4.0.4 eight.bench\n10.4.0.5 eight.bench\n"
			     "10.4.0.6 eight.bench\n10.4.0.7 eight.bench\n10.4.0.8 eight.bench\n";
	if (fd < 0 || write(fd, names, sizeof(names) - 1) != ssize_t(sizeof(names) - 1))
		return false;
	close(fd);
	dnsmasq = dnstest::spawn_dnsmasq(kServer, hosts, "bench");
	usleep(300000);
	return dnsmasq > 0;
}

void stop_server()
{
	kill(dnsmasq, SIGTERM);
	waitpid(dnsmasq, nullptr, 0);
	unlink(hosts);
}

bool report_failures()
{
	if (!failed.load() && !cares_failed)
		return false;
	std::fprintf(stderr, "bench_dns: %d of ours and %d of c-ares failed\n", failed.load(),
		     cares_failed);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	const char *only = nullptr;
	int only_in_flight = 1;
	for (int i = 1; i < argc; i++) {
		if (!std::strcmp(argv[i], "--lookups") && i + 1 < argc) {
			lookups = std::atoi(argv[++i]);
		} else if (!std::strcmp(argv[i], "--only") && i + 1 < argc &&
			   (!std::strcmp(argv[i + 1], "ours") ||
			    !std::strcmp(argv[i + 1], "c-ares"))) {
			only = argv[++i];
		} else if (!std::strcmp(argv[i], "--in-flight") && i + 1 < argc) {
			only_in_flight = std::atoi(argv[++i]);
		} else if (!std::strcmp(argv[i], "--help")) {
			usage();
			return 0;
		} else {
			usage();
			return 2;
		}
	}
	if (lookups < kInFlight * kRounds || only_in_flight < 1 || only_in_flight > lookups) {
		std::fprintf(stderr,
			     "bench_dns: --lookups must be at least %d, --in-flight 1 to it\n",
			     kInFlight * kRounds);
		return 2;
	}
	if (!dnstest::enter_private_loopback()) {
		std::fprintf(stderr, "bench_dns: no private network namespace; not running\n");
		return 1;
	}
	if (!start_server() || pipe(done_pipe) != 0)
		return 1;
	dns_set_fallback_servers(nullptr, nullptr);
	inet_init();
	dns_list_init();
	register_get_dns_server_handle(ours_provider);
	std::thread(inet_start_loop).detach();
	if (!cares_init()) {
		std::fprintf(stderr, "bench_dns: c-ares did not initialise\n");
		return 1;
	}

	if (only) {
		Cost c = !std::strcmp(only, "ours") ? ours_misses(only_in_flight)
						    : cares_misses(only_in_flight);
		stop_server();
		if (report_failures())
			return 1;
		std::printf("%s: %d lookups, %d in flight, %.2f us cpu each\n", only, c.count,
			    only_in_flight, c.cpu_us());
		return 0;
	}

	// Rounds alternate between the two so that a busy machine weighs on
	// both alike; each case keeps its cheapest round.
	const int total = lookups;
	lookups = total / kRounds;
	ours_misses(1); // warm-up of both, and of dnsmasq's cache
	cares_misses(1);
	Cost ours_one{}, cares_one{}, ours_many{}, cares_many{}, cased_one{}, cased_many{};
	for (int round = 0; round < kRounds; round++) {
		ours_one = cheaper(ours_one, ours_misses(1));
		cares_one = cheaper(cares_one, cares_misses(1));
		ours_many = cheaper(ours_many, ours_misses(kInFlight));
		cares_many = cheaper(cares_many, cares_misses(kInFlight));
		dns_set_random_case(1);
		cased_one = cheaper(cased_one, ours_misses(1));
		cased_many = cheaper(cased_many, ours_misses(kInFlight));
		dns_set_random_case(0);
	}
	Cost ours_hit = ours_hits();
	// What a fresh source port per lookup costs (c-ares opens one too).
	Cost fresh_socket = measure(lookups, [] {
		for (int i = 0; i < lookups; i++)
			close(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
	});
	stop_server();
	if (report_failures())
		return 1;

	std::printf("%-24s %12s %12s %12s %12s %10s %6s\n", "case", "ours/s", "c-ares/s",
		    "ours cpu us", "c-ares cpu us", "cpu ratio", "goal");
	auto row = [](const char *name, const Cost &ours, const Cost &cares) {
		std::printf("%-24s %12.0f %12.0f %12.2f %12.2f %10.2f %6s\n", name,
			    ours.per_second(), cares.per_second(), ours.cpu_us(), cares.cpu_us(),
			    ours.cpu_us() / cares.cpu_us(), "<= 1.0");
	};
	auto ours_row = [](const char *name, const Cost &ours, const char *extra) {
		std::printf("%-24s %12.0f %12s %12.3f %12s %s\n", name, ours.per_second(), "-",
			    ours.cpu_us(), "-", extra);
	};
	row("miss, one at a time", ours_one, cares_one);
	row("miss, 16 in flight", ours_many, cares_many);
	char extra[64];
	std::snprintf(extra, sizeof(extra), "%+.2f us vs off",
		      cased_one.cpu_us() - ours_one.cpu_us());
	ours_row("random case, 1 at a time", cased_one, extra);
	std::snprintf(extra, sizeof(extra), "%+.2f us vs off",
		      cased_many.cpu_us() - ours_many.cpu_us());
	ours_row("random case, 16 at once", cased_many, extra);
	ours_row("hit (ours' cache)", ours_hit, "");
	ours_row("socket() + close()", fresh_socket, "");
	std::printf(
		"\n%d lookups per case in %d alternating rounds, the cheapest round shown;\n"
		"cpu = process CPU time per lookup, all threads (dnsmasq excluded);\n"
		"cpu ratio = ours / c-ares. c-ares 1.18 keeps no answer cache, so it has no\n"
		"hit case; compare a hit with its miss. Both open a socket per lookup (ours:\n"
		"socket() + sendto(); c-ares: socket() + connect() + send()), so each lookup\n"
		"gets a fresh random source port; the last row is what a socket costs.\n"
		"Random case: dns_set_random_case(1), the letters of the question in a\n"
		"random case, checked in the answer; its cost is the difference to the misses.\n",
		total, kRounds);
	return 0;
}
