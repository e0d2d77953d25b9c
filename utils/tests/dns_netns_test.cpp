// SPDX-License-Identifier: MIT
// The resolver on a running loop, against fake servers on loopback
// addresses of the test's own namespace and against dnsmasq.
#include <utils/dns.h>
#include <utils/dns_codec.h>
#include <utils/inetd.h>

#include "alloc_failure.h"
#include "dns_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>

using namespace dnstest;

// Time seams: the loop's clock and the resolver's uptime run ahead of the
// real ones by what a test adds, so hours pass at once. The test waits by
// sleeping and polling, never on a clock it moves.
static std::atomic<long> loop_clock_offset_s{0};
static std::atomic<long> uptime_offset_s{0};

extern "C" int clock_gettime(clockid_t clock, struct timespec *ts)
{
	if (syscall(SYS_clock_gettime, clock, ts) != 0)
		return -1;
	if (clock == CLOCK_MONOTONIC)
		ts->tv_sec += loop_clock_offset_s.load();
	if (clock == CLOCK_BOOTTIME)
		ts->tv_sec += uptime_offset_s.load();
	return 0;
}

// Receive seam: the loop thread's next recvfrom fails with this errno.
static std::atomic<int> loop_recv_errno{0};
static pthread_t loop_thread;

extern "C" ssize_t recvfrom(int fd, void *buf, size_t len, int flags, struct sockaddr *from,
			    socklen_t *from_len)
{
	if (pthread_equal(pthread_self(), loop_thread)) {
		int fake = loop_recv_errno.exchange(0);
		if (fake) {
			errno = fake;
			return -1;
		}
	}
	return static_cast<ssize_t>(syscall(SYS_recvfrom, fd, buf, len, flags, from, from_len));
}

// Wait seam: when armed (1), the loop thread's next select, its set already
// made, holds (2) until the test releases it (0). A wait that fails with
// EBADF is noted.
static std::atomic<int> hold_select{0};
static std::atomic<bool> select_bad_descriptor{false};

extern "C" int select(int count, fd_set *read_set, fd_set *write_set, fd_set *except_set,
		      struct timeval *timeout)
{
	using select_fn = int (*)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
	static select_fn real_select = reinterpret_cast<select_fn>(dlsym(RTLD_NEXT, "select"));
	bool on_loop = pthread_equal(pthread_self(), loop_thread);
	int armed = 1;
	if (on_loop && hold_select.compare_exchange_strong(armed, 2))
		while (hold_select.load() == 2)
			usleep(100);
	int ready = real_select(count, read_set, write_set, except_set, timeout);
	if (on_loop && ready < 0 && errno == EBADF)
		select_bad_descriptor = true;
	return ready;
}

// Random seam: while random_fill is 0 to 255, every random byte that the
// library draws from the kernel is that byte.
static std::atomic<int> random_fill{-1};

extern "C" ssize_t getrandom(void *buf, size_t len, unsigned int flags)
{
	int fill = random_fill.load();
	if (fill < 0)
		return static_cast<ssize_t>(syscall(SYS_getrandom, buf, len, flags));
	std::memset(buf, fill, len);
	return static_cast<ssize_t>(len);
}

// Sweep seam: the resolver registers its 300-second sweep through the
// loop's exported call; the test keeps the callback to run it at will.
static std::atomic<inet_timer_fn> resolver_sweep{nullptr};

extern "C" int inet_add_timer(inet_timer_fn fn, void *arg, uint32_t interval_s, int mode)
{
	using add_fn = int (*)(inet_timer_fn, void *, uint32_t, int);
	static add_fn real_add = reinterpret_cast<add_fn>(dlsym(RTLD_NEXT, "inet_add_timer"));
	if (interval_s == 300 && mode == INET_TIMER_REPEAT)
		resolver_sweep = fn;
	return real_add(fn, arg, interval_s, mode);
}

namespace {

struct Event {
	bool resolved;
	uint32_t addr;
	int code;
	void *user;
};

std::mutex events_mutex;
std::vector<Event> events;

void on_resolved(uint32_t addr, void *user)
{
	std::lock_guard<std::mutex> guard(events_mutex);
	events.push_back({true, addr, 0, user});
}

void on_failed(void *user, int code)
{
	std::lock_guard<std::mutex> guard(events_mutex);
	events.push_back({false, 0, code, user});
}

std::vector<Event> take_events()
{
	std::lock_guard<std::mutex> guard(events_mutex);
	std::vector<Event> taken;
	taken.swap(events);
	return taken;
}

size_t event_count()
{
	std::lock_guard<std::mutex> guard(events_mutex);
	return events.size();
}

bool poll_until(const std::function<bool()> &done, int timeout_ms = 5000)
{
	for (int waited = 0; waited < timeout_ms; waited += 2) {
		if (done())
			return true;
		usleep(2000);
	}
	return done();
}

bool wait_events(size_t count)
{
	return poll_until([count] { return event_count() >= count; });
}

void sync_loop();

// Waits for an outcome and checks that no second one follows.
void only_event(Event *event)
{
	ASSERT_TRUE(wait_events(1));
	sync_loop();
	std::vector<Event> got = take_events();
	ASSERT_EQ(got.size(), 1u);
	*event = got[0];
}

// Returns after the loop finished a whole pass that began after the call:
// every datagram already queued and every timer already due has been
// handled.
void sync_loop()
{
	static std::atomic<int> stage;
	stage = 0;
	inet_add_high_precision_timer(
		[](void *) {
			inet_add_high_precision_timer([](void *) { stage = 2; }, nullptr, 1,
						      INET_TIMER_ONCE);
		},
		nullptr, 1, INET_TIMER_ONCE);
	ASSERT_TRUE(poll_until([] { return stage == 2; }));
}

uint32_t provided[3];
int provider_result;

int provider(uint32_t *s1, uint32_t *s2, uint32_t *s3)
{
	*s1 = provided[0];
	*s2 = provided[1];
	*s3 = provided[2];
	return provider_result;
}

void start_loop_once()
{
	static bool started;
	if (started)
		return;
	started = true;
	ASSERT_TRUE(loopback_up());
	// Before anything can send: no query may leave for the public resolvers.
	ASSERT_EQ(dns_set_fallback_servers(nullptr, nullptr), 0);
	ASSERT_EQ(inet_init(), 0);
	ASSERT_EQ(dns_list_init(), 0);
	std::thread([] {
		loop_thread = pthread_self();
		inet_start_loop();
	}).detach();
	ASSERT_TRUE(poll_until([] { return !pthread_equal(loop_thread, pthread_t()); }));
}

const uint32_t x1 = ip("10.0.0.1"), x2 = ip("10.0.0.2"), x3 = ip("10.0.0.3");

class Resolver : public ::testing::Test {
protected:
	static void SetUpTestSuite() { start_loop_once(); }
	void SetUp() override
	{
		ASSERT_TRUE(s2.bound() && s3.bound() && s4.bound());
		take_events();
		provide({s2.addr(), 0, 0});
		ASSERT_EQ(dns_set_fallback_servers(nullptr, nullptr), 0);
		register_get_dns_server_handle(provider);
	}
	void TearDown() override
	{
		alloc_failure::disarm();
		hold_select = 0;
		dns_set_random_case(0);
		if (random_fill >= 0)
			fill_random_bytes(-1);
		for (auto &key : keys)
			dns_query_free(key.first.c_str(), on_resolved, on_failed, key.second);
	}

	static void provide(std::array<uint32_t, 3> servers, int result = 0)
	{
		std::copy(servers.begin(), servers.end(), provided);
		provider_result = result;
	}
	void start(const std::string &name, void *user = nullptr)
	{
		keys.emplace_back(name, user);
		dns_query_start(name.c_str(), on_resolved, on_failed, user);
	}
	// Starts a lookup and has s2 answer it with these addresses.
	void resolve_through_s2(const std::string &name, const std::vector<uint32_t> &addrs,
				void *user = nullptr)
	{
		start(name, user);
		Query q;
		ASSERT_TRUE(s2.receive(q));
		s2.send_to(q.from, answer(q, addrs));
		ASSERT_TRUE(wait_events(1));
	}
	// Addresses that further starts of a cached key hand out at once.
	std::vector<uint32_t> hand_outs(const std::string &name, int count, void *user = nullptr)
	{
		std::vector<uint32_t> got;
		for (int i = 0; i < count; i++) {
			start(name, user);
			for (const Event &e : take_events())
				got.push_back(e.resolved ? e.addr : 0);
		}
		return got;
	}

	// first and the addresses that count - 1 further starts hand out.
	std::set<uint32_t> cached_set(uint32_t first, const std::string &name, size_t count,
				      void *user = nullptr)
	{
		std::vector<uint32_t> rest = hand_outs(name, int(count) - 1, user);
		std::set<uint32_t> all(rest.begin(), rest.end());
		all.insert(first);
		return all;
	}

	// Random bytes from now on: all fill (0 to 255), or the kernel's (-1).
	// The library keeps a batch of 256 bytes; 128 query IDs use up what
	// it holds of the batch drawn before.
	void fill_random_bytes(int fill)
	{
		random_fill = fill;
		int sock = socket(AF_INET, SOCK_DGRAM, 0);
		for (int i = 0; i < 128; i++)
			send_dns_query_packet("ok.test", s4.addr(), sock);
		close(sock);
		s4.drain(0);
	}

	FakeServer s2{"127.0.0.2"}, s3{"127.0.0.3"}, s4{"127.0.0.4"};
	std::vector<std::pair<std::string, void *>> keys;
};

TEST_F(Resolver, ResultsKnownAtOnceComeBeforeStartReturns)
{
	start("10.1.2.3");
	std::vector<Event> got = take_events();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_TRUE(got[0].resolved);
	EXPECT_EQ(got[0].addr, ip("10.1.2.3"));

	const std::string too_long(128, 'a');
	// 128 characters in labels that the codec takes: too long for a record.
	const std::string too_long_labels =
		std::string(63, 'a') + "." + std::string(62, 'b') + ".c";
	for (const char *name : {"a..b", "a.", too_long.c_str(), too_long_labels.c_str()}) {
		SCOPED_TRACE(name);
		dns_query_start(name, on_resolved, on_failed, nullptr);
		got = take_events();
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0].code, DNS_ERR_PARAM);
	}
	dns_query_start(nullptr, on_resolved, on_failed, nullptr);
	dns_query_start("ok.test", nullptr, on_failed, &provided);
	got = take_events();
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].code, DNS_ERR_PARAM);
	EXPECT_EQ(got[1].user, &provided);
	EXPECT_EQ(s2.drain(100), 0);

	// Loopback and other unusable literals are looked up like names.
	start("127.0.0.1");
	Query q;
	EXPECT_TRUE(s2.receive(q));
	EXPECT_EQ(event_count(), 0u);
}

TEST_F(Resolver, NoServerFromTheProviderFailsAlthoughFallbacksExist)
{
	ASSERT_EQ(dns_set_fallback_servers("127.0.0.3", nullptr), 0);
	const std::function<void()> setups[] = {
		[] { register_get_dns_server_handle(nullptr); },
		[] {
			register_get_dns_server_handle(provider);
			provide({ip("127.0.0.2"), 0, 0}, -1);
		},
		[] {
			provide({0, 0, 0});
		},
	};
	for (auto &setup : setups) {
		setup();
		start("ok.test");
		std::vector<Event> got = take_events();
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0].code, DNS_ERR_NO_SERVER);
	}
	EXPECT_EQ(s2.drain(100) + s3.drain(0), 0);
}

TEST_F(Resolver, EachServerIsAskedOnce)
{
	EXPECT_EQ(dns_set_fallback_servers("1.2.3", nullptr), -1);
	ASSERT_EQ(dns_set_fallback_servers("127.0.0.3", "127.0.0.4"), 0);
	// The provider names the primary fallback, in each of its three slots.
	int users[3];
	for (int slot = 0; slot < 3; slot++) {
		SCOPED_TRACE(slot);
		std::array<uint32_t, 3> servers = {0, 0, 0};
		servers[slot] = s3.addr();
		provide(servers);
		start("ok.test", &users[slot]);
		EXPECT_EQ(s3.drain(100), 1);
		EXPECT_EQ(s4.drain(0), 1);
		EXPECT_EQ(s2.drain(0), 0);
	}
}

TEST_F(Resolver, NamesOfUpTo127CharactersAreLookedUp)
{
	const std::string name = std::string(63, 'a') + "." + std::string(61, 'b') + ".c";
	ASSERT_EQ(name.size(), 127u);
	start(name);
	Query q;
	ASSERT_TRUE(s2.receive(q));
	EXPECT_EQ(q.question(), Packet().question(name.c_str()).b);
	EXPECT_EQ(event_count(), 0u);
}

enum class Outcome { Dropped, Fails, Resolves };

struct AnswerCase {
	const char *what;
	std::function<void(Resolver &, const Query &, FakeServer &)> reply;
	Outcome outcome;
	int code;
	std::set<uint32_t> addrs;
};

Bytes with_flags(Bytes b, unsigned flags)
{
	b[2] = static_cast<uint8_t>(flags >> 8);
	b[3] = static_cast<uint8_t>(flags);
	return b;
}

// clang-format off
std::vector<AnswerCase> answer_cases()
{
	using R = Resolver;
	auto send = [](const Query &q, FakeServer &s2, Bytes b) { s2.send_to(q.from, b); };
	return {
		{"foreign id", [=](R &, const Query &q, FakeServer &s) {
			Query other = q;
			other.data[1] ^= 1;
			send(q, s, answer(other, {x1}));
		}, Outcome::Dropped, 0, {}},
		{"source port other than 53", [](R &, const Query &q, FakeServer &) {
			FakeServer other_port("127.0.0.2", 5353);
			other_port.send_to(q.from, answer(q, {x1}));
		}, Outcome::Dropped, 0, {}},
		{"server not asked", [](R &, const Query &q, FakeServer &) {
			FakeServer stranger("127.0.0.9");
			stranger.send_to(q.from, answer(q, {x1}));
		}, Outcome::Dropped, 0, {}},
		{"no question", [=](R &, const Query &q, FakeServer &s) {
			send(q, s, Packet().header(q.id(), 0x8180, 0, 1).a_record(x1).b);
		}, Outcome::Dropped, 0, {}},
		{"two questions", [=](R &, const Query &q, FakeServer &s) {
			send(q, s, Packet().header(q.id(), 0x8180, 2, 1).raw(q.question())
				.raw(q.question()).a_record(x1).b);
		}, Outcome::Dropped, 0, {}},
		{"another name asked", [=](R &, const Query &q, FakeServer &s) {
			send(q, s, Packet().header(q.id(), 0x8180, 1, 1).question("ok.tesu")
				.a_record(x1).b);
		}, Outcome::Dropped, 0, {}},
		{"another type asked", [=](R &, const Query &q, FakeServer &s) {
			send(q, s, Packet().header(q.id(), 0x8180, 1, 1).name("ok.test").u16(28).u16(1)
				.a_record(x1).b);
		}, Outcome::Dropped, 0, {}},
		{"shorter than a header", [=](R &, const Query &q, FakeServer &s) {
			send(q, s, Bytes(q.data.begin(), q.data.begin() + 5));
		}, Outcome::Dropped, 0, {}},
		{"rcode 3", [=](R &, const Query &q, FakeServer &s) {
			send(q, s, answer(q, {}, 3));
		}, Outcome::Fails, DNS_ERR_REFUSED, {}},
		{"qr clear", [=](R &, const Query &q, FakeServer &s) {
			send(q, s, with_flags(answer(q, {x1}), 0x0100));
		}, Outcome::Fails, DNS_ERR_REFUSED, {}},
		{"only a cname", [=](R &, const Query &q, FakeServer &s) {
			send(q, s, Packet().header(q.id(), 0x8180, 1, 1).raw(q.question()).pointer(12)
				.record(5, 1, Packet().name("x.test").b).b);
		}, Outcome::Fails, DNS_ERR_NO_ADDRESS, {}},
		{"address of 6 bytes, address of class 3", [=](R &, const Query &q, FakeServer &s) {
			send(q, s, Packet().header(q.id(), 0x8180, 1, 2).raw(q.question()).pointer(12)
				.record(1, 1, {10, 0, 0, 1, 0, 0}).pointer(12)
				.record(1, 3, Packet::addr_bytes(x1)).b);
		}, Outcome::Fails, DNS_ERR_NO_ADDRESS, {}},
		{"record cut short", [=](R &, const Query &q, FakeServer &s) {
			Bytes b = answer(q, {x1});
			b.pop_back();
			send(q, s, b);
		}, Outcome::Fails, DNS_ERR_NO_ADDRESS, {}},
		{"question echoed in upper case", [=](R &, const Query &q, FakeServer &s) {
			Bytes b = answer(q, {x1});
			for (size_t i = 13; i < 13 + 7; i++)
				b[i] = static_cast<uint8_t>(std::toupper(b[i]));
			send(q, s, b);
		}, Outcome::Resolves, 0, {x1}},
		{"cname, then a records with pointer owners", [=](R &, const Query &q, FakeServer &s) {
			send(q, s, Packet().header(q.id(), 0x8180, 1, 3).raw(q.question()).pointer(12)
				.record(5, 1, Packet().name("x.test").b).a_record(x1).a_record(x2).b);
		}, Outcome::Resolves, 0, {x1, x2}},
		{"ancount beyond the data", [=](R &, const Query &q, FakeServer &s) {
			Bytes b = answer(q, {x1});
			b[7] = 4;
			send(q, s, b);
		}, Outcome::Resolves, 0, {x1}},
	};
}
// clang-format on

TEST_F(Resolver, AnswersAreCheckedBeforeTheyCount)
{
	const uint32_t genuine = ip("10.9.9.9");
	for (const AnswerCase &c : answer_cases()) {
		SCOPED_TRACE(c.what);
		start("ok.test", const_cast<char *>(c.what));
		Query q;
		ASSERT_TRUE(s2.receive(q));
		c.reply(*this, q, s2);
		if (c.outcome == Outcome::Dropped) {
			sync_loop();
			EXPECT_EQ(event_count(), 0u);
			// The lookup still waits for the genuine answer.
			s2.send_to(q.from, answer(q, {genuine}));
		}
		Event got;
		ASSERT_NO_FATAL_FAILURE(only_event(&got));
		EXPECT_EQ(got.user, c.what);
		switch (c.outcome) {
		case Outcome::Dropped:
			EXPECT_TRUE(got.resolved);
			EXPECT_EQ(got.addr, genuine);
			break;
		case Outcome::Fails:
			EXPECT_EQ(got.code, c.code);
			break;
		case Outcome::Resolves:
			EXPECT_TRUE(got.resolved);
			EXPECT_EQ(c.addrs.count(got.addr), 1u);
			// The rest of the answer's addresses are cached.
			EXPECT_EQ(cached_set(got.addr, "ok.test", c.addrs.size(),
					     const_cast<char *>(c.what)),
				  c.addrs);
			break;
		}
	}
}

TEST_F(Resolver, FailedAnswerWhileAnotherServerIsPendingIsDropped)
{
	provide({s2.addr(), s3.addr(), 0});
	start("ok.test");
	Query q2, q3;
	ASSERT_TRUE(s2.receive(q2));
	ASSERT_TRUE(s3.receive(q3));
	// A duplicated error answer must not count for the other server.
	s2.send_to(q2.from, answer(q2, {}, 3));
	s2.send_to(q2.from, answer(q2, {}, 3));
	sync_loop();
	EXPECT_EQ(event_count(), 0u);
	s3.send_to(q3.from, answer(q3, {x1}));
	Event got;
	ASSERT_NO_FATAL_FAILURE(only_event(&got));
	EXPECT_TRUE(got.resolved);
	EXPECT_EQ(got.addr, x1);
}

TEST_F(Resolver, CacheHandsOutEachAddressOnceThenLooksUpAgain)
{
	provide({s2.addr(), s3.addr(), 0});
	start("ok.test");
	Query q2, q3;
	ASSERT_TRUE(s2.receive(q2));
	ASSERT_TRUE(s3.receive(q3));
	s2.send_to(q2.from, answer(q2, {x1, x2}));
	s3.send_to(q3.from, answer(q3, {x2, x3}));
	Event got;
	ASSERT_NO_FATAL_FAILURE(only_event(&got));
	EXPECT_TRUE(got.addr == x1 || got.addr == x2);
	EXPECT_EQ(cached_set(got.addr, "ok.test", 3), (std::set<uint32_t>{x1, x2, x3}));
	EXPECT_EQ(s2.drain(50) + s3.drain(0), 0);

	start("ok.test");
	EXPECT_EQ(event_count(), 0u);
	EXPECT_EQ(s2.drain(100), 1);
	EXPECT_EQ(s3.drain(0), 1);
}

TEST_F(Resolver, CacheKeepsDistinctAddressesOfEightRecordsInShuffledOrder)
{
	std::vector<uint32_t> sent;
	for (int i = 1; i <= 10; i++)
		sent.push_back(ip(("10.0.1." + std::to_string(i)).c_str()));
	sent.insert(sent.begin() + 2, sent[0]); // a repeat inside the answer
	// The walk takes eight records; the repeat among them is cached once.
	const std::set<uint32_t> cached(sent.begin(), sent.begin() + 8);
	ASSERT_EQ(cached.size(), 7u);
	std::set<std::vector<uint32_t>> orders;
	for (int round = 0; round < 6; round++) {
		resolve_through_s2("ok.test", sent);
		std::vector<uint32_t> order = {take_events().at(0).addr};
		for (uint32_t a : hand_outs("ok.test", 6))
			order.push_back(a);
		EXPECT_EQ(std::set<uint32_t>(order.begin(), order.end()), cached);
		orders.insert(order);
		start("ok.test"); // all handed out: a new lookup
		EXPECT_EQ(s2.drain(100), 1);
		dns_query_free("ok.test", on_resolved, on_failed, nullptr);
	}
	EXPECT_GT(orders.size(), 1u);
}

std::vector<uint32_t> addresses(int first, int count)
{
	std::vector<uint32_t> out;
	for (int i = first; i < first + count; i++)
		out.push_back(ip(("10.0.2." + std::to_string(i)).c_str()));
	return out;
}

struct FullCacheCase {
	const char *what;
	std::vector<uint32_t> first, second; // the answers of s2 and of s3
	std::vector<uint32_t> cached;
};

// The cache holds eight addresses: the rest of a longer answer, or of a
// later one, is dropped. The ninth start finds them all handed out and
// looks the name up again on the same record.
TEST_F(Resolver, CacheHoldsEightAddressesAndTheNinthStartLooksUpAgain)
{
	std::vector<uint32_t> five_then_three = addresses(1, 5);
	for (uint32_t a : addresses(11, 3))
		five_then_three.push_back(a);
	const FullCacheCase cases[] = {
		{"one answer of ten", addresses(1, 10), {}, addresses(1, 8)},
		{"answers of five and eight", addresses(1, 5), addresses(11, 8), five_then_three},
	};
	for (const FullCacheCase &c : cases) {
		SCOPED_TRACE(c.what);
		void *user = const_cast<char *>(c.what);
		bool two = !c.second.empty();
		provide({s2.addr(), two ? s3.addr() : 0, 0});
		start("ok.test", user);
		Query q2, q3;
		ASSERT_TRUE(s2.receive(q2));
		s2.send_to(q2.from, answer(q2, c.first));
		ASSERT_TRUE(wait_events(1));
		if (two) {
			ASSERT_TRUE(s3.receive(q3));
			s3.send_to(q3.from, answer(q3, c.second));
			sync_loop();
		}
		std::vector<uint32_t> handed = {take_events().at(0).addr};
		for (uint32_t a : hand_outs("ok.test", 7, user))
			handed.push_back(a);
		EXPECT_EQ(std::set<uint32_t>(handed.begin(), handed.end()),
			  std::set<uint32_t>(c.cached.begin(), c.cached.end()));

		start("ok.test", user);
		EXPECT_EQ(event_count(), 0u);
		ASSERT_TRUE(s2.receive(q2));
		EXPECT_EQ(s3.drain(100), two ? 1 : 0);
		s2.send_to(q2.from, answer(q2, {x1}));
		Event got;
		ASSERT_NO_FATAL_FAILURE(only_event(&got));
		EXPECT_TRUE(got.resolved);
		EXPECT_EQ(got.addr, x1);
		EXPECT_EQ(got.user, user);
	}
}

TEST_F(Resolver, NewServersStartANewLookupInsteadOfHandingOutTheCache)
{
	resolve_through_s2("ok.test", {x1, x2});
	take_events();
	provide({s3.addr(), 0, 0});
	start("ok.test");
	EXPECT_EQ(event_count(), 0u);
	Query q;
	ASSERT_TRUE(s3.receive(q));
	s3.send_to(q.from, answer(q, {x3}));
	Event got;
	ASSERT_NO_FATAL_FAILURE(only_event(&got));
	EXPECT_EQ(got.addr, x3);
	EXPECT_EQ(s2.drain(0), 0);
}

TEST_F(Resolver, EachUserValueHasItsOwnLookup)
{
	int a, b;
	resolve_through_s2("ok.test", {x1, x2}, &a);
	take_events();
	start("ok.test", &b);
	EXPECT_EQ(s2.drain(100), 1);
	EXPECT_EQ(event_count(), 0u);
}

TEST_F(Resolver, NoAnswerTimesOutAfterFiveSeconds)
{
	start("ok.test");
	Query q;
	ASSERT_TRUE(s2.receive(q));
	loop_clock_offset_s += 3;
	sync_loop();
	EXPECT_EQ(event_count(), 0u);
	loop_clock_offset_s += 2;
	sync_loop();
	std::vector<Event> got = take_events();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].code, DNS_ERR_TIMEOUT);
	// No retransmission within the lookup.
	EXPECT_EQ(s2.drain(0), 0);
}

TEST_F(Resolver, StopEndsTheLookupSilentlyAndFreeForgetsIt)
{
	start("ok.test");
	Query q;
	ASSERT_TRUE(s2.receive(q));
	EXPECT_EQ(dns_query_stop("ok.test", on_resolved, on_failed, nullptr), 0);
	s2.send_to(q.from, answer(q, {x1}));
	sync_loop();
	EXPECT_EQ(event_count(), 0u);

	start("ok.test"); // nothing was cached: a new lookup
	EXPECT_EQ(s2.drain(100), 1);
	EXPECT_EQ(dns_query_free("ok.test", on_resolved, on_failed, nullptr), 0);
	EXPECT_EQ(dns_query_free("ok.test", on_resolved, on_failed, nullptr), -1);
	EXPECT_EQ(dns_query_stop("ok.test", on_resolved, on_failed, nullptr), -1);
	EXPECT_EQ(dns_query_stop(nullptr, on_resolved, on_failed, nullptr), -1);
	EXPECT_EQ(dns_query_free(nullptr, on_resolved, on_failed, nullptr), -1);
	sync_loop();
	EXPECT_EQ(event_count(), 0u);
}

// True while a UDP socket of this process is bound to port (of any address).
bool port_in_use(in_port_t port)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = port;
	bool in_use =
		bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 && errno == EADDRINUSE;
	close(fd);
	return in_use;
}

// A lookup stopped on another thread while the loop waits with its socket
// in the wait's set: closing the socket under the wait would fail it
// (EBADF) and stall the loop for up to a second. It is closed once the loop
// is past the wait.
TEST_F(Resolver, StopOnAnotherThreadLeavesTheLoopsWaitIntact)
{
	start("ok.test");
	Query q;
	ASSERT_TRUE(s2.receive(q));
	sync_loop(); // the next wait's set holds the lookup's socket
	ASSERT_TRUE(port_in_use(q.from.sin_port));
	select_bad_descriptor = false;
	hold_select = 1;
	ASSERT_TRUE(poll_until([] { return hold_select == 2; }));
	EXPECT_EQ(dns_query_stop("ok.test", on_resolved, on_failed, nullptr), 0);
	hold_select = 0;
	sync_loop();
	EXPECT_FALSE(select_bad_descriptor);
	EXPECT_TRUE(poll_until([&q] { return !port_in_use(q.from.sin_port); }));
	s2.send_to(q.from, answer(q, {x1}));
	sync_loop();
	EXPECT_EQ(event_count(), 0u);
}

struct LastAnswerCase {
	const char *what;
	unsigned rcode;
};

// The lookup's socket and tick go with the last answer it waits for, not
// at the time-out: its port is free at once, and five seconds later
// nothing more is reported.
TEST_F(Resolver, LastAwaitedAnswerEndsTheLookupAtOnce)
{
	const LastAnswerCase cases[] = {{"addresses", 0}, {"refusals", 3}};
	for (const LastAnswerCase &c : cases) {
		SCOPED_TRACE(c.what);
		provide({s2.addr(), s3.addr(), 0});
		start("ok.test", const_cast<char *>(c.what));
		Query q2, q3;
		ASSERT_TRUE(s2.receive(q2));
		ASSERT_TRUE(s3.receive(q3));
		s2.send_to(q2.from, answer(q2, {x1}, c.rcode));
		sync_loop();
		EXPECT_TRUE(port_in_use(q2.from.sin_port)) << "the answer of s3 is still awaited";
		s3.send_to(q3.from, answer(q3, {x2}, c.rcode));
		sync_loop();
		EXPECT_FALSE(port_in_use(q2.from.sin_port));
		loop_clock_offset_s += 5;
		sync_loop();
		std::vector<Event> got = take_events();
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0].resolved, c.rcode == 0);
		EXPECT_EQ(got[0].code, c.rcode ? DNS_ERR_REFUSED : 0);
	}
}

TEST_F(Resolver, ReceiveErrors)
{
	// A readable socket that then has nothing (EAGAIN) is no answer.
	start("ok.test");
	Query q;
	ASSERT_TRUE(s2.receive(q));
	loop_recv_errno = EAGAIN;
	s2.send_to(q.from, answer(q, {x1}));
	ASSERT_TRUE(wait_events(1));
	std::vector<Event> got = take_events();
	EXPECT_TRUE(got[0].resolved);
	EXPECT_EQ(loop_recv_errno, 0);

	start("other.test");
	ASSERT_TRUE(s2.receive(q));
	loop_recv_errno = ENOMEM;
	s2.send_to(q.from, answer(q, {x1}));
	ASSERT_TRUE(wait_events(1));
	got = take_events();
	EXPECT_EQ(got[0].code, DNS_ERR_RECV);
}

// Fails each allocation of a lookup in turn (its record, the loop's socket
// and timer entries, the receive buffer): each is reported with its code,
// or, for the receive buffer, the answer waits in the socket for the next
// pass. LeakSanitizer checks that no failure leaves anything behind.
TEST_F(Resolver, EveryAllocationFailureIsReportedOrRecovered)
{
	ASSERT_TRUE(alloc_failure::watch(reinterpret_cast<void *>(&dns_query_start)));
	std::set<int> codes;
	bool recovered = false;
	for (int n = 1;; n++) {
		SCOPED_TRACE(n);
		alloc_failure::arm(n);
		start("ok.test");
		Query q;
		bool asked = s2.receive(q, 200);
		if (asked)
			s2.send_to(q.from, answer(q, {x1}));
		ASSERT_TRUE(wait_events(1));
		alloc_failure::disarm();
		Event got;
		ASSERT_NO_FATAL_FAILURE(only_event(&got));
		dns_query_free("ok.test", on_resolved, on_failed, nullptr);
		if (!alloc_failure::failed) {
			EXPECT_TRUE(got.resolved); // past the last allocation
			break;
		}
		if (got.resolved) {
			EXPECT_EQ(got.addr, x1);
			recovered = true;
			continue;
		}
		EXPECT_TRUE(got.code == DNS_ERR_NO_MEMORY || got.code == DNS_ERR_ADD_SOCKET ||
			    got.code == DNS_ERR_ADD_TIMER)
			<< got.code;
		if (got.code == DNS_ERR_NO_MEMORY) {
			EXPECT_FALSE(asked); // no record, no query
		}
		codes.insert(got.code);
	}
	EXPECT_EQ(codes, (std::set<int>{DNS_ERR_NO_MEMORY, DNS_ERR_ADD_SOCKET, DNS_ERR_ADD_TIMER}));
	EXPECT_TRUE(recovered);
}

TEST_F(Resolver, SocketOnDescriptorZeroIsWatched)
{
	int saved_stdin = dup(0);
	close(0);
	start("ok.test");
	dup2(saved_stdin, 0);
	close(saved_stdin);
	Query q;
	ASSERT_TRUE(s2.receive(q));
	s2.send_to(q.from, answer(q, {x1}));
	ASSERT_TRUE(wait_events(1));
	EXPECT_TRUE(take_events()[0].resolved);
}

TEST_F(Resolver, CachedAddressesExpireAfterAnHour)
{
	resolve_through_s2("ok.test", {x1, x2, x3});
	take_events();
	uptime_offset_s += 3599;
	EXPECT_EQ(hand_outs("ok.test", 1).size(), 1u);
	uptime_offset_s += 1;
	start("ok.test");
	EXPECT_EQ(event_count(), 0u);
	EXPECT_EQ(s2.drain(100), 1);
}

TEST_F(Resolver, SweepFreesIdleRecordsThatAreSpentOrOld)
{
	int spent, stopped;
	resolve_through_s2("ok.test", {x1, x2, x3}); // two addresses left
	resolve_through_s2("ok.test", {x1}, &spent); // none left
	start("ok.test", &stopped);                  // never got one
	Query q;
	ASSERT_TRUE(s2.receive(q));
	dns_query_stop("ok.test", on_resolved, on_failed, &stopped);
	take_events();

	auto exists = [](void *user) {
		return dns_query_stop("ok.test", on_resolved, on_failed, user) == 0;
	};
	uptime_offset_s += 300;
	loop_clock_offset_s += 300;
	sync_loop();
	EXPECT_TRUE(exists(nullptr));
	EXPECT_FALSE(exists(&spent));
	EXPECT_FALSE(exists(&stopped));

	uptime_offset_s += 3300;
	loop_clock_offset_s += 300;
	sync_loop();
	EXPECT_FALSE(exists(nullptr));
}

// A sweep during a lookup (one that began less than five seconds before
// the sweep was due) frees only idle records: the running lookup keeps its
// record, and its answer still reaches the caller. Moving the loop's clock
// would time the lookup out first, so the sweep is run directly, on the
// loop thread.
TEST_F(Resolver, SweepLeavesARecordWhoseLookupRuns)
{
	ASSERT_NE(resolver_sweep.load(), nullptr);
	int spent;
	resolve_through_s2("ok.test", {x1}, &spent);
	take_events();
	start("ok.test");
	Query q;
	ASSERT_TRUE(s2.receive(q));
	uptime_offset_s += 3600; // too old as well as spent, were it idle
	ASSERT_GE(inet_add_high_precision_timer(resolver_sweep.load(), nullptr, 1, INET_TIMER_ONCE),
		  0);
	sync_loop();
	EXPECT_EQ(dns_query_stop("ok.test", on_resolved, on_failed, &spent), -1)
		<< "the sweep did not run";
	s2.send_to(q.from, answer(q, {x1}));
	Event got;
	ASSERT_NO_FATAL_FAILURE(only_event(&got));
	EXPECT_TRUE(got.resolved);
	EXPECT_EQ(got.addr, x1);
}

Bytes folded(Bytes b)
{
	for (uint8_t &c : b)
		c = static_cast<uint8_t>(std::tolower(c));
	return b;
}

// An answer to q whose question differs from the sent one in case: in
// every letter (lower-cased, or upper-cased if it was sent in lower case),
// or only in the first letter of the name.
Bytes case_changed(const Query &q, bool all)
{
	Bytes b = answer(q, {x1});
	const auto question = b.begin() + 12, end = question + long(q.question().size());
	if (!all) {
		question[1] ^= 0x20;
		return b;
	}
	Bytes sent(question, end);
	bool lower = folded(sent) != sent;
	std::transform(question, end, question, [lower](uint8_t c) {
		return static_cast<uint8_t>(lower ? std::tolower(c) : std::toupper(c));
	});
	return b;
}

TEST_F(Resolver, RandomCaseVariesTheLettersOfTheSentName)
{
	const char name[] = "ntp-1.example.net";
	ASSERT_EQ(dns_set_random_case(1), 0);
	std::set<Bytes> sent;
	for (int i = 0; i < 8; i++) {
		start(name);
		Query q;
		ASSERT_TRUE(s2.receive(q));
		EXPECT_EQ(folded(q.question()), Packet().question(name).b);
		sent.insert(q.question());
		s2.send_to(q.from, answer(q, {x1, x2})); // the case as sent
		Event got;
		ASSERT_NO_FATAL_FAILURE(only_event(&got));
		ASSERT_TRUE(got.resolved);
		// Cached under the caller's name: the next start hands out the other.
		EXPECT_EQ(cached_set(got.addr, name, 2), (std::set<uint32_t>{x1, x2}));
		dns_query_free(name, on_resolved, on_failed, nullptr);
	}
	// Eight draws of 13 letters all alike: p < 2^-90.
	EXPECT_GT(sent.size(), 1u);
}

// The question of name as sent when every random byte is fill: each letter
// of the first 128 bytes upper-cased where its bit (bit i % 8 for byte i)
// is set.
Bytes cased(const std::string &name, unsigned fill)
{
	Bytes b = Packet().question(name.c_str()).b;
	for (size_t i = 0; i < name.size() + 2 && i < 128; i++)
		if (std::isalpha(b[i]))
			b[i] = static_cast<uint8_t>(fill >> (i % 8) & 1 ? std::toupper(b[i])
									: std::tolower(b[i]));
	return b;
}

TEST_F(Resolver, RandomCaseCasesEveryLetterByItsBit)
{
	const std::string names[] = {
		// 16 characters: the last letter's bit is in the third byte drawn.
		"Zz-9.example.abz",
		// 127 characters: the last letter's bit is the last of the mask.
		std::string(62, 'q') + "Z." + std::string(62, 'x') + "z",
	};
	ASSERT_EQ(dns_set_random_case(1), 0);
	for (unsigned fill : {0x00u, 0xFFu, 0x0Fu}) {
		fill_random_bytes(static_cast<int>(fill));
		for (const std::string &name : names) {
			SCOPED_TRACE(testing::Message() << name << " with bytes " << fill);
			start(name);
			Query q;
			ASSERT_TRUE(s2.receive(q));
			EXPECT_EQ(q.question(), cased(name, fill));
			dns_query_free(name.c_str(), on_resolved, on_failed, nullptr);
		}
	}
}

struct CaseCase {
	const char *what;
	bool all;           // every letter, else only the first
	bool off_meanwhile; // the setting is turned off before the answer comes
};

TEST_F(Resolver, RandomCaseRefusesAnAnswerInAnotherCase)
{
	const CaseCase cases[] = {
		{"lower-cased by a forwarder", true, false},
		{"one letter's case flipped", false, false},
		{"setting turned off while the lookup runs", true, true},
	};
	for (const CaseCase &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_EQ(dns_set_random_case(1), 0);
		uint32_t refused = dns_case_mismatches();
		start("ntp.example.net", const_cast<char *>(c.what));
		Query q;
		ASSERT_TRUE(s2.receive(q));
		if (c.off_meanwhile)
			dns_set_random_case(0);
		s2.send_to(q.from, case_changed(q, c.all));
		sync_loop();
		EXPECT_EQ(event_count(), 0u);
		EXPECT_EQ(dns_case_mismatches(), refused + 1);
		// Refused like no answer at all: the lookup times out as usual.
		loop_clock_offset_s += 5;
		sync_loop();
		std::vector<Event> got = take_events();
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0].code, DNS_ERR_TIMEOUT);
	}
	// A genuine answer after a refused one still counts.
	ASSERT_EQ(dns_set_random_case(1), 0);
	start("ntp.example.net");
	Query q;
	ASSERT_TRUE(s2.receive(q));
	s2.send_to(q.from, case_changed(q, true));
	s2.send_to(q.from, answer(q, {x2}));
	Event got;
	ASSERT_NO_FATAL_FAILURE(only_event(&got));
	EXPECT_EQ(got.addr, x2);
}

TEST_F(Resolver, WithoutRandomCaseTheNameIsSentAsGivenAndAnyCaseIsAccepted)
{
	const char name[] = "Ntp-1.Example.NET";
	uint32_t refused = dns_case_mismatches();
	start(name);
	Query q;
	ASSERT_TRUE(s2.receive(q));
	EXPECT_EQ(q.question(), Packet().question(name).b);
	s2.send_to(q.from, case_changed(q, true));
	Event got;
	ASSERT_NO_FATAL_FAILURE(only_event(&got));
	EXPECT_EQ(got.addr, x1);
	EXPECT_EQ(dns_case_mismatches(), refused);
}

// dnsmasq as a real server on 127.0.0.53, with names from a hosts file.
class Dnsmasq : public Resolver {
protected:
	void SetUp() override
	{
		Resolver::SetUp();
		char path[] = "/tmp/dns_test_hosts_XXXXXX";
		int fd = mkstemp(path);
		ASSERT_GE(fd, 0);
		hosts = path;
		const char text[] =
			"10.1.0.1 multi.test\n10.1.0.2 multi.test\n10.1.0.3 multi.test\n"
			"10.2.0.1 one.test\n";
		ASSERT_EQ(write(fd, text, sizeof(text) - 1), ssize_t(sizeof(text) - 1));
		close(fd);
		pid = spawn_dnsmasq("127.0.0.53", hosts, "test");
		ASSERT_GT(pid, 0);
		// Ready once it answers a query of ours.
		FakeServer client("127.0.0.1", 0);
		sockaddr_in server{};
		server.sin_family = AF_INET;
		server.sin_port = htons(53);
		server.sin_addr.s_addr = ip("127.0.0.53");
		Packet probe;
		probe.header(1, 0x0100, 1, 0).question("one.test");
		Query reply;
		bool ready = false;
		for (int i = 0; i < 100 && !ready; i++) {
			client.send_to(server, probe.b);
			ready = client.receive(reply, 50);
		}
		ASSERT_TRUE(ready) << "dnsmasq did not answer";
		provide({ip("127.0.0.53"), 0, 0});
	}
	void TearDown() override
	{
		Resolver::TearDown();
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
		unlink(hosts.c_str());
	}

	pid_t pid = -1;
	std::string hosts;
};

TEST_F(Dnsmasq, ResolvesThroughARealServer)
{
	Event got;
	start("multi.test");
	ASSERT_NO_FATAL_FAILURE(only_event(&got));
	ASSERT_TRUE(got.resolved);
	EXPECT_EQ(cached_set(got.addr, "multi.test", 3),
		  (std::set<uint32_t>{ip("10.1.0.1"), ip("10.1.0.2"), ip("10.1.0.3")}));

	start("one.test");
	ASSERT_NO_FATAL_FAILURE(only_event(&got));
	EXPECT_EQ(got.addr, ip("10.2.0.1"));

	start("nothing.test");
	ASSERT_NO_FATAL_FAILURE(only_event(&got));
	EXPECT_EQ(got.code, DNS_ERR_REFUSED);
}

TEST_F(Dnsmasq, RandomCaseIsKeptByARealServer)
{
	ASSERT_EQ(dns_set_random_case(1), 0);
	uint32_t refused = dns_case_mismatches();
	for (int i = 0; i < 4; i++) {
		Event got;
		start("one.test");
		ASSERT_NO_FATAL_FAILURE(only_event(&got));
		EXPECT_EQ(got.addr, ip("10.2.0.1"));
		dns_query_free("one.test", on_resolved, on_failed, nullptr);
	}
	EXPECT_EQ(dns_case_mismatches(), refused);
}

} // namespace
