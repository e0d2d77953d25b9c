// SPDX-License-Identifier: MIT
// Calls made before inet_init: the lists do not exist yet, so every add and
// delete is refused instead of touching them.
#include <utils/inetd.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

void tick(void *) {}
int on_event(int fd)
{
	return fd;
}

TEST(BeforeInit, AddAndDeleteAreRefused)
{
	int fds[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
	EXPECT_EQ(inet_add_high_precision_timer(tick, nullptr, 10, INET_TIMER_ONCE), -1);
	EXPECT_EQ(inet_add_timer(tick, nullptr, 1, INET_TIMER_REPEAT), -1);
	EXPECT_EQ(inet_del_timer(1), -1);
	EXPECT_EQ(inet_add_socket(fds[0], on_event, nullptr, nullptr), -1);
	EXPECT_EQ(inet_del_socket(1), -1);
	close(fds[0]);
	close(fds[1]);
}

} // namespace
