// SPDX-License-Identifier: MIT
// Lookups started, stopped and freed from several threads while the loop
// thread delivers answers and its callbacks call the resolver too: no
// deadlock between the loop's lock and the resolver's, no data race.
#include <utils/dns.h>
#include <utils/inetd.h>

#include "dns_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace dnstest;

namespace {

std::atomic<int> resolved{0}, failed{0};
std::atomic<bool> answering{true};

void on_failed(void *, int)
{
	failed++;
}

void on_resolved(uint32_t, void *user)
{
	resolved++;
	// From the loop thread, start another lookup (taking both locks there).
	if (user == nullptr)
		dns_query_start("chained.test", on_resolved, on_failed, &resolved);
}

int provider(uint32_t *s1, uint32_t *, uint32_t *)
{
	*s1 = ip("127.0.0.2");
	return 0;
}

// The loop runs for the whole program: it has no orderly stop.
void start_loop_once()
{
	static bool started;
	if (started)
		return;
	ASSERT_TRUE(loopback_up());
	ASSERT_EQ(dns_set_fallback_servers(nullptr, nullptr), 0);
	ASSERT_EQ(inet_init(), 0);
	ASSERT_EQ(dns_list_init(), 0);
	register_get_dns_server_handle(provider);
	std::thread(inet_start_loop).detach();
	started = true;
}

TEST(DnsStress, CallsFromManyThreadsWhileTheLoopAnswers)
{
	ASSERT_NO_FATAL_FAILURE(start_loop_once());
	resolved = failed = 0;
	answering = true;
	// Half of the lookups with random case, switched while they run.
	std::thread switcher([] {
		for (int i = 0; answering; i++) {
			dns_set_random_case(i % 2);
			usleep(500);
		}
		dns_set_random_case(0);
	});

	FakeServer server("127.0.0.2");
	ASSERT_TRUE(server.bound());
	std::thread answerer([&server] {
		Query q;
		while (answering)
			if (server.receive(q, 20))
				server.send_to(q.from, answer(q, {ip("10.0.0.1"), ip("10.0.0.2")}));
	});

	constexpr int kThreads = 4, kRounds = 300;
	std::vector<std::thread> workers;
	for (int t = 0; t < kThreads; t++)
		workers.emplace_back([t] {
			int users[2];
			for (int i = 0; i < kRounds; i++) {
				std::string name = "n" + std::to_string(i % 5) + ".test";
				void *user = &users[i % 2];
				void *first =
					i % 3 ? user : nullptr; // nullptr chains from the loop
				dns_query_start(name.c_str(), on_resolved, on_failed, first);
				if (i % 7 == 0)
					dns_query_stop(name.c_str(), on_resolved, on_failed, user);
				if (i % 11 == 0)
					dns_query_free(name.c_str(), on_resolved, on_failed, first);
				if (i % 13 == t)
					usleep(1000);
			}
			for (int i = 0; i < 5; i++) {
				std::string name = "n" + std::to_string(i) + ".test";
				for (void *user :
				     {static_cast<void *>(&users[0]),
				      static_cast<void *>(&users[1]), static_cast<void *>(nullptr)})
					dns_query_free(name.c_str(), on_resolved, on_failed, user);
			}
		});
	for (auto &w : workers)
		w.join();
	// The resolver still works, however many of the lookups above were
	// freed before their answer came.
	int last;
	dns_query_start("last.test", on_resolved, on_failed, &last);
	for (int waited = 0; resolved.load() == 0 && waited < 5000; waited++)
		usleep(1000);
	dns_query_free("last.test", on_resolved, on_failed, &last);
	// Answers still in flight reach freed records' sockets no more.
	usleep(100000);
	answering = false;
	answerer.join();
	switcher.join();
	dns_query_free("chained.test", on_resolved, on_failed, &resolved);
	EXPECT_GT(resolved.load(), 0);
	EXPECT_EQ(failed.load(), 0);
}

} // namespace
