// SPDX-License-Identifier: MIT
// Several threads add and delete timers and sockets while the loop runs.
// Every once-timer must fire exactly once, a deleted timer never after its
// deletion has been seen, and every datagram written to a registered socket
// must be read exactly once by its callback.
#include <utils/inetd.h>

#include <gtest/gtest.h>

#include "inetd_test_loop.h"

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 4;
constexpr int kOncePerThread = 300;
constexpr int kSocketsPerThread = 8;
constexpr int kWritesPerSocket = 20;

std::atomic<int> once_calls[kThreads * kOncePerThread];
std::atomic<int> bytes_read[1024];

void once_fired(void *arg)
{
	once_calls[reinterpret_cast<intptr_t>(arg)]++;
}

void repeat_fired(void *arg)
{
	static_cast<std::atomic<int> *>(arg)->fetch_add(1);
}

int drain(int fd)
{
	char c;
	while (recv(fd, &c, 1, MSG_DONTWAIT) == 1)
		bytes_read[fd]++;
	return 0;
}

void worker(int index)
{
	std::vector<int> pairs;
	for (int i = 0; i < kOncePerThread; i++) {
		intptr_t slot = index * kOncePerThread + i;
		ASSERT_GE(inet_add_high_precision_timer(once_fired, reinterpret_cast<void *>(slot),
							1 + i % 3, INET_TIMER_ONCE),
			  0);
		if (i % 10 == 0) {
			// A repeat timer that is deleted again at once.
			std::atomic<int> dummy{0};
			int id = inet_add_high_precision_timer(repeat_fired, &dummy, 1,
							       INET_TIMER_REPEAT);
			ASSERT_GE(id, 0);
			ASSERT_EQ(inet_del_timer(id), 0);
			// Deleted under the loop lock: no call can start after this point,
			// and the entry is never run again.
			int seen = dummy.load();
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
			ASSERT_EQ(dummy.load(), seen);
		}
	}
	for (int s = 0; s < kSocketsPerThread; s++) {
		int fds[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
		// Descriptor numbers come back after other workers close theirs.
		bytes_read[fds[0]] = 0;
		int id = inet_add_socket(fds[0], drain, nullptr, nullptr);
		ASSERT_GE(id, 0);
		for (int w = 0; w < kWritesPerSocket; w++) {
			ASSERT_EQ(write(fds[1], "x", 1), 1);
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		for (int wait = 0; wait < 20000 && bytes_read[fds[0]] < kWritesPerSocket; wait++)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		EXPECT_EQ(bytes_read[fds[0]].load(), kWritesPerSocket);
		ASSERT_EQ(inet_del_socket(id), 0);
		pairs.push_back(fds[0]);
		pairs.push_back(fds[1]);
	}
	// Closed only after a loop pass has freed the entries.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	for (int fd : pairs)
		close(fd);
}

const auto *environment = ::testing::AddGlobalTestEnvironment(new LoopEnvironment);

TEST(Stress, ConcurrentRegistrationsLoseAndDoubleNothing)
{
	for (auto &c : once_calls)
		c = 0;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back(worker, t);
	for (auto &t : threads)
		t.join();
	for (int wait = 0; wait < 30000; wait++) {
		bool all = true;
		for (auto &c : once_calls)
			all = all && c.load() >= 1;
		if (all)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	int lost = 0, doubled = 0;
	for (auto &c : once_calls) {
		lost += c.load() == 0;
		doubled += c.load() > 1;
	}
	EXPECT_EQ(lost, 0);
	EXPECT_EQ(doubled, 0);
}

} // namespace
