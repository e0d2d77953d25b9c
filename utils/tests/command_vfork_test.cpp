// SPDX-License-Identifier: MIT
// The runner when no child can be created. A program of its own: here every
// vfork of the library fails, as when the process limit is reached.
#include <utils/command.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

extern "C" pid_t vfork(void)
{
	errno = EAGAIN;
	return -1;
}

namespace {

void on_signal(int) {}

TEST(TorvSystemWithoutChild, FailsAndLeavesTheSignalStateAsItWas)
{
	struct sigaction handled = {}, old_int, now_int, now_quit;
	handled.sa_handler = on_signal;
	sigemptyset(&handled.sa_mask);
	ASSERT_EQ(sigaction(SIGINT, &handled, &old_int), 0);
	sigset_t before, after;
	pthread_sigmask(SIG_SETMASK, nullptr, &before);

	EXPECT_EQ(torv_system("true"), -1);

	sigaction(SIGINT, nullptr, &now_int);
	sigaction(SIGQUIT, nullptr, &now_quit);
	EXPECT_EQ(now_int.sa_handler, on_signal);
	EXPECT_EQ(now_quit.sa_handler, SIG_DFL);
	pthread_sigmask(SIG_SETMASK, nullptr, &after);
	for (int sig = 1; sig < NSIG; sig++)
		EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
	sigaction(SIGINT, &old_int, nullptr);
}

} // namespace
