// SPDX-License-Identifier: MIT
// Transport operations that need no bus socket: locks, argument checks and
// the socket options (seen through an interposed setsockopt).
#include <dms/dms.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Holds the most recent send time-out that passed through the setsockopt below, letting a test see
// the exact seconds and microseconds the library asked for. The lock and argument tests do not use
// it; they work from return codes, the mutex slot and captured output.
static struct timeval last_sndtimeo;

// A definition in the test binary takes precedence over the C library's, so calls from the library
// under test land here too.
extern "C" int setsockopt(int fd, int level, int name, const void *value, socklen_t len)
{
	using real_fn = int (*)(int, int, int, const void *, socklen_t);
	// RTLD_NEXT finds the definition after this one; calling setsockopt by name would recurse
	// without end. The static keeps the lookup to the first call.
	static real_fn real = reinterpret_cast<real_fn>(dlsym(RTLD_NEXT, "setsockopt"));
	// The length is compared before the copy, so a value of another size is never read as a
	// timeval.
	if (level == SOL_SOCKET && name == SO_SNDTIMEO && len == sizeof(last_sndtimeo))
		last_sndtimeo = *static_cast<const struct timeval *>(value);
	return real(fd, level, name, value, len);
}

namespace {

TEST(Locks, InitTwiceRefusedDestroyEmptiesTheSlot)
{
	pthread_mutex_t *slot = nullptr;
	ASSERT_EQ(g_network_module.init_mutex(&slot), 0);
	pthread_mutex_t *first = slot;
	CaptureStdout();
	// The occupied slot is what marks a lock as initialised. The refusal must leave the pointer
	// alone, or the first mutex would be lost.
	EXPECT_EQ(g_network_module.init_mutex(&slot), -1);
	EXPECT_NE(GetCapturedStdout().find("mutex cannot be initialized twice!\n"),
		  std::string::npos);
	EXPECT_EQ(slot, first);
	EXPECT_EQ(g_network_module.send_mutex_lock(slot), 0);
	EXPECT_EQ(g_network_module.send_mutex_unlock(slot), 0);
	EXPECT_EQ(g_network_module.destroy_mutex(&slot), 0);
	EXPECT_EQ(slot, nullptr);
	CaptureStdout();
	// Destroying cleared the slot, so a second destroy finds null and fails instead of freeing
	// twice.
	EXPECT_EQ(g_network_module.destroy_mutex(&slot), -1);
	EXPECT_EQ(g_network_module.init_mutex(nullptr), -1);
	g_network_module.send_mutex_lock(nullptr);
	std::string out = GetCapturedStdout();
	EXPECT_NE(out.find("pthread_mutex_t is null"), std::string::npos) << out;
	EXPECT_NE(out.find("mutex is null!\n"), std::string::npos) << out;
}

TEST(Transport, RefusesBadArgumentsBeforeTouchingAnything)
{
	unsigned char area[DMS_AREA_LEN];
	// The message starts after room for the netlink header, the layout the transport expects of
	// its callers.
	unsigned char *msg = area + DMS_NLHDR_LEN;
	uint32_t len = 0, src = 0;
	struct Case {
		int rc;
		const char *text;
	};
	// Capture has to start before the array, because the calls run while its elements are
	// initialised.
	CaptureStdout();
	Case cases[] = {
		{network_send(3, nullptr, 24, 1, 0, 1), "sock_send_netlink(): invalid parameter"},
		{network_send(-1, msg, 24, 1, 0, 1), "sock_send_netlink(): invalid parameter"},
		// Longer than the largest message: would send past the area.
		{network_send(3, msg, DMS_MAX_MSG_LEN + 1, 1, 0, 1),
		 "sock_send_netlink(): invalid parameter"},
		{network_receive(3, nullptr, DMS_MAX_MSG_LEN, &len, &src),
		 "sock_receive_netlink(): invalid parameter"},
		{network_receive(-1, msg, DMS_MAX_MSG_LEN, &len, &src),
		 "sock_receive_netlink(): invalid parameter"},
		{network_receive(3, msg, DMS_MAX_MSG_LEN, nullptr, &src),
		 "sock_receive_netlink(): invalid parameter"},
	};
	std::string out = GetCapturedStdout();
	for (const Case &c : cases)
		EXPECT_EQ(c.rc, -1);
	size_t lines = 0;
	// Stepping pos past each hit makes the search move on; without it the same match would be
	// found forever. Six refused calls must give six matches.
	for (size_t pos = 0; (pos = out.find("invalid parameter", pos)) != std::string::npos; pos++)
		lines++;
	EXPECT_EQ(lines, std::size(cases)) << out;
}

TEST(Transport, SendTimeoutSplitsMilliseconds)
{
	// SO_SNDTIMEO is a generic socket option, so an ordinary UDP socket does and no bus is needed.
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(fd, 0);
	struct Case {
		unsigned ms;
		// 1500 ms becomes 1 s and 500000 us: the microsecond part must stay below one million.
		// Zero stays zero, which the kernel takes as no time-out.
		long sec, usec;
	} cases[] = {{10, 0, 10000}, {1500, 1, 500000}, {0, 0, 0}};
	for (const Case &c : cases) {
		ASSERT_EQ(network_set_sndtimeo(fd, c.ms), 0);
		EXPECT_EQ(last_sndtimeo.tv_sec, c.sec) << c.ms;
		EXPECT_EQ(last_sndtimeo.tv_usec, c.usec) << c.ms;
	}
	EXPECT_EQ(network_set_nonblocking(fd), 0);
	EXPECT_EQ(network_set_rcvbuf(fd, 65536), 0);
	EXPECT_EQ(network_release(fd), 0);
	CaptureStdout();
	// Descriptor -1 makes the first fcntl fail with EBADF, so the report names F_GETFL.
	EXPECT_EQ(network_set_nonblocking(-1), -1);
	EXPECT_NE(GetCapturedStdout().find("]: fcntl F_GETFL: Bad file descriptor\n"),
		  std::string::npos);
}

} // namespace
