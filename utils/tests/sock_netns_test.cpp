// SPDX-License-Identifier: MIT
// Socket helpers, checked by reading each option back from the kernel.
// Runs in a network namespace of its own, so fixed ports cannot collide.
#include <utils/sock.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Calls the socket helpers and then asks the kernel, through getsockopt, getsockname or fcntl,
// what they did to the descriptor. The suite setup brings loopback up first, because later steps
// bind to it, join groups on it or look it up by name. Tests pass the descriptors they open to
// keep(), and TearDown closes them, so an ASSERT that returns early leaves none behind. For
// failures, a test compares next_descriptor() before and after the call, or passes a number that
// has just been closed. Raising the interface and opening packet sockets need network privileges
// in the namespace.
class SockTest : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// Interface ioctls work through any socket, so this one is never bound or used for
		// traffic.
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		ASSERT_GE(fd, 0);
		struct ifreq request = {};
		strcpy(request.ifr_name, "lo");
		ASSERT_EQ(ioctl(fd, SIOCGIFFLAGS, &request), 0);
		// SIOCSIFFLAGS replaces the flag word, so the current flags are read first and IFF_UP is
		// added to them. Loopback starts down in a new network namespace.
		request.ifr_flags |= IFF_UP;
		ASSERT_EQ(ioctl(fd, SIOCSIFFLAGS, &request), 0);
		close(fd);
	}

	void TearDown() override
	{
		// gtest builds a new fixture object for each test, so the list holds this test's
		// descriptors alone. A test must not close a kept descriptor itself, or the number would
		// be closed twice.
		for (int fd : opened)
			close(fd);
	}

	int keep(int fd)
	{
		// A failed call's negative result passes through unrecorded, so a test can wrap the call
		// directly and assert on the result afterwards.
		if (fd >= 0)
			opened.push_back(fd);
		return fd;
	}

	// The number the next descriptor gets: equal before and after a failed
	// call shows that the call left nothing open.
	static int next_descriptor()
	{
		// dup returns the lowest free number and close frees it again, so probing leaves the table
		// as it was. Descriptor 0 must be open for this.
		int fd = dup(0);
		close(fd);
		return fd;
	}

	static int int_option(int fd, int level, int option)
	{
		// No test expects -1, so a failed read also shows in the caller's comparison. EXPECT is
		// used because ASSERT cannot return from a function that has a result.
		int value = -1;
		socklen_t length = sizeof(value);
		EXPECT_EQ(getsockopt(fd, level, option, &value, &length), 0);
		return value;
	}

	static int closed_descriptor()
	{
		// The number is invalid only until something is opened again, so callers use it before
		// creating another descriptor.
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		close(fd);
		return fd;
	}

	std::vector<int> opened;
};

struct CreateCase {
	// Becomes part of the test name, so it must be unique and made of letters, digits and
	// underscores.
	const char *what;
	int (*create)(uint32_t, uint16_t);
	int type;
	uint32_t addr; // host order
	uint16_t port;
	// Host order like addr, but it differs when port is 0: udp_unbound asks for 0x7F000001 and
	// expects 0.
	uint32_t bound_addr;
	uint16_t bound_port;
};

// SockTest already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class SockCreate : public SockTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(SockCreate, BindsAsAsked)
{
	const CreateCase &c = GetParam();
	int fd = keep(c.create(c.addr, c.port));
	ASSERT_GE(fd, 0);
	EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_TYPE), c.type);
	// Address reuse has to stay off: two UDP sockets that both had it on could share a port, and
	// the port-taken case further down needs a refusal.
	EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEADDR), 0);

	struct sockaddr_in local = {};
	socklen_t length = sizeof(local);
	ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length), 0);
	// The kernel's structure holds network order, hence the conversions here, while the two
	// getters below are compared in host order.
	EXPECT_EQ(local.sin_addr.s_addr, htonl(c.bound_addr));
	EXPECT_EQ(local.sin_port, htons(c.bound_port));
	EXPECT_EQ(sock_port_get(fd), c.bound_port);
	EXPECT_EQ(sock_addr_get(fd), c.bound_addr);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sockets, SockCreate, ::testing::Values(
	// Port 0 leaves the socket unbound whatever the address.
	CreateCase{"udp_unbound", sock_create_udp, SOCK_DGRAM, 0x7F000001, 0, 0, 0},
	CreateCase{"udp_any", sock_create_udp, SOCK_DGRAM, 0, 5000, 0, 5000},
	CreateCase{"udp_loopback", sock_create_udp, SOCK_DGRAM, 0x7F000001, 5001, 0x7F000001, 5001},
	CreateCase{"tcp_unbound", sock_create_tcp, SOCK_STREAM, 0x7F000001, 0, 0, 0},
	CreateCase{"tcp_any", sock_create_tcp, SOCK_STREAM, 0, 5000, 0, 5000},
	CreateCase{"tcp_loopback", sock_create_tcp, SOCK_STREAM, 0x7F000002, 5002, 0x7F000002, 5002}),
	[](const ::testing::TestParamInfo<CreateCase> &info) { return std::string(info.param.what); });
// clang-format on

TEST_F(SockTest, PortGoesOutInNetworkOrder)
{
	int fd = keep(sock_create_udp(0, 5000));
	ASSERT_GE(fd, 0);
	struct sockaddr_in local = {};
	socklen_t length = sizeof(local);
	ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length), 0);
	unsigned char port[2];
	memcpy(port, &local.sin_port, 2);
	// 5000 is 0x1388, so the high byte 0x13 comes first. Looking at single bytes keeps the check
	// independent of the host's byte order.
	EXPECT_EQ(port[0], 0x13);
	EXPECT_EQ(port[1], 0x88);
}

TEST_F(SockTest, BindFailureReportsAndClosesSocket)
{
	int in_use = keep(sock_create_udp(0, 5003));
	ASSERT_GE(in_use, 0);
	struct Case {
		uint32_t addr;
		uint16_t port;
	} cases[] = {
		{0, 5003},          // port taken
		{0x0A090909, 5004}, // no such local address
	};
	for (const Case &c : cases) {
		// Both probes lie outside the capture, which holds descriptors of its own while it runs.
		int before = next_descriptor();
		::testing::internal::CaptureStderr();
		EXPECT_EQ(sock_create_udp(c.addr, c.port), -1);
		std::string printed = ::testing::internal::GetCapturedStderr();
		// Searching backwards from position 0 can match at the very start only, so this is a
		// prefix test.
		EXPECT_EQ(printed.rfind("bind(): ", 0), 0u) << printed;
		EXPECT_EQ(next_descriptor(), before);
	}
}

TEST_F(SockTest, SocketFailureReportsSocketError)
{
	// Capture first: it needs descriptors of its own.
	::testing::internal::CaptureStderr();
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	struct rlimit tight = saved;
	// The limit is one above the highest number allowed. With 0 to 4 open the next is 5, and a
	// limit of 5 leaves no number free, so socket() fails with EMFILE. The hard limit is kept so
	// that the soft one can be raised again.
	tight.rlim_cur = static_cast<rlim_t>(next_descriptor());
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
	int udp = sock_create_udp(0, 0);
	int tcp = sock_create_tcp(0, 0);
	int raw = sock_create_raw(ETH_P_ARP, "lo");
	// Restored before the capture is read and before any expectation can fail, since both may need
	// to open files.
	setrlimit(RLIMIT_NOFILE, &saved);
	std::string printed = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(udp, -1);
	EXPECT_EQ(tcp, -1);
	EXPECT_EQ(raw, -1);
	std::string line = "socket(): " + std::string(strerror(EMFILE)) + "\n";
	EXPECT_EQ(printed, line + line + line);
}

TEST_F(SockTest, BlockingModeTogglesAndReportsFailure)
{
	int fd = keep(sock_create_udp(0, 0));
	ASSERT_GE(fd, 0);
	EXPECT_EQ(sock_non_block(fd), 0);
	EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
	EXPECT_EQ(sock_block(fd), 0);
	EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);

	int gone = closed_descriptor();
	EXPECT_EQ(sock_non_block(gone), -1);
	EXPECT_EQ(sock_block(gone), -1);
	EXPECT_EQ(sock_broad_cast(gone), -1);
}

TEST_F(SockTest, BroadcastIsSwitchedOn)
{
	int fd = keep(sock_create_udp(0, 0));
	ASSERT_GE(fd, 0);
	// Off by default, so the 1 read back below must come from the helper.
	ASSERT_EQ(int_option(fd, SOL_SOCKET, SO_BROADCAST), 0);
	EXPECT_EQ(sock_broad_cast(fd), 0);
	EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_BROADCAST), 1);
}

TEST_F(SockTest, GettersFailWithoutAnIpv4Address)
{
	int gone = closed_descriptor();
	// Failure is all ones rather than 0, because 0 is the answer for an unbound socket.
	EXPECT_EQ(sock_port_get(gone), 0xFFFF);
	EXPECT_EQ(sock_addr_get(gone), 0xFFFFFFFFu);

	// A unix socket has a local address, but not one with a port.
	int unix_fd = keep(socket(AF_UNIX, SOCK_DGRAM, 0));
	struct sockaddr_un local = {};
	local.sun_family = AF_UNIX;
	strcpy(local.sun_path + 1, "sock_test"); // abstract: leaves no file
	// The length counts the leading zero byte and the nine characters of the name. An abstract
	// name is delimited by its length, so counting a terminator would make it part of the name.
	ASSERT_EQ(bind(unix_fd, reinterpret_cast<sockaddr *>(&local),
		       offsetof(sockaddr_un, sun_path) + 10),
		  0);
	EXPECT_EQ(sock_port_get(unix_fd), 0xFFFF);
	EXPECT_EQ(sock_addr_get(unix_fd), 0xFFFFFFFFu);
}

TEST_F(SockTest, MembershipTakesInterfaceBeforeGroup)
{
	int fd = keep(sock_create_udp(0, 5005));
	ASSERT_GE(fd, 0);
	// The multicast helpers take addresses in network order, unlike sock_create_udp, which takes
	// host order.
	uint32_t loopback = htonl(0x7F000001);
	uint32_t group = inet_addr("239.1.2.3");
	// Swapped arguments would ask to join 127.0.0.1, which is no group.
	EXPECT_EQ(sock_mcast_group(fd, loopback, group), 0);
	// The kernel refuses a second join of the same group on the same interface, which proves that
	// the first one took effect. The repeated leave below proves the same for leaving.
	EXPECT_EQ(sock_mcast_group(fd, loopback, group), -1);
	EXPECT_EQ(errno, EADDRINUSE);
	EXPECT_EQ(sock_mcast_leave_group(fd, loopback, group), 0);
	EXPECT_EQ(sock_mcast_leave_group(fd, loopback, group), -1);
	EXPECT_EQ(errno, EADDRNOTAVAIL);
	EXPECT_EQ(sock_mcast_group(fd, group, loopback), -1);
}

TEST_F(SockTest, MulticastInterfaceReadsBack)
{
	int fd = keep(sock_create_udp(0, 0));
	ASSERT_GE(fd, 0);
	uint32_t loopback = htonl(0x7F000001);
	int result = sock_mcast_if(fd, loopback);
	// Just this one error skips the test; any other failure reaches the expectation below.
	if (result == -1 && errno == ENOPROTOOPT)
		GTEST_SKIP() << "this emulator does not pass IP_MULTICAST_IF on";
	EXPECT_EQ(result, 0);
	struct in_addr chosen = {};
	socklen_t length = sizeof(chosen);
	ASSERT_EQ(getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &chosen, &length), 0);
	EXPECT_EQ(chosen.s_addr, loopback);
	EXPECT_EQ(sock_mcast_if(fd, htonl(0x0A090909)), -1); // no such interface
}

TEST_F(SockTest, MulticastTtlUsesLowByte)
{
	int fd = keep(sock_create_udp(0, 0));
	ASSERT_GE(fd, 0);
	const struct {
		// The low byte decides: 300 is 0x12C, whose low byte 0x2C is 44, and -1 gives 255.
		int given;
		int set;
	} cases[] = {{1, 1}, {255, 255}, {300, 44}, {0x1FF, 255}, {-1, 255}};
	for (const auto &c : cases) {
		// Starts from 7, which no case expects, so a call that changed nothing would be noticed.
		ASSERT_EQ(sock_mcast_ttl(fd, 7), 0);
		EXPECT_EQ(sock_mcast_ttl(fd, c.given), 0) << c.given;
		EXPECT_EQ(int_option(fd, IPPROTO_IP, IP_MULTICAST_TTL), c.set) << c.given;
	}
}

TEST_F(SockTest, BindToDeviceRefusesBadArgumentsUntouched)
{
	int fd = keep(socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ARP)));
	ASSERT_GE(fd, 0);
	errno = 0;
	EXPECT_EQ(sock_bind_to_device(-1, ETH_P_ARP, "lo"), -1);
	EXPECT_EQ(sock_bind_to_device(fd, ETH_P_ARP, nullptr), -1);
	// 16 characters leave no room for the terminator; the kernel would cut
	// the name to 15 and could find another interface by that name.
	EXPECT_EQ(sock_bind_to_device(fd, ETH_P_ARP, "lo0123456789abcd"), -1);
	// Still 0, so the three refusals came before any system call could fail and set it.
	EXPECT_EQ(errno, 0);
	EXPECT_EQ(sock_bind_to_device(fd, ETH_P_ARP, "nosuch0"), -1);
}

TEST_F(SockTest, BindToDeviceBindsByIndex)
{
	int fd = keep(socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ARP)));
	ASSERT_GE(fd, 0);
	// The socket was opened for ARP and is bound for IP, so the protocol read back can come only
	// from this bind.
	ASSERT_EQ(sock_bind_to_device(fd, ETH_P_IP, "lo"), 0);
	struct sockaddr_ll link = {};
	socklen_t length = sizeof(link);
	ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&link), &length), 0);
	EXPECT_EQ(link.sll_family, AF_PACKET);
	EXPECT_EQ(link.sll_protocol, htons(ETH_P_IP));
	EXPECT_EQ(link.sll_ifindex, static_cast<int>(if_nametoindex("lo")));
}

TEST_F(SockTest, CreateRaw)
{
	int fd = keep(sock_create_raw(ETH_P_ARP, "lo"));
	ASSERT_GE(fd, 0);
	EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_TYPE), SOCK_RAW);
	struct sockaddr_ll link = {};
	socklen_t length = sizeof(link);
	ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&link), &length), 0);
	EXPECT_EQ(link.sll_protocol, htons(ETH_P_ARP));
	EXPECT_EQ(link.sll_ifindex, static_cast<int>(if_nametoindex("lo")));

	// With an unknown or null interface name, a packet socket opened along the way must be closed
	// again.
	int before = next_descriptor();
	EXPECT_EQ(sock_create_raw(ETH_P_ARP, "nosuch0"), -1);
	EXPECT_EQ(sock_create_raw(ETH_P_ARP, nullptr), -1);
	EXPECT_EQ(next_descriptor(), before);
}

} // namespace
