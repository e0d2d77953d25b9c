// SPDX-License-Identifier: MIT
// Real time: a timer added from another thread while the loop sits in its
// one-second idle wait fires after its own interval, because the wake-up
// datagram ends the wait at once.
#include <utils/inetd.h>
#include <utils/time.h>

#include <gtest/gtest.h>

#include "inetd_test_loop.h"

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

const auto *environment = ::testing::AddGlobalTestEnvironment(new LoopEnvironment);

// A timer already waiting (due later than the new one, or none) must not
// keep the new one from ending the wait.
class WakeUp : public ::testing::TestWithParam<uint64_t> {};

TEST_P(WakeUp, TimerFromAnotherThreadEndsTheIdleWait)
{
	fired.store(0);
	int later = -1;
	if (GetParam())
		later = inet_add_high_precision_timer(noop, nullptr, GetParam(), INET_TIMER_ONCE);
	// Let the loop settle into its one-second idle wait, then add the timer.
	ASSERT_GE(inet_add_high_precision_timer(noop, nullptr, 1, INET_TIMER_ONCE), 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	uint64_t added = torv_get_us();
	ASSERT_GE(inet_add_high_precision_timer(mark, nullptr, 10, INET_TIMER_ONCE), 0);
	for (int i = 0; i < 300 && !fired.load(std::memory_order_acquire); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	inet_del_timer(later);
	ASSERT_EQ(fired.load(std::memory_order_acquire), 1);
	uint64_t latency = fired_at - added;
	EXPECT_GE(latency, 10000u);
	// Without the wake-up it would fire when the idle wait ends, ~0.8 s later.
	EXPECT_LT(latency, 500000u) << "latency " << latency << " us";
}

INSTANTIATE_TEST_SUITE_P(OtherTimerMs, WakeUp, ::testing::Values(0, 60000));

std::atomic<int> socket_ready{0};
uint64_t socket_ready_at;

int on_ready(int fd)
{
	char byte;
	recv(fd, &byte, 1, MSG_DONTWAIT);
	socket_ready_at = torv_get_us();
	socket_ready.store(1, std::memory_order_release);
	return 0;
}

// How the resolver registers a lookup: its socket, then a timer due later
// than one already waiting. The addition must still make the loop pass at
// once, so that the socket is watched before the idle wait ends.
TEST(WakeUpSocket, RegisteredWithALaterTimerIsWatchedAtOnce)
{
	socket_ready.store(0);
	int fds[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
	int earlier = inet_add_high_precision_timer(noop, nullptr, 30000, INET_TIMER_ONCE);
	ASSERT_GE(earlier, 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the loop idles
	ASSERT_EQ(write(fds[1], "x", 1), 1);
	uint64_t added = torv_get_us();
	int id = inet_add_socket(fds[0], on_ready, nullptr, nullptr);
	ASSERT_GE(id, 0);
	int later = inet_add_high_precision_timer(noop, nullptr, 60000, INET_TIMER_ONCE);
	for (int i = 0; i < 300 && !socket_ready.load(std::memory_order_acquire); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	inet_del_timer(earlier);
	inet_del_timer(later);
	inet_del_socket(id);
	ASSERT_EQ(socket_ready.load(std::memory_order_acquire), 1);
	EXPECT_LT(socket_ready_at - added, 500000u)
		<< "watched after " << socket_ready_at - added << " us";
	// Closed once a pass has freed the entry.
	std::this_thread::sleep_for(std::chrono::milliseconds(1100));
	close(fds[0]);
	close(fds[1]);
}

} // namespace
