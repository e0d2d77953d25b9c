// SPDX-License-Identifier: MIT
// The ARP probe over real veth pairs. The test runs in a network namespace
// of its own and makes a second one, the "peer", that holds the far ends:
//
//   this namespace                 peer namespace
//   arp0  02:00:00:00:00:01  <->  arp0p  02:00:00:00:00:02  10.7.0.2/24
//   side0 02:00:00:00:00:03  <->  side0p 02:00:00:00:00:04  10.8.0.2/24
//   arp0123456789            <->  long0p                     10.9.0.2/24
//
// The peer's kernel answers requests for its own addresses; crafted frames
// are sent from the peer by an injector process. Nobody owns 10.7.0.99.
#include <utils/arp.h>
#include <utils/sock.h>
#include <utils/time.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <initializer_list>
#include <linux/if_ether.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The library's poll resolves to this one; a test may make it fail.
static std::atomic<int> poll_failure{0};
// Counts forced failures as well as real calls, so a test can bound how often the library retries.
static std::atomic<int> poll_calls{0};

extern "C" int poll(struct pollfd *fds, nfds_t count, int timeout)
{
	using poll_fn = int (*)(struct pollfd *, nfds_t, int);
	// Finds the C library's poll behind this one; calling poll by name would recurse.
	static poll_fn real_poll = reinterpret_cast<poll_fn>(dlsym(RTLD_NEXT, "poll"));
	poll_calls++;
	// A nonzero poll_failure is the errno value to report. It stays in force for every call until
	// it is reset, so the failure is persistent.
	if (int failure = poll_failure.load()) {
		errno = failure;
		return -1;
	}
	return real_poll(fds, count, timeout);
}

// While skip_packet_bind is set, the library's packet socket stays unbound
// and hears every interface, as it does for frames that came in before its
// bind took effect.
static std::atomic<bool> skip_packet_bind{false};

extern "C" int bind(int fd, const struct sockaddr *address, socklen_t length)
{
	using bind_fn = int (*)(int, const struct sockaddr *, socklen_t);
	static bind_fn real_bind = reinterpret_cast<bind_fn>(dlsym(RTLD_NEXT, "bind"));
	if (skip_packet_bind && address && address->sa_family == AF_PACKET)
		return 0;
	return real_bind(fd, address, length);
}

namespace {

using Mac = std::array<uint8_t, 6>;
// These two must match the addresses given to "ip link add" in SetUpTestSuite.
constexpr Mac arp0_mac = {2, 0, 0, 0, 0, 1};
constexpr Mac arp0p_mac = {2, 0, 0, 0, 0, 2};
constexpr Mac intruder_mac = {2, 0, 0, 0, 0, 0x66};

// The result is in network byte order, which is why arp_frame can copy it into a frame unchanged.
uint32_t ip(const char *dotted)
{
	return inet_addr(dotted);
}

uint64_t elapsed_ms(uint64_t since_us)
{
	return (torv_get_us() - since_us) / 1000u;
}

class ArpProbe : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		int ready[2];
		ASSERT_EQ(pipe(ready), 0);
		holder = fork();
		ASSERT_GE(holder, 0);
		if (holder == 0) {
			prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a crashed test
			char done = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
			(void)!write(ready[1], &done, 1);
			pause();
			_exit(0);
		}
		close(ready[1]);
		char done = 0;
		ASSERT_EQ(read(ready[0], &done, 1), 1);
		close(ready[0]);
		ASSERT_EQ(done, 'y');
		std::string path = "/proc/" + std::to_string(holder) + "/ns/net";
		peer = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(peer, 0);

		std::string pid = std::to_string(holder);
		ip_command(-1, {"link", "add", "arp0", "address", "02:00:00:00:00:01", "type",
				"veth", "peer", "name", "arp0p", "address", "02:00:00:00:00:02",
				"netns", pid.c_str()});
		ip_command(-1, {"link", "add", "side0", "address", "02:00:00:00:00:03", "type",
				"veth", "peer", "name", "side0p", "address", "02:00:00:00:00:04",
				"netns", pid.c_str()});
		ip_command(-1, {"link", "add", "arp0123456789", "type", "veth", "peer", "name",
				"long0p", "netns", pid.c_str()});
		for (const char *link : {"arp0", "side0", "arp0123456789"})
			ip_command(-1, {"link", "set", link, "up"});
		ip_command(peer, {"addr", "add", "10.7.0.2/24", "dev", "arp0p"});
		ip_command(peer, {"addr", "add", "10.8.0.2/24", "dev", "side0p"});
		ip_command(peer, {"addr", "add", "10.9.0.2/24", "dev", "long0p"});
		for (const char *link : {"arp0p", "side0p", "long0p"})
			ip_command(peer, {"link", "set", link, "up"});
	}

	static void TearDownTestSuite()
	{
		// Deleted here at once; the peer namespace's end would take them
		// along only later, when a repeated run may want the names again.
		for (const char *link : {"arp0", "side0", "arp0123456789"})
			ip_command(-1, {"link", "del", link});
		if (holder > 0) {
			kill(holder, SIGKILL);
			waitpid(holder, nullptr, 0);
		}
		if (peer >= 0)
			close(peer);
	}

	void TearDown() override
	{
		stop_injector();
		poll_failure = 0;
		skip_packet_bind = false;
	}

	// Runs "ip ARGS" here (ns < 0) or in the namespace ns; asserts success.
	static void ip_command(int ns, std::initializer_list<const char *> args)
	{
		std::vector<const char *> argv = {"ip"};
		argv.insert(argv.end(), args);
		argv.push_back(nullptr);
		pid_t child = fork();
		ASSERT_GE(child, 0);
		// setns runs only in the child, so the test process stays in its own namespace. The child
		// leaves by _exit, which skips the exit handlers and stdio buffers copied from the parent.
		if (child == 0) {
			if (ns >= 0 && setns(ns, CLONE_NEWNET) != 0)
				_exit(126);
			execvp("ip", const_cast<char *const *>(argv.data()));
			_exit(127);
		}
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			<< "ip " << argv[1] << " " << argv[2] << " failed: " << status;
	}

	// Sends frame out of ifname in the peer namespace every 10 ms until the
	// test ends; returns once the first one is out.
	void start_injector(const char *ifname, const std::vector<uint8_t> &frame)
	{
		int sent[2];
		ASSERT_EQ(pipe(sent), 0);
		injector = fork();
		ASSERT_GE(injector, 0);
		if (injector == 0) {
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			close(sent[0]);
			if (setns(peer, CLONE_NEWNET) != 0)
				_exit(126);
			// Must come after setns: a socket belongs to the namespace it is created in, and
			// ifname is looked up there.
			int fd = sock_create_raw(ETH_P_ARP, ifname);
			if (fd < 0)
				_exit(125);
			for (;;) {
				if (send(fd, frame.data(), frame.size(), 0) < 0)
					_exit(124);
				// Only the first frame is reported; -1 marks the pipe as done.
				if (sent[1] >= 0) {
					(void)!write(sent[1], "s", 1);
					close(sent[1]);
					sent[1] = -1;
				}
				usleep(10000);
			}
		}
		// Without this close, read would hang if the injector failed before its first frame.
		close(sent[1]);
		char first = 0;
		EXPECT_EQ(read(sent[0], &first, 1), 1) << "injector failed";
		close(sent[0]);
	}

	// The injector loops until killed, so any end other than by a signal means that it failed; its
	// exit code 124, 125 or 126 names the step. Resetting injector to 0 lets TearDown call this
	// again after a test already has.
	void stop_injector()
	{
		if (injector <= 0)
			return;
		kill(injector, SIGKILL);
		int status = 0;
		waitpid(injector, &status, 0);
		injector = 0;
		EXPECT_TRUE(WIFSIGNALED(status)) << "injector ended early: " << status;
	}

	// An ARP frame from the intruder MAC, broadcast.
	static std::vector<uint8_t> arp_frame(uint16_t operation, const char *sender_ip,
					      const Mac &sender_mac = intruder_mac)
	{
		// 14 bytes of Ethernet header and 28 of ARP.
		std::vector<uint8_t> frame(42, 0);
		memset(&frame[0], 0xFF, 6);
		memcpy(&frame[6], sender_mac.data(), 6);
		// EtherType ARP, hardware type Ethernet, protocol type IPv4, address lengths 6 and 4, then
		// the operation: 1 is a request, 2 a reply. Its high byte is fixed at 0.
		const uint8_t header[] = {0x08, 0x06, 0, 1, 0x08,
					  0x00, 6,    4, 0, static_cast<uint8_t>(operation)};
		memcpy(&frame[12], header, sizeof(header));
		// The ARP body goes on with the sender MAC at 22, sender IP at 28, target MAC at 32 and
		// target IP at 38.
		memcpy(&frame[22], sender_mac.data(), 6);
		uint32_t sender = ip(sender_ip), target = ip("10.7.0.1");
		memcpy(&frame[28], &sender, 4);
		memcpy(&frame[32], arp0_mac.data(), 6);
		memcpy(&frame[38], &target, 4);
		return frame;
	}

	static int probe(const char *target, const Mac *own_mac, unsigned timeout_ms,
			 const char *ifname = "arp0")
	{
		return arpping(ip(target), own_mac ? own_mac->data() : nullptr, ip("10.7.0.1"),
			       arp0_mac.data(), ifname, timeout_ms);
	}

	static pid_t holder;
	static int peer;
	pid_t injector = 0;
};

pid_t ArpProbe::holder = -1;
int ArpProbe::peer = -1;

TEST_F(ArpProbe, OwnerAnswersSoAddressIsInUse)
{
	EXPECT_EQ(probe("10.7.0.2", nullptr, 5000), 0);
	EXPECT_EQ(probe("10.7.0.2", &arp0_mac, 5000), 0); // own MAC is not the answerer's
}

TEST_F(ArpProbe, OwnAnswerEndsProbeAtOnceAsFree)
{
	uint64_t start = torv_get_us();
	// The limit of 10 s is half the time-out, so passing shows that the answer ended the probe,
	// not the clock.
	EXPECT_EQ(probe("10.7.0.2", &arp0p_mac, 20000), 1);
	EXPECT_LT(elapsed_ms(start), 10000u);
}

TEST_F(ArpProbe, NoOwnerWaitsTheTimeOut)
{
	uint64_t start = torv_get_us();
	EXPECT_EQ(probe("10.7.0.99", nullptr, 200), 1);
	EXPECT_GE(elapsed_ms(start), 200u);
	// A zero time-out is valid and reports the address as free.
	EXPECT_EQ(probe("10.7.0.99", nullptr, 0), 1);
}

TEST_F(ArpProbe, UnusableInterfaceIsAFailureNotFree)
{
	EXPECT_EQ(probe("10.7.0.2", nullptr, 100, "nosuch0"), -1);
	EXPECT_EQ(probe("10.7.0.2", nullptr, 100, ""), -1);
	EXPECT_EQ(probe("10.7.0.2", nullptr, 100, nullptr), -1);
	// 14 characters do not fit the send address: the kernel would cut them
	// to arp0123456789, another interface. They are refused even where no
	// bind would fail on them.
	for (bool bound : {true, false}) {
		SCOPED_TRACE(bound ? "bound" : "unbound");
		skip_packet_bind = !bound;
		EXPECT_EQ(probe("10.9.0.2", nullptr, 100, "arp0123456789x"), -1);
	}
	skip_packet_bind = false;
	EXPECT_EQ(arpping(ip("10.7.0.2"), nullptr, ip("10.7.0.1"), nullptr, "arp0", 100), -1);
}

TEST_F(ArpProbe, InterfaceNameOf13CharactersIsUsed)
{
	EXPECT_EQ(probe("10.9.0.2", nullptr, 5000, "arp0123456789"), 0);
}

struct InjectedCase {
	const char *what;
	std::vector<uint8_t> frame;
	int result;
};

TEST_F(ArpProbe, OnlyFullRepliesForTheAddressCount)
{
	std::vector<uint8_t> short_reply = arp_frame(2, "10.7.0.99");
	// One byte short of a full ARP frame, so the target IP is cut. The 60-byte frame below has the
	// usual Ethernet minimum length, and its padding must be ignored.
	short_reply.resize(41);
	std::vector<uint8_t> padded_reply = arp_frame(2, "10.7.0.99");
	padded_reply.resize(60, 0);
	const InjectedCase cases[] = {
		{"reply", arp_frame(2, "10.7.0.99"), 0},
		{"padded reply", padded_reply, 0},
		{"reply of 41 bytes", short_reply, 1},
		{"request from the address", arp_frame(1, "10.7.0.99"), 1},
		{"reply for another address", arp_frame(2, "10.7.0.98"), 1},
		{"reply from own MAC", arp_frame(2, "10.7.0.99", arp0_mac), 1},
	};
	for (const InjectedCase &c : cases) {
		start_injector("arp0p", c.frame);
		// At one frame every 10 ms about 30 arrive during the probe, so a result of 1 means that
		// they were rejected, not missed.
		EXPECT_EQ(probe("10.7.0.99", &arp0_mac, 300), c.result) << c.what;
		stop_injector();
	}
}

TEST_F(ArpProbe, RepliesOnAnotherInterfaceDoNotCount)
{
	start_injector("side0p", arp_frame(2, "10.7.0.99"));
	// Bound, the socket hears its own interface only; unbound, it hears
	// every one, and the probe sorts the frames by their source.
	for (bool bound : {true, false}) {
		SCOPED_TRACE(bound ? "bound" : "unbound");
		skip_packet_bind = !bound;
		EXPECT_EQ(probe("10.7.0.99", nullptr, 300, "side0"), 0); // the replies do arrive
		EXPECT_EQ(probe("10.7.0.99", nullptr, 300, "arp0"), 1);
	}
}

// The handler has to exist, though it does nothing: SIGALRM would end the process by default, and
// an ignored signal would not interrupt poll.
void on_alarm(int) {}

TEST_F(ArpProbe, SignalsDoNotExtendTheWait)
{
	struct sigaction action = {}, saved;
	action.sa_handler = on_alarm; // no SA_RESTART: every tick interrupts poll
	ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
	struct itimerval every_20ms = {{0, 20000}, {0, 20000}}, off = {};
	ASSERT_EQ(setitimer(ITIMER_REAL, &every_20ms, nullptr), 0);
	// About 15 ticks fall into the 300 ms. A probe that began its full wait again after each one
	// would not finish in time, and one that gave up at the first would end too early.
	uint64_t start = torv_get_us();
	int result = probe("10.7.0.99", nullptr, 300);
	uint64_t took = elapsed_ms(start);
	// The timer stops before the old action returns, or a late tick could kill the process.
	setitimer(ITIMER_REAL, &off, nullptr);
	sigaction(SIGALRM, &saved, nullptr);
	EXPECT_EQ(result, 1);
	EXPECT_GE(took, 300u);
	EXPECT_LT(took, 3000u);
}

TEST_F(ArpProbe, PersistentWaitErrorsEndWithTheTimeOut)
{
	for (int failure : {EINTR, ENOMEM}) {
		poll_failure = failure;
		poll_calls = 0;
		// Both errors are retried until the 100 ms are used up, and the address then counts as
		// free.
		EXPECT_EQ(probe("10.7.0.99", nullptr, 100), 1) << failure;
		// At least a millisecond is charged for every failed wait.
		EXPECT_LE(poll_calls.load(), 101) << failure;
	}
}

TEST_F(ArpProbe, OtherWaitErrorIsAFailure)
{
	// Here a single call and -1 are expected: this error is neither retried nor taken as a sign
	// that the address is free.
	poll_failure = EINVAL;
	poll_calls = 0;
	EXPECT_EQ(probe("10.7.0.99", nullptr, 1000), -1);
	EXPECT_EQ(poll_calls.load(), 1);
}

} // namespace
