// SPDX-License-Identifier: MIT
// The bus between handlers, raw netlink peers and forked processes, in a
// private network namespace over the test transport.
#include "bus_harness.h"
#include "standard_descriptors.h"
#include "test_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace bus_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Drives the bus end to end: handlers, raw netlink sockets and forked children exchange real
// datagrams, and the tests check return codes, printed text, bytes on the wire and the handler's
// tables. Nothing is dispatched in the background, so a test has to pump a handler or call
// dms_receive before its callbacks run or its neighbour table changes. Callbacks are plain
// function pointers that cannot capture, so they report through globals such as got and runs,
// which have to be reset before use. The transport is installed by this initialiser, because
// handlers reach their sockets through g_network_module.
static const bool transport_installed = (dms_test_transport_install(), true);

namespace {

// Owns one handler for the length of a scope. A failed creation leaves h null, which
// dms_destroy_handler accepts, so a test may stop at its ASSERT_TRUE(h.h). The conversion lets the
// object be passed wherever the API takes a handler pointer.
struct Handler {
	dms_handler *h;
	explicit Handler(uint32_t id) : h(dms_create_handler(id)) {}
	~Handler() { dms_destroy_handler(h); }
	operator dms_handler *() const { return h; }
};

// Received messages, recorded by the test callbacks.
struct Got {
	uint32_t mid;
	std::string payload;
	uint32_t src;
};
std::vector<Got> got;
uint32_t current_mid; // set by the test before the callbacks may run

// A callback is not told which identifier it runs for, so the record takes current_mid from the
// test. The prefix tells record_a from record_b, and the string is built with len because the
// payload carries no terminator.
int record_a(dms_handler *, void *payload, uint32_t len, uint32_t src)
{
	got.push_back({current_mid, "a:" + std::string(static_cast<char *>(payload), len), src});
	return 0;
}

// Needs to be a function of its own: attaching the same identifier with the same callback twice is
// refused with -3, so two records for one identifier take two function addresses.
int record_b(dms_handler *, void *payload, uint32_t len, uint32_t src)
{
	got.push_back({current_mid, "b:" + std::string(static_cast<char *>(payload), len), src});
	return 0;
}

bool contains(const std::string &out, const std::string &text)
{
	return out.find(text) != std::string::npos;
}

class Bus : public testing::Test {
protected:
	// got outlives each test, so leftovers would satisfy the next test's wait for a message. The
	// parameterised fixtures below do not derive from Bus and have to clear the globals they use
	// themselves.
	void SetUp() override { got.clear(); }
};

TEST_F(Bus, NewHandlerHasTheReservedCallbacksAndGroups)
{
	Handler h(1001);
	ASSERT_TRUE(h.h);
	// Creation attaches probe (3), advertise (1) and delete (2) in that order, and each attach
	// goes to the front of the list, so it reads 2, 1, 3.
	EXPECT_EQ(event_mids(h), (std::vector<uint32_t>{2, 1, 3}));
	EXPECT_EQ(h.h->event_count, 3);
	// Each reserved identifier sets bit mid - 1, so 1, 2 and 3 give 1 | 2 | 4 = 7. The mask has to
	// be complete before the bus socket is bound with it.
	EXPECT_EQ(h.h->groups, 7u);
	EXPECT_EQ(dms_get_uid(h), 1001);
	EXPECT_EQ(dms_get_sockfd(h), h.h->fd);
	EXPECT_EQ(dms_get_log_sockfd(h), h.h->log_fd);
	CaptureStdout();
	EXPECT_EQ(dms_get_uid(nullptr), -2);
	EXPECT_EQ(dms_get_sockfd(nullptr), -2);
	EXPECT_EQ(dms_get_log_sockfd(nullptr), -2);
	std::string out = GetCapturedStdout();
	EXPECT_TRUE(contains(out, "[dms_get_log_sockfd()]:[")) << out;
	EXPECT_TRUE(contains(out, "]: params sanity check failed.\n")) << out;
}

TEST_F(Bus, SecondHandlerWithTheSameIdFailsAtBind)
{
	Handler first(1002);
	ASSERT_TRUE(first.h);
	CaptureStdout();
	// The attaches and sockets of the second creation succeed and only the bind of its bus socket
	// is refused, so this also runs the clean-up of a nearly complete handler.
	dms_handler *second = dms_create_handler(1002);
	std::string out = GetCapturedStdout();
	EXPECT_EQ(second, nullptr);
	EXPECT_TRUE(contains(out, "bind: Address already in use")) << out;
	EXPECT_EQ(event_mids(first), (std::vector<uint32_t>{2, 1, 3}));
	// The first one still works: a local delivery reaches it.
	ASSERT_EQ(dms_attach_event(first, 20500, record_a), 0);
	current_mid = 20500;
	ASSERT_EQ(dms_send(first, 20500, "x", 1), 0);
	// Local delivery is a datagram sent to the handler's own port, not a direct call: dms_send
	// only queues it, and the callback runs when the handler receives.
	pump(first, 1000, [] { return !got.empty(); });
	EXPECT_EQ(got.size(), 1u);
}

// Creation with one transport call failing: which call of which slot.
struct CreateFailure {
	const char *name;
	// Which call of each transport function fails, counted from 1. A 0 means that none does, since
	// the counters are incremented before they are compared.
	int init_call, rcvbuf_call, nonblocking_call, sndtimeo_call;
	const char *text;
	// Destruction announces the departure only if the bus socket was opened, so false fits just
	// the row in which that very socket fails.
	bool sends_delete;
};

// The replacements sit in g_network_module as plain function pointers and cannot carry state, so
// the chosen call numbers and the running counts are globals that the test sets before each
// creation.
int fail_init_at, fail_rcvbuf_at, fail_nonblocking_at, fail_sndtimeo_at;
int init_calls, rcvbuf_calls, nonblocking_calls, sndtimeo_calls;
// Taken from g_network_module before the swap, so the calls that are not to fail still open
// sockets the way the installed transport does.
int (*real_init)();

// With fail_init_at = 2 the first call opens the bus socket, the second returns -1, and creation
// gives up before a third.
int failing_init()
{
	return ++init_calls == fail_init_at ? -1 : real_init();
}
int failing_rcvbuf(int fd, int size)
{
	return ++rcvbuf_calls == fail_rcvbuf_at ? -1 : network_set_rcvbuf(fd, size);
}
int failing_nonblocking(int fd)
{
	return ++nonblocking_calls == fail_nonblocking_at ? -1 : network_set_nonblocking(fd);
}
int failing_sndtimeo(int fd, unsigned ms)
{
	return ++sndtimeo_calls == fail_sndtimeo_at ? -1 : network_set_sndtimeo(fd, ms);
}

// The numbers follow the order in open_handler: sockets are opened as fd, ls_fd, log_fd and then
// configured in the same order. Call 2 of network_set_nonblocking is therefore ls_fd, reached
// after fd has passed both of its settings, and call 3 of network_set_sndtimeo is log_fd.
// Reordering those steps means renumbering these rows.
const CreateFailure create_failures[] = {
	{"bus_socket", 1, 0, 0, 0, "sock_create_netlink fail.\n", false},
	{"local_socket", 2, 0, 0, 0, "create local send sock fail.\n", true},
	{"log_socket", 3, 0, 0, 0, "create log send sock fail.\n", true},
	{"rcvbuf", 0, 1, 0, 0, "fd sock_set_rcvbuf fail.\n", true},
	{"fd_nonblocking", 0, 0, 1, 0, "fd sock set_non_blocking fail.\n", true},
	{"ls_fd_nonblocking", 0, 0, 2, 0, "ls_fd sock set_non_blocking fail.\n", true},
	{"log_fd_sndtimeo", 0, 0, 0, 3, "log_fd sock_set_sndtimeo fail.\n", true},
};

class CreateFails : public testing::TestWithParam<CreateFailure> {};

// Each failure has to print its own step, return null, leave no descriptor open and announce a
// departure only where the bus socket existed. The watcher joins groups 1 to 3 beforehand; as
// creation stops before its first advertise, the first datagram it sees has to be the delete.
TEST_P(CreateFails, PrintsItsStepAndReleasesWhatItTook)
{
	RawPeer watcher(2090, 7);
	ASSERT_TRUE(watcher.ok());
	network_module saved = g_network_module;
	real_init = saved.network_init;
	const CreateFailure &c = GetParam();
	fail_init_at = c.init_call, fail_rcvbuf_at = c.rcvbuf_call;
	fail_nonblocking_at = c.nonblocking_call, fail_sndtimeo_at = c.sndtimeo_call;
	init_calls = rcvbuf_calls = nonblocking_calls = sndtimeo_calls = 0;
	g_network_module.network_init = failing_init;
	g_network_module.network_set_rcvbuf = failing_rcvbuf;
	g_network_module.network_set_nonblocking = failing_nonblocking;
	g_network_module.network_set_sndtimeo = failing_sndtimeo;
	// dup returns the lowest free descriptor. Noting that number before and after the creation
	// shows a leak, because a socket left open would take it and push the second result higher.
	int fd_before = dup(0);
	close(fd_before);
	CaptureStdout();
	dms_handler *h = dms_create_handler(1010);
	std::string out = GetCapturedStdout();
	// The real functions have to be back before the handler at the end is created, and before any
	// later test runs, as the table is shared by the whole process.
	g_network_module = saved;
	EXPECT_EQ(h, nullptr);
	EXPECT_TRUE(contains(out, std::string("[dms_create_handler()]:[")));
	EXPECT_TRUE(contains(out, std::string("]: ") + c.text)) << out;
	int fd_after = dup(0); // the lowest free descriptor: none left open
	close(fd_after);
	EXPECT_EQ(fd_after, fd_before);
	Seen s = parse(watcher.receive(c.sends_delete ? 1000 : 100));
	// In the silent case the datagram is empty, and the test counts on parse giving identifier 0
	// for it. The wait is short there because it always runs to its end.
	EXPECT_EQ(s.mid, c.sends_delete ? DMS_MID_DELETE_NEIGHBOR : 0);
	Handler again(1010);
	EXPECT_NE(again.h, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Steps, CreateFails, testing::ValuesIn(create_failures),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bus, AttachAndDetachRefusals)
{
	Handler h(1003);
	ASSERT_TRUE(h.h);
	ASSERT_EQ(dms_attach_event(h, 40, record_a), 0);
	struct Case {
		int rc, want;
		const char *text;
	};
	CaptureStdout();
	// The calls run in order while the array is initialised, so their output falls between the two
	// capture calls. 65577 is 65536 + 41 and would be cut to 41 on the wire. Record 40 has to be
	// attached already for the duplicate row to yield -3.
	Case cases[] = {
		{dms_attach_event(h, 5, record_a), -12, "]: mid 5 is reserved.\n"},
		{dms_detach_event(h, 32, record_a), -12, "]: mid 32 is reserved.\n"},
		{dms_attach_event(h, 40, record_a), -3, "]: callback for mid(40) exists.\n"},
		{dms_attach_event(h, 40, nullptr), -2, "]: params sanity check failed.\n"},
		{dms_attach_event(nullptr, 40, record_a), -2, "]: params sanity check failed.\n"},
		// Would alias identifier 1 (advertise) on the wire; the text the sends print.
		{dms_attach_event(h, 65537, record_a), -2,
		 "]: mid 65537 does not fit in 16 bits.\n"},
		{dms_detach_event(h, 65577, record_a), -2,
		 "]: mid 65577 does not fit in 16 bits.\n"},
	};
	std::string out = GetCapturedStdout();
	for (const Case &c : cases) {
		EXPECT_EQ(c.rc, c.want) << c.text;
		EXPECT_TRUE(contains(out, c.text)) << c.text << "\n" << out;
	}
	// No refusal may change the list or the count: there is still one record for 40 besides the
	// three reserved ones.
	EXPECT_EQ(event_mids(h), (std::vector<uint32_t>{40, 2, 1, 3}));
	EXPECT_EQ(h.h->event_count, 4);
}

TEST_F(Bus, AdvertisesOnAttachAndDetachEvenWhenNothingWasFound)
{
	RawPeer watcher(2001, 1); // group 1: every advertise
	ASSERT_TRUE(watcher.ok());
	Handler h(1004);
	ASSERT_TRUE(h.h);
	// The three attaches during creation send nothing because the bus socket is not open yet, so
	// the first advertise already carries the full list. The probe goes to another group, and the
	// watcher does not see it.
	Seen open = parse(watcher.receive(1000));
	EXPECT_EQ(open.mids, (std::vector<uint32_t>{2, 1, 3}));
	EXPECT_EQ(open.dst_id, 0u);
	EXPECT_EQ(open.src_id, 1004u);

	ASSERT_EQ(dms_attach_event(h, 40, record_a), 0);
	EXPECT_EQ(parse(watcher.receive(1000)).mids, (std::vector<uint32_t>{40, 2, 1, 3}));
	ASSERT_EQ(dms_attach_event(h, 40, record_b), 0);
	// An advertise lists records, not distinct identifiers, so two callbacks on 40 put it in the
	// list twice, and detaching one of them leaves the other.
	EXPECT_EQ(parse(watcher.receive(1000)).mids, (std::vector<uint32_t>{40, 40, 2, 1, 3}));

	CaptureStdout();
	EXPECT_EQ(dms_detach_event(h, 41, record_a), 0);
	std::string out = GetCapturedStdout();
	EXPECT_TRUE(contains(out, "]: handler->id[1004] msg[41] handler[")) << out;
	EXPECT_TRUE(contains(out, "] not found!\n")) << out;
	// A detach that finds no record still returns 0 and sends the unchanged list again. Without
	// this read, that datagram would be mistaken for the one the next detach sends.
	EXPECT_EQ(parse(watcher.receive(1000)).mids, (std::vector<uint32_t>{40, 40, 2, 1, 3}));

	CaptureStdout();
	EXPECT_EQ(dms_detach_event(h, 40, record_a), 0);
	EXPECT_TRUE(contains(GetCapturedStdout(), "]: detach msg[40] handler["));
	EXPECT_EQ(parse(watcher.receive(1000)).mids, (std::vector<uint32_t>{40, 2, 1, 3}));
	EXPECT_EQ(h.h->event_count, 4);
}

// A daemon in a child process: opens a handler, attaches 41, reports what
// it learns and receives, and leaves when told to.
int child_daemon(int up, int down)
{
	dms_handler *h = dms_create_handler(1102);
	if (!h)
		return 1;
	// Static, so that the lambda can use it without a capture; only a lambda without captures
	// converts to the callback pointer.
	static std::string last;
	dms_attach_event(h, 41, [](dms_handler *, void *p, uint32_t len, uint32_t src) {
		last = std::to_string(src) + " " + std::string(static_cast<char *>(p), len);
		return 0;
	});
	tell(up, "open");
	for (;;) {
		std::string cmd = hear(down, 5000);
		if (cmd == "neighbours") {
			pump(h, 300);
			std::string line;
			for (auto &n : neighbours(h)) {
				line += std::to_string(n.first) + ":";
				for (uint32_t m : n.second)
					line += " " + std::to_string(m);
			}
			tell(up, line);
		} else if (cmd == "received") {
			// The condition is there because the message may already have been taken in by an
			// earlier pump, in which case last is set and no time is spent waiting.
			pump(h, 2000, [] { return !last.empty(); });
			tell(up, last);
		} else if (cmd == "send") {
			tell(up, std::to_string(dms_send(h, 40, "from child", 10)));
		} else {
			// Whatever is not a known command ends the loop, \"quit\" included, and the handler is
			// then destroyed, which announces the departure to the parent.
			break;
		}
	}
	dms_destroy_handler(h);
	return 0;
}

TEST_F(Bus, TwoProcessesDiscoverEachOtherExchangeAndPart)
{
	Handler parent(1101);
	ASSERT_TRUE(parent.h);
	ASSERT_EQ(dms_attach_event(parent, 40, record_a), 0);
	ASSERT_EQ(dms_attach_event(parent, 30000, record_a), 0);
	// Started after the parent has attached, so the parent's advertises went out before the child
	// existed. The child can learn of 40 only from the answer to its probe.
	Child child(child_daemon);
	ASSERT_EQ(child.read_line(5000), "open");
	// Its open advertise, its probe (answered with 40 only) and the advertise after attaching 41.
	pump(parent, 3000, [&] {
		auto n = neighbours(parent);
		// The child's queue order is an advertise of three identifiers, its probe, then an
		// advertise of four. Once four are stored, the probe between them has been handled and its
		// answer sent.
		return n.size() == 1 && n[0].second.size() == 4;
	});
	ASSERT_EQ(neighbours(parent).size(), 1u);
	EXPECT_EQ(neighbours(parent)[0].first, 1102u);
	EXPECT_EQ(neighbours(parent)[0].second, (std::vector<uint32_t>{41, 2, 1, 3}));
	child.write_line("neighbours");
	// The parent also has 30000 and the three reserved identifiers attached, but a probe's answer
	// leaves those out.
	EXPECT_EQ(child.read_line(3000), "1101: 40");

	ASSERT_EQ(dms_send(parent, 41, "hello", 5), 0);
	child.write_line("received");
	EXPECT_EQ(child.read_line(3000), "1101 hello");

	current_mid = 40;
	child.write_line("send");
	EXPECT_EQ(child.read_line(3000), "0");
	pump(parent, 2000, [] { return !got.empty(); });
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].payload, "a:from child");
	EXPECT_EQ(got[0].src, 1102u);

	child.write_line("quit");
	EXPECT_EQ(child.wait(), 0);
	// The child has exited, yet its entry stays in the parent's table until the parent receives
	// the delete, hence the pump.
	pump(parent, 2000, [&] { return neighbours(parent).empty(); });
	EXPECT_TRUE(neighbours(parent).empty());
	EXPECT_EQ(parent.h->neighbor_count, 0);
}

TEST_F(Bus, OpenAdvertisesAndProbesDestroyDeletes)
{
	RawPeer watcher(2002, 7);
	ASSERT_TRUE(watcher.ok());
	Child child([](int up, int down) {
		dms_handler *h = dms_create_handler(1201);
		tell(up, h ? "open" : "failed");
		hear(down, 5000);
		dms_destroy_handler(h);
		return 0;
	});
	ASSERT_EQ(child.read_line(5000), "open");
	uint32_t src = 0;
	auto adv = watcher.receive(1000, &src);
	EXPECT_EQ(src, 1201u);
	EXPECT_EQ(parse(adv).mid, DMS_MID_ADVERTISE);
	EXPECT_EQ(parse(adv).mids, (std::vector<uint32_t>{2, 1, 3}));
	auto probe = watcher.receive(1000, &src);
	// 16 bytes of netlink header, 20 of message header, no payload and 4 of CRC make 40. nlmsg_len
	// counts the message alone, 20 + 4 = 24.
	EXPECT_EQ(probe.size(), 40u);
	EXPECT_EQ(parse(probe).mid, DMS_MID_PROBE);
	EXPECT_EQ(parse(probe).nlmsg_len, 24u);
	child.write_line("quit");
	EXPECT_EQ(child.wait(), 0);
	auto del = watcher.receive(1000, &src);
	EXPECT_EQ(src, 1201u);
	EXPECT_EQ(parse(del).mid, DMS_MID_DELETE_NEIGHBOR);
	EXPECT_EQ(parse(del).dst_id, 0u);
	EXPECT_EQ(del.size(), 40u);
}

// Identifiers 33 and 20480 lie just inside the range that is answered, and 20481 just above it.
// The quiet handler has only 30000 and the reserved ones, so it has nothing to report and has to
// stay silent.
TEST_F(Bus, ProbeIsAnsweredWithBusIdentifiersOnly)
{
	Handler quiet(1301), busy(1302);
	ASSERT_TRUE(quiet.h && busy.h);
	ASSERT_EQ(dms_attach_event(quiet, 30000, record_a), 0);
	for (uint32_t mid : {33u, 20480u, 20481u, 40u})
		ASSERT_EQ(dms_attach_event(busy, mid, record_a), 0);
	// Joins no group, so it receives only what is addressed to it. The quiet handler is pumped
	// first, so an answer from it would arrive ahead of the busy one's and fail the source check.
	RawPeer prober(2003);
	ASSERT_TRUE(prober.ok());
	auto probe = datagram(2003, 0, DMS_MID_PROBE, {});
	ASSERT_EQ(prober.send(probe, 1301), 0);
	ASSERT_EQ(prober.send(probe, 1302), 0);
	// Besides the probe, each has the other's advertises queued.
	pump(quiet, 200);
	pump(busy, 200);
	uint32_t src = 0;
	Seen answer = parse(prober.receive(1000, &src));
	EXPECT_EQ(src, 1302u);
	EXPECT_EQ(answer.dst_id, 2003u);
	EXPECT_EQ(answer.mids, (std::vector<uint32_t>{40, 20480, 33}));
	EXPECT_TRUE(prober.receive(200).empty()) << "a handler without bus identifiers answered";
}

TEST_F(Bus, AdvertisePayloadRules)
{
	Handler h(1401);
	ASSERT_TRUE(h.h);
	RawPeer peer(2004);
	ASSERT_TRUE(peer.ok());
	struct Case {
		std::vector<unsigned char> payload;
		std::vector<uint32_t> stored; // empty: refused, table unchanged
		const char *text;
	};
	std::vector<unsigned char> six = mids_payload({44, 0});
	// Leaves 44 and two bytes of the second identifier: one whole entry and a remainder that is
	// ignored.
	six.resize(6);
	Case cases[] = {
		{mids_payload({40, 41}), {40, 41}, ""},
		{six, {44}, ""}, // trailing bytes ignored
		{{}, {}, "]: params sanity check failed."},
		{{1, 0, 0}, {}, "]: params sanity check failed."},
		{mids_payload({40, 0}),
		 {},
		 "]: dms_advertise_cb():Add neighbor failed, invalid format.\n"},
		{mids_payload({45}), {45}, ""},
	};
	// The list expected after each case. It goes from {40, 41} to {44}, stays so through the three
	// refused payloads and ends as {45}. An accepted list replaces the old one, and a zero
	// identifier refuses the whole payload, the valid 40 before it included.
	std::vector<uint32_t> current;
	for (const Case &c : cases) {
		ASSERT_EQ(peer.send(datagram(2004, 1401, DMS_MID_ADVERTISE, c.payload), 1401), 0);
		CaptureStdout();
		// Exactly one datagram per case, so that the captured text belongs to this payload.
		pump_datagrams(h, 1);
		std::string out = GetCapturedStdout();
		if (!c.stored.empty())
			current = c.stored;
		auto n = neighbours(h);
		ASSERT_EQ(n.size(), 1u);
		EXPECT_EQ(n[0].second, current);
		EXPECT_TRUE(contains(out, c.text)) << out;
	}
	EXPECT_EQ(h.h->neighbor_count, 1);
	// A delete from a module not in the table changes nothing.
	RawPeer stranger(2005);
	ASSERT_EQ(stranger.send(datagram(2005, 0, DMS_MID_DELETE_NEIGHBOR, {}), 1401), 0);
	pump_datagrams(h, 1);
	EXPECT_EQ(h.h->neighbor_count, 1);
	ASSERT_EQ(peer.send(datagram(2004, 0, DMS_MID_DELETE_NEIGHBOR, {}), 1401), 0);
	pump_datagrams(h, 1);
	EXPECT_EQ(h.h->neighbor_count, 0);
}

TEST_F(Bus, RoutedSendReachesEveryListenerWithOnlyDstAndCrcDiffering)
{
	Handler h(1501);
	ASSERT_TRUE(h.h);
	RawPeer a(2011), b(2012), other(2013);
	ASSERT_EQ(a.advertise({40}, 1501), 0);
	ASSERT_EQ(b.advertise({39, 40}, 1501), 0);
	ASSERT_EQ(other.advertise({41}, 1501), 0);
	pump(h, 1000, [&] { return neighbours(h).size() == 3; });
	ASSERT_EQ(dms_send(h, 40, "payload", 7), 0);
	auto da = a.receive(1000), db = b.receive(1000);
	ASSERT_EQ(da.size(), 48u); // 16 + 20 + 7 + 4, padded to 48
	ASSERT_EQ(da.size(), db.size());
	EXPECT_EQ(parse(da).nlmsg_len, 31u);
	EXPECT_EQ(parse(da).dst_id, 2011u);
	EXPECT_EQ(parse(db).dst_id, 2012u);
	for (size_t i = 0; i < da.size(); i++) {
		// The addressee is at bytes 28 to 31, 12 into the message behind the 16-byte netlink
		// header. The CRC follows the 7-byte payload at 16 + 20 + 7 = 43 and ends at 46. Byte 47
		// is padding and has to match too, since both copies are packed in the same area.
		bool dst = i >= 28 && i < 32, crc = i >= 43 && i < 47;
		if (!dst && !crc) {
			EXPECT_EQ(da[i], db[i]) << "byte " << i;
		}
	}
	EXPECT_TRUE(other.receive(100).empty());
	// A null payload is sent as an empty one.
	ASSERT_EQ(dms_send(h, 41, nullptr, 100), 0);
	EXPECT_EQ(parse(other.receive(1000)).msg_len, 0);
}

TEST_F(Bus, ListenerThatIsGoneDoesNotSilenceTheOthers)
{
	Handler h(1601);
	ASSERT_TRUE(h.h);
	RawPeer live(2021);
	ASSERT_EQ(live.advertise({40}, 1601), 0);
	{
		RawPeer gone(2022); // advertises, then exits without a delete
		ASSERT_EQ(gone.advertise({40}, 1601), 0);
		pump(h, 1000, [&] { return neighbours(h).size() == 2; });
	}
	// The table lists the newest neighbour first. The order matters: the failing send comes before
	// the live listener, so the fan-out has to carry on after a failure for the live one to get
	// its copy.
	ASSERT_EQ(neighbours(h)[0].first, 2022u); // the gone one comes first
	CaptureStdout();
	EXPECT_EQ(dms_send(h, 40, "x", 1), -1);
	std::string out = GetCapturedStdout();
	EXPECT_FALSE(live.receive(1000).empty());
	const std::string line = "]: msg mid(40) mlen(1) send failed\n";
	size_t first = out.find(line);
	ASSERT_NE(first, std::string::npos) << out;
	// The failure is reported once for the whole call, not once per listener.
	EXPECT_EQ(out.find("send failed", first + line.size()), std::string::npos) << out;
	// Its refused port dropped it: the next sends reach the live one alone
	// and fail no more, until it advertises again.
	ASSERT_EQ(neighbours(h).size(), 1u);
	EXPECT_EQ(h.h->neighbor_count, 1);
	CaptureStdout();
	EXPECT_EQ(dms_send(h, 40, "y", 1), 0);
	EXPECT_EQ(GetCapturedStdout(), "");
	EXPECT_FALSE(live.receive(1000).empty());
	// Binding the same port again is not enough to be routed to. The dropped entry returns only
	// when the handler has received the new advertise.
	RawPeer back(2022);
	ASSERT_EQ(back.advertise({40}, 1601), 0);
	pump(h, 1000, [&] { return neighbours(h).size() == 2; });
	EXPECT_EQ(dms_send(h, 40, "z", 1), 0);
	EXPECT_EQ(parse(back.receive(1000)).payload, std::vector<unsigned char>{'z'});
}

TEST_F(Bus, FullReceiverMakesTheSendFailAtOnce)
{
	Handler h(1701);
	ASSERT_TRUE(h.h);
	// With a buffer this small a few large messages fill it, and nobody reads from it until the
	// loop below is over.
	RawPeer slow(2031, 0, 1); // the smallest receive buffer the kernel allows
	ASSERT_EQ(slow.advertise({40}, 1701), 0);
	pump(h, 1000, [&] { return !neighbours(h).empty(); });
	std::vector<unsigned char> big(DMS_MAX_PAYLOAD, 'z');
	int delivered = 0, rc = 0;
	CaptureStdout();
	// Stops at the first refusal; the bound of 64 keeps the test finite if none comes. The bus
	// socket is non-blocking, so a full receiver makes the send return instead of waiting.
	for (int i = 0; i < 64 && rc == 0; i++) {
		rc = dms_send(h, 40, big.data(), uint32_t(big.size()));
		if (rc == 0)
			delivered++;
	}
	std::string out = GetCapturedStdout();
	EXPECT_EQ(rc, -1);
	EXPECT_TRUE(contains(out, "]: sendto error: Resource temporarily unavailable\n")) << out;
	EXPECT_TRUE(contains(out, "]: msg mid(40) mlen(8192) send failed\n")) << out;
	// A full receiver is there: it stays a neighbour.
	EXPECT_EQ(neighbours(h).size(), 1u);
	int received = 0;
	while (!slow.receive(100).empty())
		received++;
	// Each send that returned 0 is in the queue, and the one that failed left nothing there.
	EXPECT_EQ(received, delivered);
}

TEST_F(Bus, LocalDeliveryComesFromAPortThatIsNotAModuleId)
{
	pid_t pid = getpid();
	Handler h(1801);
	ASSERT_TRUE(h.h);
	ASSERT_EQ(dms_attach_event(h, 20500, record_a), 0);
	ASSERT_EQ(dms_attach_event(h, 40, record_b), 0);
	// Identifiers above the routed range stay in the module, also where a
	// neighbour listens to them.
	RawPeer neighbour(2051);
	ASSERT_EQ(neighbour.advertise({20500, 20600}, 1801), 0);
	pump(h, 1000, [&] { return !neighbours(h).empty(); });
	current_mid = 20500;
	ASSERT_EQ(dms_send(h, 20500, "self", 4), 0);
	// No record of its own and an identifier above the routed range: dms_send returns 0 without
	// sending, although the neighbour advertised 20600.
	EXPECT_EQ(dms_send(h, 20600, "nobody", 6), 0);
	pump(h, 100, [] { return !got.empty(); });
	pump(h, 100); // nothing more may come
	EXPECT_TRUE(neighbour.receive(100).empty());
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].payload, "a:self");
	EXPECT_NE(got[0].src, 1801u);
	// The send sockets are bound outside the module ids, so a module whose
	// id is this process's pid can still open.
	EXPECT_GE(got[0].src, 0x80000000u);
	// The braces matter: with round brackets this line would declare a function taking a uint32_t
	// instead of creating a handler.
	Handler pid_module{uint32_t(pid)};
	EXPECT_NE(pid_module.h, nullptr);
}

TEST_F(Bus, SendtoAndLogSendtoAddressOneModule)
{
	Handler h(1901);
	ASSERT_TRUE(h.h);
	RawPeer target(2041), collector(5000), listener34(2042);
	uint32_t src = 0;
	// An addressed send does not look at the neighbour table, so the target gets the message
	// without ever having advertised. The source port is the handler's id because its bus socket
	// was passed in.
	ASSERT_EQ(dms_sendto(h, dms_get_sockfd(h), 20481, "p", 1, 2041), 0);
	Seen s = parse(target.receive(1000, &src));
	EXPECT_EQ(src, 1901u);
	EXPECT_EQ(s.dst_id, 2041u);
	EXPECT_EQ(s.src_id, 1901u);
	EXPECT_EQ(s.mid, 20481);

	// Up to 20480 a log message goes out only while someone listens for it.
	EXPECT_EQ(dms_log_sendto(h, dms_get_log_sockfd(h), 34, "log", 3, 5000), 0);
	// The log send returned 0 although nothing went out: an identifier in the routed range without
	// a listener is skipped silently. 30000 lies above that range and is sent regardless.
	EXPECT_TRUE(collector.receive(200).empty());
	EXPECT_EQ(dms_log_sendto(h, dms_get_log_sockfd(h), 30000, "priv", 4, 5000), 0);
	EXPECT_EQ(parse(collector.receive(1000)).mid, 30000);
	ASSERT_EQ(listener34.advertise({34}, 1901), 0);
	pump(h, 1000, [&] { return !neighbours(h).empty(); });
	EXPECT_EQ(dms_log_sendto(h, dms_get_log_sockfd(h), 34, "log", 3, 5000), 0);
	s = parse(collector.receive(1000, &src));
	EXPECT_EQ(s.mid, 34);
	EXPECT_EQ(std::string(s.payload.begin(), s.payload.end()), "log");
	EXPECT_NE(src, 1901u); // from the log socket
	// The listener only opens the gate for identifier 34; the message still goes to the addressee
	// 5000 alone.
	EXPECT_TRUE(listener34.receive(100).empty());
}

TEST_F(Bus, SendsZeroReservedBytesAndPaddingAndNeverReuseAStalePayload)
{
	Handler h(1921);
	ASSERT_TRUE(h.h);
	RawPeer target(2043);
	// Junk where the last message was, as after a longer one. Payloads of 8,
	// 5, 6 and 7 bytes leave 0, 3, 2 and 1 bytes of padding behind the CRC.
	for (uint32_t len : {8u, 5u, 6u, 7u}) {
		// Reserved or padding bytes that the packing did not write would show up as 0xFF in the
		// received datagram.
		std::memset(h.h->tx_area, 0xFF, sizeof(h.h->tx_area));
		ASSERT_EQ(dms_sendto(h, dms_get_sockfd(h), 40, "seven!!!", len, 2043), 0);
		auto d = target.receive(1000);
		size_t end = DMS_NLHDR_LEN + DMS_MSG_LEN(len);
		// For 5 bytes, end is 16 + 20 + 5 + 4 = 45, rounded up to 48, which leaves three padding
		// bytes to check. For 8 bytes, end is 48 and there are none.
		ASSERT_EQ(d.size(), (end + 3) & ~size_t(3)) << len;
		EXPECT_EQ(d[DMS_NLHDR_LEN + 6], 0);
		EXPECT_EQ(d[DMS_NLHDR_LEN + 7], 0);
		for (size_t i = end; i < d.size(); i++)
			EXPECT_EQ(d[i], 0) << "padding byte " << i << " behind " << len << " bytes";
	}
	// Same identifier, length, source and addressee: the new payload goes out.
	ASSERT_EQ(dms_sendto(h, dms_get_sockfd(h), 40, "another", 7, 2043), 0);
	Seen s = parse(target.receive(1000));
	EXPECT_EQ(std::string(s.payload.begin(), s.payload.end()), "another");
}

TEST_F(Bus, SendRefusals)
{
	Handler h(1951);
	ASSERT_TRUE(h.h);
	// Opened after the handler, so the advertise sent at creation is not in its queue and silence
	// at the end means that no refused send got out.
	RawPeer watcher(2051, 1);
	ASSERT_EQ(watcher.advertise({1}, 1951), 0); // would receive an aliased advertise
	pump(h, 500, [&] { return !neighbours(h).empty(); });
	std::vector<unsigned char> big(DMS_MAX_PAYLOAD + 1);
	CaptureStdout();
	EXPECT_EQ(dms_send(h, 40, big.data(), uint32_t(big.size())), -7);
	EXPECT_EQ(dms_sendto(h, h.h->fd, 40, big.data(), uint32_t(big.size()), 2051), -7);
	EXPECT_EQ(dms_log_sendto(h, h.h->log_fd, 40, big.data(), uint32_t(big.size()), 2051), -7);
	EXPECT_EQ(dms_send(h, 65537, "x", 1), -2);
	EXPECT_EQ(dms_sendto(h, h.h->fd, 65537, "x", 1, 2051), -2);
	EXPECT_EQ(dms_log_sendto(h, h.h->log_fd, 65537, "x", 1, 2051), -2);
	EXPECT_EQ(dms_send(nullptr, 40, "x", 1), -2);
	std::string out = GetCapturedStdout();
	EXPECT_TRUE(contains(out, "[dms_send()]:[")) << out;
	EXPECT_TRUE(contains(out, "[dms_log_sendto()]:[")) << out;
	EXPECT_TRUE(contains(out, "]: mlen 8193 is longer than 8192[")) << out; // no line break
	EXPECT_TRUE(contains(out, "]: mid 65537 does not fit in 16 bits.\n")) << out;
	EXPECT_TRUE(watcher.receive(200).empty());
}

TEST_F(Bus, CallbacksRunNewestFirstAndUnattachedIsDropped)
{
	Handler h(2101);
	ASSERT_TRUE(h.h);
	ASSERT_EQ(dms_attach_event(h, 20500, record_a), 0);
	ASSERT_EQ(dms_attach_event(h, 20500, record_b), 0);
	CaptureStdout();
	// The bus socket is non-blocking, so with nothing queued a receive returns -6 at once and
	// prints nothing.
	EXPECT_EQ(dms_receive(h), -6);
	EXPECT_EQ(GetCapturedStdout(), "");
	RawPeer peer(2061);
	ASSERT_EQ(peer.send(datagram(2061, 2101, 20500, {'m'}), 2101), 0);
	ASSERT_EQ(peer.send(datagram(2061, 2101, 20501, {'n'}), 2101), 0);
	pump_datagrams(h, 2);
	// Both datagrams were received, but 20501 matches no record and is dropped without an error,
	// so only the two callbacks of 20500 have run, the one attached last first.
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].payload, "b:m");
	EXPECT_EQ(got[1].payload, "a:m");
	EXPECT_EQ(got[0].src, 2061u);
}

// Callbacks that note their runs in order, and one that changes the event
// list while it runs.
std::string runs;
// Holds the change of the current row, so that run_changing keeps a single address which the rows
// can attach and detach by name.
void (*change_while_running)(dms_handler *h);

int run_a(dms_handler *, void *, uint32_t, uint32_t)
{
	runs += 'a';
	return 0;
}
int run_b(dms_handler *, void *, uint32_t, uint32_t)
{
	runs += 'b';
	return 0;
}
int run_d(dms_handler *, void *, uint32_t, uint32_t)
{
	runs += 'd';
	return 0;
}
int run_changing(dms_handler *h, void *, uint32_t, uint32_t)
{
	// Noted before the change, so the letter is there whatever the change does to the record of
	// this callback.
	runs += 'c';
	change_while_running(h);
	return 0;
}

struct ListChange {
	const char *name;
	void (*change)(dms_handler *h);
	// The change runs again on the second message if run_changing is still attached. In
	// attach_another, run_d goes to the front, behind the walk, so the first message gives \"cba\"
	// and the second \"dcba\"; the second attach is then refused as a duplicate.
	const char *first, *second; // runs for the first and the second message
	// run_changing attached first, so that it runs last: the walk ends
	// with it.
	bool changing_runs_last = false;
};

// Most delicate is detach_itself_and_attach_again: the busy record is only retired, its callback
// set to null, so the attach finds no duplicate and puts a new record in front. The walk goes on
// from the retired one to b and a, and c does not run twice for one message. In the last three
// rows c is the final match, where dispatch ends without taking mutex again unless c detached
// itself.
const ListChange list_changes[] = {
	{"detach_itself", [](dms_handler *h) { dms_detach_event(h, 20500, run_changing); }, "cba",
	 "ba"},
	{"detach_the_next", [](dms_handler *h) { dms_detach_event(h, 20500, run_b); }, "ca", "ca"},
	{"detach_all",
	 [](dms_handler *h) {
		 dms_detach_event(h, 20500, run_changing);
		 dms_detach_event(h, 20500, run_b);
		 dms_detach_event(h, 20500, run_a);
	 },
	 "c", ""},
	{"attach_another", [](dms_handler *h) { dms_attach_event(h, 20500, run_d); }, "cba",
	 "dcba"},
	{"detach_itself_and_attach_again",
	 [](dms_handler *h) {
		 dms_detach_event(h, 20500, run_changing);
		 dms_attach_event(h, 20500, run_changing);
	 },
	 "cba", "cba"},
	{"last_detaches_itself", [](dms_handler *h) { dms_detach_event(h, 20500, run_changing); },
	 "bac", "ba", true},
	{"last_detaches_the_others",
	 [](dms_handler *h) {
		 dms_detach_event(h, 20500, run_a);
		 dms_detach_event(h, 20500, run_b);
	 },
	 "bac", "c", true},
	{"last_attaches_another", [](dms_handler *h) { dms_attach_event(h, 20500, run_d); }, "bac",
	 "dbac", true},
};

class ChangeFromCallback : public testing::TestWithParam<ListChange> {};

TEST_P(ChangeFromCallback, TheWalkGoesOnAndNothingWaits)
{
	runs.clear();
	change_while_running = GetParam().change;
	Handler h(2251);
	ASSERT_TRUE(h.h);
	// Records run in the reverse of the order they are attached: run_changing, a, b gives \"bac\",
	// while a, b, run_changing gives \"cba\".
	if (GetParam().changing_runs_last) {
		ASSERT_EQ(dms_attach_event(h, 20500, run_changing), 0);
	}
	ASSERT_EQ(dms_attach_event(h, 20500, run_a), 0);
	ASSERT_EQ(dms_attach_event(h, 20500, run_b), 0);
	if (!GetParam().changing_runs_last) {
		ASSERT_EQ(dms_attach_event(h, 20500, run_changing), 0);
	}
	RawPeer peer(2076);
	ASSERT_EQ(peer.send(datagram(2076, 2251, 20500, {'1'}), 2251), 0);
	ASSERT_EQ(peer.send(datagram(2076, 2251, 20500, {'2'}), 2251), 0);
	// Gives both datagrams time to be queued, since dms_receive below does not wait for one.
	usleep(50000);
	alarm(10); // a detach that waits for its own callback never returns
	CaptureStdout();
	EXPECT_EQ(dms_receive(h), 0);
	std::string first = runs;
	runs.clear();
	EXPECT_EQ(dms_receive(h), 0);
	GetCapturedStdout();
	alarm(0);
	EXPECT_EQ(first, GetParam().first);
	EXPECT_EQ(runs, GetParam().second);
	// Retired records are gone once their callback has returned.
	EXPECT_EQ(size_t(h.h->event_count), event_mids(h).size());
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeFromCallback, testing::ValuesIn(list_changes),
			 [](const auto &info) { return std::string(info.param.name); });

// A daemon started with its standard descriptors closed: the event loop
// never watches descriptor 0, and on 1 or 2 printed text would go out on
// the bus, so the handler's sockets must not be left there.
TEST_F(Bus, SocketsStayOffTheStandardDescriptorsWhenTheyAreClosed)
{
	// All three closed, or only 2 or only 1: a new socket lands on each.
	const unsigned closed_sets[] = {07, 04, 02};
	uint32_t id = 2291;
	// Bit n of a mask stands for descriptor n: 07 is 0 to 2, 04 is 2 alone and 02 is 1 alone.
	for (unsigned closed : closed_sets) {
		SCOPED_TRACE(closed);
		got.clear();
		// Held by pointer so that the handler is created inside the lambda, while the descriptors
		// are closed, and lives on after they are restored.
		std::unique_ptr<Handler> h;
		EXPECT_TRUE(standard_descriptors::left_free_by(
			[&] { h = std::make_unique<Handler>(id); }, closed));
		ASSERT_TRUE(h->h);
		EXPECT_GT(dms_get_sockfd(*h), 2);
		// All three sockets are checked because moving one off a low descriptor frees that number
		// again, and the next socket lands on it in turn.
		EXPECT_GT(h->h->ls_fd, 2);
		EXPECT_GT(dms_get_log_sockfd(*h), 2);
		ASSERT_EQ(dms_attach_event(*h, 20500, record_a), 0);
		RawPeer peer(2080);
		ASSERT_EQ(peer.send(datagram(2080, id, 20500, {'z'}), id), 0);
		CaptureStdout();
		EXPECT_EQ(pump_datagrams(*h, 1), 1);
		GetCapturedStdout();
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0].payload, "a:z");
		id++;
	}
}

// The callback cannot capture the watcher, so it is handed over here for the length of one test.
RawPeer *departure_watcher;

// Destroys its handler; 'd' when the departure was already out before the
// callback returns (a daemon may end its process right there).
int destroy_own_handler(dms_handler *h, void *, uint32_t, uint32_t)
{
	runs += 'x';
	dms_destroy_handler(h);
	uint32_t src = 0;
	// Read while the callback is still running, so the delete has to come from the
	// dms_destroy_handler call itself and not from the clean-up after the return.
	auto del = departure_watcher->receive(1000, &src);
	if (src == 2281 && !del.empty() && parse(del).mid == DMS_MID_DELETE_NEIGHBOR)
		runs += 'd';
	return 0;
}

// The handler announces its departure at once and goes once the callback
// returns; the callbacks after this one do not run on a closed handler.
TEST_F(Bus, CallbackMayDestroyItsOwnHandler)
{
	runs.clear();
	// The bit for the delete identifier alone, so the handler's opening advertise and probe do not
	// reach this watcher.
	RawPeer watcher(2079, 1u << (DMS_MID_DELETE_NEIGHBOR - 1));
	ASSERT_TRUE(watcher.ok());
	departure_watcher = &watcher;
	// A bare pointer instead of Handler, whose destructor would destroy the handler a second time
	// after the callback has done so.
	dms_handler *h = dms_create_handler(2281);
	ASSERT_TRUE(h);
	// Attached first, so it would run after the destroying callback. Its missing letter in \"xd\"
	// shows that the walk stops once the handler is gone.
	ASSERT_EQ(dms_attach_event(h, 20500, run_a), 0);
	ASSERT_EQ(dms_attach_event(h, 20500, destroy_own_handler), 0);
	RawPeer peer(2078);
	ASSERT_EQ(peer.send(datagram(2078, 2281, 20500, {'1'}), 2281), 0);
	usleep(50000);
	CaptureStdout();
	EXPECT_EQ(dms_receive(h), 0); // LeakSanitizer: the handler is freed
	GetCapturedStdout();
	departure_watcher = nullptr;
	EXPECT_EQ(runs, "xd");
	EXPECT_TRUE(watcher.receive(200).empty()); // announced once
}

int nested_receive_result;

int receive_again(dms_handler *h, void *, uint32_t, uint32_t)
{
	nested_receive_result = dms_receive(h);
	return 0;
}

TEST_F(Bus, ReceiveFromACallbackOfTheSameHandlerIsRefused)
{
	// dms_receive returns 0 or a negative code, so a 1 that is still here afterwards would mean
	// that the callback never ran.
	nested_receive_result = 1;
	Handler h(2261);
	ASSERT_TRUE(h.h);
	ASSERT_EQ(dms_attach_event(h, 20500, record_a), 0);
	// Attached last, so it runs first. record_a then shows whether the nested call disturbed the
	// receive area: it has to see \"one\" and not the queued \"2\".
	ASSERT_EQ(dms_attach_event(h, 20500, receive_again), 0);
	RawPeer peer(2077);
	ASSERT_EQ(peer.send(datagram(2077, 2261, 20500, {'o', 'n', 'e'}), 2261), 0);
	ASSERT_EQ(peer.send(datagram(2077, 2261, 20500, {'2'}), 2261), 0);
	usleep(50000);
	CaptureStdout();
	EXPECT_EQ(dms_receive(h), 0);
	std::string out = GetCapturedStdout();
	EXPECT_EQ(nested_receive_result, -6);
	EXPECT_TRUE(contains(out, "[dms_receive()]:[")) << out;
	EXPECT_TRUE(contains(out, "]: refused inside a callback of the same handler.\n")) << out;
	// The later callback saw its own message, and the queued one is still there.
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].payload, "a:one");
	CaptureStdout();
	EXPECT_EQ(dms_receive(h), 0);
	GetCapturedStdout();
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[1].payload, "a:2");
}

TEST_F(Bus, AttachWhoseAdvertiseWouldNotFitIsRefused)
{
	Handler h(2271);
	ASSERT_TRUE(h.h);
	// 2048 records (the three reserved ones among them) fill 8192 bytes.
	for (uint32_t mid = 40; h.h->event_count < DMS_MAX_PAYLOAD / 4; mid++)
		ASSERT_EQ(dms_attach_event(h, mid, record_a), 0) << mid;
	// Opened only after the list is full; otherwise every advertise sent while filling it would be
	// queued here first.
	RawPeer watcher(2078, 1);
	ASSERT_TRUE(watcher.ok());
	CaptureStdout();
	// The loop attached 2045 identifiers, 40 to 2084, so 9000 is new and the refusal is about
	// room, not a duplicate.
	EXPECT_EQ(dms_attach_event(h, 9000, record_a), -7);
	std::string out = GetCapturedStdout();
	EXPECT_TRUE(contains(out, "[dms_attach_event()]:[")) << out;
	EXPECT_TRUE(contains(out, "]: mid(9000) not attached: an advertise of 2049 identifiers is "
				  "longer than 8192 bytes.\n"))
		<< out;
	EXPECT_EQ(h.h->event_count, DMS_MAX_PAYLOAD / 4);
	EXPECT_TRUE(watcher.receive(100).empty());
	// Room again after a detach; the advertise then carries the full list.
	CaptureStdout();
	ASSERT_EQ(dms_detach_event(h, 40, record_a), 0);
	GetCapturedStdout();
	// Takes the advertise sent by the detach out of the queue, so that the next one read belongs
	// to the attach.
	watcher.receive(1000);
	ASSERT_EQ(dms_attach_event(h, 9000, record_a), 0);
	Seen s = parse(watcher.receive(1000));
	EXPECT_EQ(s.msg_len, DMS_MAX_PAYLOAD);
	ASSERT_FALSE(s.mids.empty());
	EXPECT_EQ(s.mids.front(), 9000u);
}

struct BadDatagram {
	const char *name;
	std::vector<unsigned char> (*make)();
	int code;
	const char *text;
};

// Overwrites the first field of the netlink header, nlmsg_len, and leaves the size of the datagram
// as it is, so the two can be made to disagree.
std::vector<unsigned char> with_nlmsg_len(std::vector<unsigned char> d, uint32_t len)
{
	std::memcpy(d.data(), &len, 4);
	return d;
}

// Changes one byte after the CRC was computed and does not correct it. A row that expects
// something other than -9 therefore also shows that its check is reported ahead of the CRC.
std::vector<unsigned char> spoilt(size_t offset, unsigned char value)
{
	auto d = datagram(2071, 2201, 20500, {'o', 'k'});
	d[offset] = value;
	return d;
}

// In netlink_convention the 40 counts the header, as is usual for netlink, while the bus expects
// the message length, 24. An nlmsg_len of 40 calls for 56 bytes and 40 arrive. The oversized row
// agrees with its own length, so it passes the framing check and is refused by dms_receive itself.
const BadDatagram bad_datagrams[] = {
	{"truncated",
	 [] {
		 return with_nlmsg_len(datagram(2071, 2201, 20500, {'o', 'k'}), 100);
	 },
	 -6, "]: recv_len != NLMSG_SPACE(*recv_buflen)\n"},
	{"netlink_convention", [] { return with_nlmsg_len(datagram(2071, 2201, 20500, {}), 40); },
	 -6, "]: recv_len != NLMSG_SPACE(*recv_buflen)\n"},
	// 2^32 - 2 would round to 16 in 32 bits and pass the framing check.
	{"wrapping_length",
	 [] { return with_nlmsg_len(std::vector<unsigned char>(16), 0xFFFFFFFEu); }, -6,
	 "]: recv_len != NLMSG_SPACE(*recv_buflen)\n"},
	{"oversized",
	 [] {
		 return with_nlmsg_len(std::vector<unsigned char>(DMS_AREA_LEN + 8),
				       DMS_MAX_MSG_LEN + 8);
	 },
	 -7, "]: receive message len beyond maxlen.\n"},
	{"magic", [] { return spoilt(DMS_NLHDR_LEN + 3, 0x21); }, -8,
	 "]: receive message with wrong magic number\n"},
	{"version", [] { return spoilt(DMS_NLHDR_LEN + 4, 2); }, -8,
	 "]: receive message with wrong dms version\n"},
	{"crc", [] { return spoilt(DMS_NLHDR_LEN + 20, 'X'); }, -9,
	 "]: receive message with wrong CRC\n"},
	{"length", [] { return spoilt(DMS_NLHDR_LEN + 18, 1); }, -7,
	 "]: receive message with wrong length\n"},
};

class BadReceive : public testing::TestWithParam<BadDatagram> {};

TEST_P(BadReceive, IsRefusedWithItsCodeAndTheNextMessageStillArrives)
{
	got.clear();
	Handler h(2201);
	ASSERT_TRUE(h.h);
	ASSERT_EQ(dms_attach_event(h, 20500, record_a), 0);
	RawPeer peer(2071);
	ASSERT_EQ(peer.send(GetParam().make(), 2201), 0);
	// A valid message behind the bad one shows that a refused datagram is used up and does not
	// block the queue.
	ASSERT_EQ(peer.send(datagram(2071, 2201, 20500, {'o', 'k'}), 2201), 0);
	usleep(50000);
	CaptureStdout();
	int rc = dms_receive(h);
	std::string out = GetCapturedStdout();
	EXPECT_EQ(rc, GetParam().code);
	EXPECT_TRUE(contains(out, GetParam().text)) << out;
	// -6 comes from the transport and -7 also from the size check in dms_receive, both ahead of
	// the sanity check, so its line is required only for the other codes.
	if (rc != -6 && rc != -7) {
		EXPECT_TRUE(contains(out, "]: msg sanity check fail.\n")) << out;
	}
	EXPECT_TRUE(got.empty());
	EXPECT_EQ(dms_receive(h), 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].payload, "a:ok");
}

INSTANTIATE_TEST_SUITE_P(Datagrams, BadReceive, testing::ValuesIn(bad_datagrams),
			 [](const auto &info) { return std::string(info.param.name); });

// Goes from 0 to 1 when the callback starts and to 2 when it is about to return. Atomic, like
// let_go, because the callback runs on the receiver's thread while the test thread watches.
std::atomic<int> inside{0};
std::atomic<bool> let_go{false};

int blocking_callback(dms_handler *, void *, uint32_t, uint32_t)
{
	inside = 1;
	while (!let_go)
		usleep(1000);
	inside = 2;
	return 0;
}

TEST_F(Bus, DetachWaitsForTheRunningCallbackAndTwoDetachersFreeOnce)
{
	inside = 0;
	let_go = false;
	Handler h(2301);
	ASSERT_TRUE(h.h);
	ASSERT_EQ(dms_attach_event(h, 20500, blocking_callback), 0);
	ASSERT_EQ(dms_send(h, 20500, "x", 1), 0);
	std::thread receiver([&] { pump(h, 2000, [] { return inside == 2; }); });
	// The detachers may start only when the callback is running. Earlier, the record would not be
	// busy and the first detach would remove it without waiting.
	while (inside == 0)
		usleep(1000);
	std::atomic<int> returned{0};
	CaptureStdout();
	// Both detachers run on threads other than the one inside the callback, so neither counts as
	// the callback detaching itself, and each has to wait for the run to end.
	std::thread d1([&] {
		EXPECT_EQ(dms_detach_event(h, 20500, blocking_callback), 0);
		returned++;
	});
	std::thread d2([&] {
		EXPECT_EQ(dms_detach_event(h, 20500, blocking_callback), 0);
		returned++;
	});
	// Long enough for a detach that does not wait to return: the waiting ones look again every 10
	// ms, about ten times in this span.
	usleep(100000);
	EXPECT_EQ(returned, 0);
	let_go = true;
	d1.join();
	d2.join();
	receiver.join();
	std::string out = GetCapturedStdout();
	EXPECT_EQ(inside, 2);
	EXPECT_TRUE(contains(out, "]: detach msg[20500] handler[")) << out;
	// One thread finds the record idle and frees it. The other looks it up again after its wait,
	// finds nothing, prints this and still returns 0.
	EXPECT_TRUE(contains(out, "] not found!\n")) << out;
	EXPECT_EQ(event_mids(h), (std::vector<uint32_t>{2, 1, 3}));
}

} // namespace
