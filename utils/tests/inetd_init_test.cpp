// SPDX-License-Identifier: MIT
// Setting up the wake-up socket, one process per case: the loop can be
// initialised once per process, and each case needs its own pid (the path
// is named after it), its own descriptors and its own umask.
#include <utils/inetd.h>
#include <utils/time.h>

#include "standard_descriptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Called inside inet_init's bind of the wake-up socket, when set.
std::function<void()> during_bind;

} // namespace

extern "C" int bind(int fd, const struct sockaddr *addr, socklen_t len)
{
	using fn = int (*)(int, const struct sockaddr *, socklen_t);
	static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "bind"));
	if (during_bind)
		during_bind();
	return real(fd, addr, len);
}

namespace {

const char kBindFailed[] = "udp set bind socket failed!\ninit timer_triger_fd error.\n";

std::string trigger_path()
{
	return "/tmp/inet_triger_" + std::to_string(getpid());
}

sockaddr_un unix_address(const std::string &path)
{
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
	return addr;
}

// A datagram socket bound at path; -1 on failure.
int bound_socket(const std::string &path)
{
	int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
	sockaddr_un addr = unix_address(path);
	if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
		return -1;
	return fd;
}

std::string read_all(int fd)
{
	std::string text;
	char buf[256];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		text.append(buf, static_cast<size_t>(n));
	return text;
}

// Runs body in a child process; returns what it reported ("" when every
// check passed).
std::string in_child(const std::function<std::string()> &body)
{
	int report[2];
	if (pipe(report) != 0)
		return "pipe failed";
	std::fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		close(report[0]);
		std::string failure = body();
		if (write(report[1], failure.data(), failure.size()) < 0)
			_exit(2);
		_exit(0);
	}
	close(report[1]);
	std::string failure = read_all(report[0]);
	close(report[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		failure += " (child ended with status " + std::to_string(status) + ")";
	// The child ended with _exit, which leaves its wake-up path.
	unlink(("/tmp/inet_triger_" + std::to_string(pid)).c_str());
	return failure;
}

// inet_init with standard output captured into *out.
int init_capturing(std::string *out)
{
	std::fflush(stdout);
	FILE *capture = std::tmpfile();
	int saved = dup(1);
	dup2(fileno(capture), 1);
	int rc = inet_init();
	std::fflush(stdout);
	dup2(saved, 1);
	close(saved);
	std::rewind(capture);
	*out = read_all(fileno(capture));
	std::fclose(capture);
	return rc;
}

std::atomic<int> fired{0};
uint64_t fired_at;

void mark(void *)
{
	fired_at = torv_get_us();
	fired.store(1, std::memory_order_release);
}

// Starts the loop and adds a 10 ms timer from this thread once the loop
// sits in its one-second idle wait: only a working wake-up makes it fire
// in well under a second.
std::string timer_from_another_thread_is_on_time()
{
	std::thread(inet_start_loop).detach();
	usleep(200000);
	uint64_t added = torv_get_us();
	if (inet_add_high_precision_timer(mark, nullptr, 10, INET_TIMER_ONCE) < 0)
		return "timer refused";
	for (int i = 0; i < 300 && !fired.load(std::memory_order_acquire); i++)
		usleep(5000);
	if (!fired.load(std::memory_order_acquire))
		return "timer never fired";
	uint64_t latency = fired_at - added;
	if (latency >= 500000)
		return "timer fired " + std::to_string(latency) + " us after it was added";
	return "";
}

enum class AtPath { Nothing, StaleSocket, RegularFile, LiveSocket };

struct PathCase {
	const char *name;
	AtPath at_path;
	int rc;
	const char *output;
};

class WakeUpPath : public ::testing::TestWithParam<PathCase> {};

// What stood at the path before inet_init decides whether it may be
// replaced: only a socket that nobody serves is.
TEST_P(WakeUpPath, ReplacesOnlyASocketNobodyServes)
{
	const PathCase &c = GetParam();
	auto body = [&]() -> std::string {
		std::string path = trigger_path();
		unlink(path.c_str());
		int holder = -1;
		if (c.at_path == AtPath::StaleSocket)
			close(bound_socket(path));
		if (c.at_path == AtPath::LiveSocket)
			holder = bound_socket(path);
		if (c.at_path == AtPath::RegularFile) {
			FILE *f = std::fopen(path.c_str(), "w");
			std::fputs("keep", f);
			std::fclose(f);
		}
		std::string out;
		int rc = init_capturing(&out);
		std::string failure;
		if (rc != c.rc || out != c.output)
			failure = "inet_init gave " + std::to_string(rc) + " and printed '" + out +
				  "'";
		struct stat st;
		bool is_socket = stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
		if (c.at_path == AtPath::RegularFile) {
			FILE *f = std::fopen(path.c_str(), "r");
			char text[8] = {};
			if (!f || !std::fgets(text, sizeof(text), f) ||
			    std::strcmp(text, "keep") != 0)
				failure += "; the regular file is gone or changed";
			if (f)
				std::fclose(f);
		} else if (!is_socket) {
			failure += "; no socket at the path";
		}
		if (holder >= 0) {
			// The socket that was served still receives what is sent to the path.
			int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
			sockaddr_un addr = unix_address(path);
			char byte = 0;
			if (sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr *>(&addr),
				   sizeof(addr)) != 1 ||
			    recv(holder, &byte, 1, MSG_DONTWAIT) != 1)
				failure += "; the served socket was replaced";
		}
		unlink(path.c_str());
		return failure;
	};
	EXPECT_EQ(in_child(body), "");
}

INSTANTIATE_TEST_SUITE_P(
	Cases, WakeUpPath,
	::testing::Values(PathCase{"Nothing", AtPath::Nothing, 0, ""},
			  PathCase{"StaleSocket", AtPath::StaleSocket, 0, ""},
			  PathCase{"RegularFile", AtPath::RegularFile, -1, kBindFailed},
			  PathCase{"LiveSocket", AtPath::LiveSocket, -1, kBindFailed}),
	[](const auto &info) { return std::string(info.param.name); });

bool write_file(const char *path, const std::string &text)
{
	int fd = open(path, O_WRONLY);
	bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
	if (fd >= 0)
		close(fd);
	return ok;
}

// An empty tmpfs on /tmp in a mount namespace of this process's own; as an
// ordinary user inside a user namespace where it is root. "" when done,
// else a reason to skip.
std::string enter_private_tmp()
{
	uid_t uid = getuid();
	gid_t gid = getgid();
	if (unshare(CLONE_NEWNS) != 0 &&
	    (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
	     !write_file("/proc/self/setgroups", "deny") ||
	     !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
	     !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
		return std::string("skip: no mount namespace: ") + std::strerror(errno);
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
	    mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
		return std::string("skip: no private /tmp: ") + std::strerror(errno);
	return "";
}

// The path goes at a normal exit of the process that bound it; the exit of
// a child it forked leaves it.
TEST(WakeUpPath, RemovedAtTheNormalExitOfItsOwnerOnly)
{
	std::fflush(stdout);
	pid_t owner = fork();
	if (owner == 0) {
		if (inet_init() != 0)
			_exit(3);
		pid_t child = fork();
		if (child == 0)
			std::exit(0);
		int status = 0;
		struct stat st;
		if (waitpid(child, &status, 0) != child || lstat(trigger_path().c_str(), &st) != 0)
			_exit(4);
		std::exit(0);
	}
	int status = 0;
	ASSERT_EQ(waitpid(owner, &status, 0), owner);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		<< "status " << status << " (4: a forked child's exit removed the path)";
	std::string path = "/tmp/inet_triger_" + std::to_string(owner);
	struct stat st;
	EXPECT_NE(lstat(path.c_str(), &st), 0) << path << " left behind";
	unlink(path.c_str());
}

enum class Foreign { StaleMountedOver, OtherUsersInStickyTmp };

struct ForeignSocketCase {
	const char *name;
	Foreign how;
};

class ForeignSocketAtPath : public ::testing::TestWithParam<ForeignSocketCase> {};

// A socket at the path that this process may neither serve nor remove: the
// loop takes the path's name in the abstract namespace, leaves the file
// alone, wakes on time and takes no wake-up datagram from anyone else.
TEST_P(ForeignSocketAtPath, LoopTakesTheAbstractName)
{
	const ForeignSocketCase &c = GetParam();
	auto body = [&]() -> std::string {
		std::string skip = enter_private_tmp();
		if (!skip.empty())
			return skip;
		std::string path = trigger_path();
		close(bound_socket(path));
		if (c.how == Foreign::StaleMountedOver) {
			close(bound_socket("/tmp/cover"));
			if (mount("/tmp/cover", path.c_str(), nullptr, MS_BIND, nullptr) != 0)
				return std::string("bind mount failed: ") + std::strerror(errno);
		} else {
			// A loop's owner-only socket of nobody's; this process
			// becomes yet another user.
			if (chown(path.c_str(), 65534, 65534) != 0 ||
			    chmod(path.c_str(), 0600) != 0)
				return "skip: needs root to make another user's file";
			if (setgroups(0, nullptr) != 0 || setresgid(65533, 65533, 65533) != 0 ||
			    setresuid(65533, 65533, 65533) != 0)
				return "could not change user";
		}
		std::string out;
		int rc = init_capturing(&out);
		if (rc != 0 || !out.empty())
			return "inet_init gave " + std::to_string(rc) + " and printed '" + out +
			       "'";
		std::string failure;
		struct stat st;
		if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
			failure = "the socket's file at the path is gone";
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		std::string name = "inet_triger_" + std::to_string(getpid());
		std::memcpy(addr.sun_path + 1, name.data(), name.size());
		int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
		if (sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) !=
			    -1 ||
		    errno != EPERM)
			failure += "; another socket could send to the loop";
		close(sender);
		return failure + timer_from_another_thread_is_on_time();
	};
	std::string failure = in_child(body);
	if (failure.rfind("skip:", 0) == 0)
		GTEST_SKIP() << failure;
	EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignSocketAtPath,
			 ::testing::Values(ForeignSocketCase{"StaleMountedOver",
							     Foreign::StaleMountedOver},
					   ForeignSocketCase{"OtherUsersInStickyTmp",
							     Foreign::OtherUsersInStickyTmp}),
			 [](const auto &info) { return std::string(info.param.name); });

// Runs body as pid 1 of a new pid namespace; the caller waits for the
// returned process.
pid_t spawn_in_pid_namespace(const std::function<void()> &body)
{
	pid_t outer = fork();
	if (outer != 0)
		return outer;
	if (unshare(CLONE_NEWPID) != 0)
		_exit(3);
	pid_t inner = fork();
	if (inner == 0) {
		body();
		_exit(0);
	}
	int status = 0;
	waitpid(inner, &status, 0);
	_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
}

// Containers: two live processes with the same pid in two pid namespaces
// that share /tmp. The second must not take over the first's wake-up path.
TEST(WakeUpPath, SecondLoopWithTheSamePidFailsAndLeavesTheFirstWorking)
{
	auto body = []() -> std::string {
		// A private /tmp for both namespaces, so that parallel runs of
		// this test never meet at /tmp/inet_triger_1.
		std::string skip = enter_private_tmp();
		if (!skip.empty())
			return skip;
		int report[2], ready[2], go[2];
		if (pipe(report) || pipe(ready) || pipe(go))
			return "pipe failed";
		auto say = [&](const std::string &text) {
			if (!text.empty() && write(report[1], text.data(), text.size()) < 0)
				_exit(2);
		};
		pid_t first = spawn_in_pid_namespace([&] {
			std::string out;
			if (getpid() != 1 || init_capturing(&out) != 0 || !out.empty())
				say("first loop: inet_init failed: " + out);
			char byte;
			if (write(ready[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1)
				_exit(2);
			say(timer_from_another_thread_is_on_time());
		});
		char byte;
		if (read(ready[0], &byte, 1) != 1)
			return "first loop never got ready";
		pid_t second = spawn_in_pid_namespace([&] {
			std::string out;
			int rc = init_capturing(&out);
			if (getpid() != 1 || rc != -1 || out != kBindFailed)
				say("second loop: inet_init gave " + std::to_string(rc) +
				    " and printed '" + out + "'");
		});
		int status = 0;
		waitpid(second, &status, 0);
		if (write(go[1], "g", 1) != 1)
			return "write failed";
		waitpid(first, &status, 0);
		close(report[1]);
		return read_all(report[0]);
	};
	std::string failure = in_child(body);
	if (failure.rfind("skip:", 0) == 0)
		GTEST_SKIP() << failure;
	EXPECT_EQ(failure, "");
}

TEST(WakeUpSocket, StaysOffTheStandardDescriptorsWhenTheyAreClosed)
{
	auto body = []() -> std::string {
		int rc = -1;
		if (!standard_descriptors::left_free_by([&] { rc = inet_init(); }))
			return "the wake-up socket took a standard descriptor";
		if (rc != 0)
			return "inet_init failed";
		close(0);
		return timer_from_another_thread_is_on_time();
	};
	EXPECT_EQ(in_child(body), "");
}

TEST(WakeUpSocket, OwnerOnlyWithoutChangingTheUmaskOfOtherThreads)
{
	auto body = []() -> std::string {
		umask(022);
		std::string probe = "/tmp/inetd_umask_probe_" + std::to_string(getpid());
		mode_t probe_mode = 0;
		// What another thread creating a file at that moment gets.
		during_bind = [&] {
			int fd = open(probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0666);
			struct stat st;
			if (fd >= 0 && fstat(fd, &st) == 0)
				probe_mode = st.st_mode & 0777;
			close(fd);
			unlink(probe.c_str());
		};
		int rc = inet_init();
		during_bind = nullptr;
		std::string failure;
		struct stat st;
		if (rc != 0 || stat(trigger_path().c_str(), &st) != 0 || (st.st_mode & 077) != 0)
			failure = "the wake-up socket is missing or not owner-only";
		if (probe_mode != 0644) {
			char mode[8];
			std::snprintf(mode, sizeof(mode), "%03o",
				      static_cast<unsigned>(probe_mode));
			failure += std::string("; a file created during the bind got mode ") + mode;
		}
		if (umask(022) != 022)
			failure += "; the umask changed";
		unlink(trigger_path().c_str());
		return failure;
	};
	EXPECT_EQ(in_child(body), "");
}

} // namespace
