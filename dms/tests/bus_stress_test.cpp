// SPDX-License-Identifier: MIT
// Threads on one handler at once: routed, addressed and log sends, attach
// and detach, and a receiver running callbacks that send in turn. Run under
// ThreadSanitizer this checks the lock rules (log_mutex before mutex, no
// callback under a bus lock).
#include "bus_harness.h"
#include "test_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace bus_test;

namespace {

constexpr int kRounds = 300;
std::atomic<int> received{0};
std::atomic<bool> stop{false};

int counting_cb(dms_handler *h, void *, uint32_t, uint32_t)
{
	received++;
	dms_sendto(h, dms_get_sockfd(h), 20600, "r", 1, dms_get_uid(h)); // sends from a callback
	return 0;
}

int other_cb(dms_handler *, void *, uint32_t, uint32_t)
{
	return 0;
}

// Waits until done() holds, at most ms milliseconds.
void wait_for(int ms, const std::function<bool()> &done)
{
	for (int i = 0; i < ms && !done(); i++)
		usleep(1000);
}

TEST(BusStress, SendersAttachersAndReceiverTogether)
{
	received = 0;
	stop = false;
	// The stand-in runs in a namespace of its own; the real protocol (whose
	// kernel side may exist only in the first namespace) where it is.
	dms_test_transport_install();
	if (dms_transport_protocol() != NETLINK_DMS && unshare(CLONE_NEWNET) != 0 &&
	    unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
		GTEST_SKIP() << "no private network namespace";
	dms_handler *h = dms_create_handler(8001);
	ASSERT_TRUE(h);
	ASSERT_EQ(dms_attach_event(h, 20500, counting_cb), 0);
	RawPeer listener(8002, 0, 1 << 20);
	ASSERT_EQ(listener.advertise({40, 34}, 8001), 0);
	pump(h, 1000, [&] { return h->neighbor_count == 1; });

	std::thread receiver([&] {
		while (!stop)
			pump(h, 20);
	});
	std::thread drain([&] {
		while (!stop)
			listener.receive(20);
	});
	std::vector<std::thread> workers;
	workers.emplace_back([&] {
		for (int i = 0; i < kRounds; i++)
			dms_send(h, 20500, "s", 1);
	});
	workers.emplace_back([&] {
		for (int i = 0; i < kRounds; i++) {
			dms_send(h, 40, "n", 1);
			dms_log_sendto(h, dms_get_log_sockfd(h), 34, "l", 1, 8002);
		}
	});
	workers.emplace_back([&] {
		for (int i = 0; i < kRounds / 10; i++) {
			dms_attach_event(h, 20700, other_cb);
			dms_detach_event(h, 20700, other_cb);
		}
	});
	for (auto &w : workers)
		w.join();
	// The receiver thread is the handler's one receiving thread: the test
	// waits on its count instead of receiving itself, then stops it.
	wait_for(2000, [] { return received >= kRounds / 2; });
	stop = true;
	receiver.join();
	drain.join();
	// Local deliveries may be dropped when the queue is full, never doubled.
	EXPECT_GT(received, 0);
	EXPECT_LE(received, kRounds);
	EXPECT_EQ(event_mids(h), (std::vector<uint32_t>{20500, 2, 1, 3}));
	dms_destroy_handler(h);
}

} // namespace
