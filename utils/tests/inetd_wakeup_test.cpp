// SPDX-License-Identifier: MIT
// Real time: a timer added from another thread while the loop sits in its
// one-second idle wait fires after its own interval, because the wake-up
// datagram ends the wait at once.
#include <utils/inetd.h>
#include <utils/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// 32-bit flag: ARMv5 has no native 64-bit atomics.
std::atomic<int> fired{0};
uint64_t fired_at;

void mark(void *)
{
	fired_at = torv_get_us();
	fired.store(1, std::memory_order_release);
}

void noop(void *) {}

TEST(WakeUp, TimerFromAnotherThreadEndsTheIdleWait)
{
	ASSERT_EQ(inet_init(), 0);
	std::thread(inet_start_loop).detach();
	// Let the loop settle into its one-second idle wait, then add the timer.
	ASSERT_GE(inet_add_high_precision_timer(noop, nullptr, 1, INET_TIMER_ONCE), 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	uint64_t added = torv_get_us();
	ASSERT_GE(inet_add_high_precision_timer(mark, nullptr, 10, INET_TIMER_ONCE), 0);
	for (int i = 0; i < 300 && !fired.load(std::memory_order_acquire); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	ASSERT_EQ(fired.load(std::memory_order_acquire), 1);
	uint64_t latency = fired_at - added;
	EXPECT_GE(latency, 10000u);
	// Without the wake-up it would fire when the idle wait ends, ~0.8 s later.
	EXPECT_LT(latency, 500000u) << "latency " << latency << " us";
}

} // namespace
