// SPDX-License-Identifier: MIT
#include <utils/command.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "close_range_seam.h"

namespace {

std::string read_file(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

class TorvSystem : public ::testing::Test {
protected:
	void SetUp() override
	{
		char dir[] = "/tmp/torv_system_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		dir_ = dir;
	}
	void TearDown() override
	{
		no_close_range = false;
		no_proc = false;
		proc_status = nullptr;
		std::string cleanup = "rm -rf " + dir_;
		ASSERT_EQ(system(cleanup.c_str()), 0);
	}
	std::string path(const char *name) const { return dir_ + "/" + name; }
	// A FIFO the command reads from: the test holds the command until it
	// closes the write end, and knows the command started once open returns.
	std::string fifo(const char *name) const
	{
		std::string p = path(name);
		EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
		return p;
	}
	std::string dir_;
};

TEST_F(TorvSystem, ResultOnlySaysTheChildRan)
{
	EXPECT_EQ(torv_system("exit 3"), 0);
	EXPECT_EQ(torv_system("/nonexistent/command 2>/dev/null"), 0);
	EXPECT_EQ(torv_system("kill -9 $$"), 0);
	std::string out = path("out");
	EXPECT_EQ(torv_system(("echo ran > " + out).c_str()), 0);
	EXPECT_EQ(read_file(out), "ran\n");
}

// How the child finds the descriptors to close, newest kernel first; last,
// a table size in /proc beyond int, which it takes for no size.
enum class Closing { CloseRange, ProcListing, LoopToLimit, HugeTableSize };

class TorvSystemDescriptors : public TorvSystem, public ::testing::WithParamInterface<Closing> {};

TEST_P(TorvSystemDescriptors, ChildKeepsOnlyStandardStreams)
{
#ifdef SYS_close_range
	if (GetParam() == Closing::CloseRange && syscall(SYS_close_range, 5000u, 5000u, 0u) != 0)
		GTEST_SKIP() << "this kernel has no close_range";
#endif
	no_close_range = GetParam() != Closing::CloseRange;
	no_proc = GetParam() == Closing::LoopToLimit;
	std::string status = path("status");
	if (GetParam() == Closing::HugeTableSize) {
		// 2^32 + 1200: a parse that wraps would close up to 1200.
		std::ofstream(status) << "Name:\tsh\nFDSize:\t4294968496\nPid:\t1\n";
		proc_status = status.c_str();
	}
	const bool loops =
		GetParam() == Closing::LoopToLimit || GetParam() == Closing::HugeTableSize;
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	if (saved.rlim_max < 1100)
		GTEST_SKIP() << "hard open-file limit below 1100";
	struct rlimit limit = saved;
	limit.rlim_cur = 1100;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
	// 3 is open now, whether it is low or came open from the test's runner.
	int low = open("/dev/null", O_RDONLY);
	ASSERT_GE(low, 3);
	ASSERT_EQ(dup2(low, 900), 900);
	ASSERT_EQ(dup2(low, 999), 999);   // the last one below the limit set next
	ASSERT_EQ(dup2(low, 1099), 1099); // left above it
	limit.rlim_cur = 1000;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

	std::string out = path("fds");
	char command[512];
	snprintf(
		command, sizeof(command),
		"for fd in 0 1 2 3 %d 900 999 1099; do [ -e /proc/$$/fd/$fd ] && printf '%%s ' $fd; done > %s",
		low, out.c_str());
	EXPECT_EQ(torv_system(command), 0);
	// close_range and the listing close everything; the loop that is left
	// without /proc stops at the soft limit.
	EXPECT_EQ(read_file(out), loops ? "0 1 2 1099 " : "0 1 2 ");
	EXPECT_EQ(fcntl(999, F_GETFD), 0) << "the caller keeps its descriptors";

	for (int fd : {low, 900, 999, 1099})
		close(fd);
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// A command that lists the descriptors of the child's shell into out. Not a
// pipeline, whose reader could see the shell's own copy of the pipe before
// the shell closes it, nor "ls > out", for which the shell keeps a copy of
// its stdout; "; true" keeps it from running ls in its own place.
std::string shell_descriptors_into(const std::string &out)
{
	return "exec > " + out + "; ls /proc/$$/fd; true";
}

// More descriptors than one read of the listing returns, most of them above
// a soft limit lowered afterwards: only the listing reaches those.
TEST_F(TorvSystem, ListingClosesDescriptorsBeyondOneRead)
{
	no_close_range = true;
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	std::vector<int> open_fds;
	for (int i = 0; i < 300; i++) {
		open_fds.push_back(open("/dev/null", O_RDONLY));
		ASSERT_GE(open_fds.back(), 3);
	}
	// A free descriptor below the limit, for the listing's directory.
	close(open_fds.front());
	open_fds.erase(open_fds.begin());
	struct rlimit low = saved;
	low.rlim_cur = 64;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
	std::string out = path("count");
	EXPECT_EQ(torv_system(shell_descriptors_into(out).c_str()), 0);
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0); // the test opens files again
	for (int fd : open_fds)
		close(fd);
	EXPECT_EQ(read_file(out), "0\n1\n2\n") << "the shell should have only 0, 1 and 2";
}

// Another thread opens descriptors at rising numbers (each growing the
// descriptor table) and closes them again while commands run: whatever it
// holds when a child starts, the child closes.
TEST_F(TorvSystem, DescriptorsOfAnotherThreadDoNotLeak)
{
	no_close_range = true;
	int low = open("/dev/null", O_RDONLY);
	ASSERT_GE(low, 3);
	std::atomic<bool> stop{false};
	std::thread opener([&] {
		while (!stop) {
			for (int fd : {70, 200, 400, 900})
				dup2(low, fd);
			for (int fd : {900, 400, 200, 70})
				close(fd);
		}
	});
	std::string out = path("count");
	std::string command = shell_descriptors_into(out);
	for (int run = 0; run < 20; ++run) {
		EXPECT_EQ(torv_system(command.c_str()), 0);
		EXPECT_EQ(read_file(out), "0\n1\n2\n") << "run " << run;
	}
	stop = true;
	opener.join();
	close(low);
}

std::string closing_name(const ::testing::TestParamInfo<Closing> &info)
{
	const char *names[] = {"CloseRange", "ProcListing", "LoopToLimit", "HugeTableSize"};
	return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Kernels, TorvSystemDescriptors,
			 ::testing::Values(Closing::CloseRange, Closing::ProcListing,
					   Closing::LoopToLimit, Closing::HugeTableSize),
			 closing_name);

void on_signal(int) {}

struct sigaction current(int signal)
{
	struct sigaction now = {};
	sigaction(signal, nullptr, &now);
	return now;
}

// Compares with what the kernel reports back (it adds flags of its own).
bool same_action(const struct sigaction &a, const struct sigaction &b)
{
	return a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags &&
	       sigismember(&a.sa_mask, SIGTERM) == sigismember(&b.sa_mask, SIGTERM);
}

// Installs action and returns it as the kernel reports it.
struct sigaction install(int signal, const struct sigaction &action, struct sigaction *old)
{
	EXPECT_EQ(sigaction(signal, &action, old), 0);
	return current(signal);
}

// Bit of a signal in the hexadecimal masks of /proc/PID/status.
bool status_mask_has(const std::string &status, const char *field, int signal)
{
	size_t at = status.find(field);
	if (at == std::string::npos)
		return false;
	unsigned long long mask = strtoull(status.c_str() + at + strlen(field), nullptr, 16);
	return (mask >> (signal - 1)) & 1;
}

TEST_F(TorvSystem, SignalStateIsRestoredInChildAndCaller)
{
	struct sigaction handled = {};
	handled.sa_handler = on_signal;
	handled.sa_flags = SA_RESTART;
	sigemptyset(&handled.sa_mask);
	sigaddset(&handled.sa_mask, SIGTERM);
	struct sigaction ignored = {};
	ignored.sa_handler = SIG_IGN;
	struct sigaction old_int, old_quit;
	handled = install(SIGINT, handled, &old_int);
	ignored = install(SIGQUIT, ignored, &old_quit);
	sigset_t usr2, old_mask;
	sigemptyset(&usr2);
	sigaddset(&usr2, SIGUSR2);
	pthread_sigmask(SIG_BLOCK, &usr2, &old_mask);

	std::string out = path("status");
	EXPECT_EQ(torv_system(("cat /proc/$$/status > " + out).c_str()), 0);
	std::string status = read_file(out);
	ASSERT_NE(status.find("SigIgn:"), std::string::npos);
	// The shell starts with the caller's dispositions (a handler becomes
	// the default at exec), not with the runner's. (The shell clears its
	// signal mask at start, so the child's mask is not visible here.)
	EXPECT_FALSE(status_mask_has(status, "SigIgn:", SIGINT));
	EXPECT_TRUE(status_mask_has(status, "SigIgn:", SIGQUIT));

	EXPECT_TRUE(same_action(current(SIGINT), handled));
	EXPECT_TRUE(same_action(current(SIGQUIT), ignored));
	sigset_t mask;
	pthread_sigmask(SIG_SETMASK, nullptr, &mask);
	EXPECT_TRUE(sigismember(&mask, SIGUSR2));
	EXPECT_FALSE(sigismember(&mask, SIGCHLD));

	pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
	sigaction(SIGINT, &old_int, nullptr);
	sigaction(SIGQUIT, &old_quit, nullptr);
}

std::atomic<int> usr1_count;
void count_usr1(int)
{
	++usr1_count;
}

TEST_F(TorvSystem, SignalDuringTheWaitDoesNotEndIt)
{
	struct sigaction interrupting = {};
	interrupting.sa_handler = count_usr1;
	sigemptyset(&interrupting.sa_mask);
	interrupting.sa_flags = 0; // no SA_RESTART: waitpid fails with EINTR
	struct sigaction old_usr1;
	ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &old_usr1), 0);

	std::string gate = fifo("gate"), done = path("done");
	std::atomic<bool> returned{false};
	std::thread runner([&] {
		EXPECT_EQ(torv_system(("read x < " + gate + "; echo finished > " + done).c_str()),
			  0);
		returned = true;
	});
	int writer = open(gate.c_str(), O_WRONLY); // returns once the command runs
	ASSERT_GE(writer, 0);
	usr1_count = 0;
	for (int i = 0; i < 3; ++i) {
		pthread_kill(runner.native_handle(), SIGUSR1);
		usleep(20000);
	}
	EXPECT_GT(usr1_count.load(), 0);
	EXPECT_FALSE(returned.load()) << "returned while the command still ran";
	close(writer);
	runner.join();
	EXPECT_EQ(read_file(done), "finished\n");
	sigaction(SIGUSR1, &old_usr1, nullptr);
}

TEST_F(TorvSystem, OverlappingCallsRestoreInterruptsWhenTheLastEnds)
{
	struct sigaction handled = {};
	handled.sa_handler = on_signal;
	sigemptyset(&handled.sa_mask);
	struct sigaction old_int;
	handled = install(SIGINT, handled, &old_int);

	std::string gate_a = fifo("a"), gate_b = fifo("b");
	std::thread first([&] { EXPECT_EQ(torv_system(("read x < " + gate_a).c_str()), 0); });
	int writer_a = open(gate_a.c_str(), O_WRONLY);
	std::thread second([&] { EXPECT_EQ(torv_system(("read x < " + gate_b).c_str()), 0); });
	int writer_b = open(gate_b.c_str(), O_WRONLY);
	ASSERT_GE(writer_a, 0);
	ASSERT_GE(writer_b, 0);
	EXPECT_EQ(current(SIGINT).sa_handler, SIG_IGN);

	close(writer_a);
	first.join();
	EXPECT_EQ(current(SIGINT).sa_handler, SIG_IGN) << "the second call still waits";
	EXPECT_EQ(current(SIGQUIT).sa_handler, SIG_IGN);

	close(writer_b);
	second.join();
	EXPECT_TRUE(same_action(current(SIGINT), handled));
	EXPECT_EQ(current(SIGQUIT).sa_handler, SIG_DFL);
	sigaction(SIGINT, &old_int, nullptr);
}

} // namespace
