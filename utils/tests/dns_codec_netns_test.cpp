// SPDX-License-Identifier: MIT
#include <utils/dns_codec.h>

#include "dns_test_util.h"
#include "standard_descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <set>

using namespace dnstest;

namespace {

// The server is built with the fixture, before SetUp runs, so the loopback interface has to come
// up earlier still, in SetUpTestSuite. Each test then sends through sock to server.addr() and
// reads the raw datagram back with server.receive().
class Codec : public ::testing::Test {
protected:
	static void SetUpTestSuite() { ASSERT_TRUE(loopback_up()); }
	void SetUp() override
	{
		ASSERT_TRUE(server.bound());
		sock = socket(AF_INET, SOCK_DGRAM, 0);
	}
	void TearDown() override { close(sock); }

	FakeServer server{"127.0.0.2"};
	int sock = -1;
};

TEST_F(Codec, QueryDatagramLayout)
{
	ASSERT_EQ(send_dns_query_packet("a.bc.def", server.addr(), sock), 0);
	Query q;
	ASSERT_TRUE(server.receive(q));
	// clang-format off
	const Bytes after_id = {0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
				1, 'a', 2, 'b', 'c', 3, 'd', 'e', 'f', 0, 0, 1, 0, 1};
	// clang-format on
	ASSERT_EQ(q.data.size(), 26u);
	// The first two bytes are the query's ID, which changes from query to query, so the comparison
	// starts behind it. The 26 bytes are 12 of header, 10 of encoded name and 4 of type and class.
	EXPECT_EQ(Bytes(q.data.begin() + 2, q.data.end()), after_id);
	// 8 characters, plus a leading length byte and the closing zero, plus 4 bytes of type and
	// class: 8 + 2 + 4 = 14.
	EXPECT_EQ(dns_query_field_length("a.bc.def"), 14);
}

TEST_F(Codec, OnlyThePartBeforeASlashIsAskedFor)
{
	ASSERT_EQ(send_dns_query_packet("abcdef/ghi", server.addr(), sock), 0);
	Query q;
	ASSERT_TRUE(server.receive(q));
	EXPECT_EQ(q.question(), Packet().question("abcdef").b);
	EXPECT_EQ(dns_query_field_length("abcdef/ghi"), 12);
	// Nothing before the slash still gives 0 + 2 + 4 = 6, although sending such a name is refused
	// (see "/host" in the next test but one).
	EXPECT_EQ(dns_query_field_length("/x"), 6);
	EXPECT_EQ(dns_query_field_length(""), 0);
	EXPECT_EQ(dns_query_field_length(nullptr), 0);
}

TEST_F(Codec, LongestNameIsEncodedWhole)
{
	// 254 characters: three labels of 63 and one of 62, with 3 dots.
	std::string name = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
			   std::string(63, 'c') + "." + std::string(62, 'd');
	ASSERT_EQ(name.size(), 254u);
	ASSERT_EQ(send_dns_query_packet(name.c_str(), server.addr(), sock), 0);
	Query q;
	ASSERT_TRUE(server.receive(q));
	EXPECT_EQ(q.question(), Packet().question(name.c_str()).b);
}

TEST_F(Codec, RefusedArgumentsSendNothing)
{
	// 64 is one more than a label may hold. The name below has 4 * 63 + 3 = 255 characters, one
	// more than the longest name accepted above.
	const std::string long_label = std::string(64, 'x') + ".com";
	const std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
				      std::string(63, 'c') + "." + std::string(63, 'd');
	const char *names[] = {
		nullptr,          "", "/host", "a..b", ".a", "a.", ".", long_label.c_str(),
		long_name.c_str()};
	for (const char *name : names) {
		SCOPED_TRACE(name ? name : "NULL");
		EXPECT_EQ(send_dns_query_packet(name, server.addr(), sock), -1);
		// A marker value: a refused call must leave the caller's descriptor variable untouched.
		int fd = 12345;
		EXPECT_EQ(dns_query_async(name, server.addr(), &fd), -1);
		EXPECT_EQ(fd, 12345);
	}
	EXPECT_EQ(send_dns_query_packet("ok.test", 0, sock), -1);
	EXPECT_EQ(send_dns_query_packet("ok.test", server.addr(), -1), -1);
	EXPECT_EQ(dns_query_async("ok.test", 0, &sock), -1);
	// One check at the end covers all the refused calls, since those given a server address would
	// have reached this server.
	EXPECT_EQ(server.drain(100), 0);
}

TEST_F(Codec, IdsAreNotPredictable)
{
	std::vector<unsigned> ids;
	for (int i = 0; i < 64; i++) {
		ASSERT_EQ(send_dns_query_packet("ok.test", server.addr(), sock), 0);
		Query q;
		ASSERT_TRUE(server.receive(q));
		ids.push_back(q.id());
	}
	// A counter gives successors; random IDs almost never do (p = 63/65536).
	int successors = 0;
	// The mask makes 0 count as the successor of 65535, as it would for a 16-bit counter that
	// wraps.
	for (size_t i = 1; i < ids.size(); i++)
		successors += ids[i] == ((ids[i - 1] + 1) & 0xFFFF);
	EXPECT_LE(successors, 1);
	// Leaves room for up to three chance repeats among 64 random IDs; a small set of reused IDs
	// would fail.
	EXPECT_GT(std::set<unsigned>(ids.begin(), ids.end()).size(), 60u);
}

// IDs come from a batch of random bytes: a forked child must not send the
// IDs its parent sends next.
TEST_F(Codec, AForkedChildDoesNotRepeatItsParentsIds)
{
	// Reports failure by its result instead of an assertion, because the forked child can only
	// pass it on through its exit status.
	auto send_four = [this] {
		for (int i = 0; i < 4; i++)
			if (send_dns_query_packet("ok.test", server.addr(), sock) != 0)
				return false;
		return true;
	};
	ASSERT_TRUE(send_four()); // the batch is drawn
	// Empties the server's queue, so that the eight datagrams read later are just those sent after
	// the fork.
	EXPECT_EQ(server.drain(100), 4);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
		_exit(send_four() ? 0 : 1);
	int status = 0;
	// The child must be done before the parent sends again: the datagrams then queue in that
	// order, and ids[0] holds the child's IDs and ids[1] the parent's.
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	ASSERT_TRUE(send_four());
	std::vector<unsigned> ids[2];
	for (auto &from : ids)
		for (int i = 0; i < 4; i++) {
			Query q;
			ASSERT_TRUE(server.receive(q));
			from.push_back(q.id());
		}
	// Had the child gone on with its copy of the batch, both would have taken the same next four
	// IDs and the lists would be equal.
	EXPECT_NE(ids[0], ids[1]);
}

TEST_F(Codec, AsyncSocketIsNonBlockingAndNeverAStandardDescriptor)
{
	// All three closed, or only 2 or only 1: a new socket lands on each.
	for (unsigned closed : {07u, 04u, 02u}) {
		SCOPED_TRACE(closed);
		int fd = -1, rc = -1;
		EXPECT_TRUE(standard_descriptors::left_free_by(
			[&] { rc = dns_query_async("ok.test", server.addr(), &fd); }, closed));
		ASSERT_EQ(rc, 0);
		EXPECT_GT(fd, 2);
		EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
		Query q;
		ASSERT_TRUE(server.receive(q));
		// The socket is unbound before the send, so answers come back to it.
		server.send_to(q.from, answer(q, {ip("10.0.0.1")}));
		pollfd p{fd, POLLIN, 0};
		EXPECT_EQ(poll(&p, 1, 5000), 1);
		close(fd);
	}
}

// Walks over crafted responses to a question for "ab.cd" (11 bytes).
constexpr int kQuestionLen = 11;

// The count is only what the header announces: callers append the records themselves and may add
// fewer, as the case with nine announced and two present does. Records begin at byte 12 + 11 = 23.
Packet response(unsigned answers)
{
	Packet p;
	p.header(0x1234, 0x8180, 1, answers).question("ab.cd");
	return p;
}

struct WalkCase {
	const char *what;
	Bytes response;
	std::vector<uint32_t> addrs;  // the walk's result with a maximum of 8
	bool zeros_change_it = false; // zeros past the end complete a record
};

// clang-format off
std::vector<WalkCase> walk_cases()
{
	const uint32_t x1 = ip("10.0.0.1"), x2 = ip("10.0.0.2"), x3 = ip("10.0.0.3");
	std::vector<WalkCase> cases;
	cases.push_back({"cname then two a records", response(3)
		.pointer(12).record(5, 1, Packet().name("x.cd").b)
		.a_record(x1).a_record(x2).b, {x1, x2}});
	// A walk that searches for a zero or a pointer byte would stop inside these labels; it has to
	// step by the length bytes.
	cases.push_back({"owner names as labels, bytes 0 and 0xc0 inside them", response(2)
		.u8(3).u8('a').u8(0).u8(0xC0).u8(0).record(1, 1, Packet::addr_bytes(x1))
		.u8(1).u8(0xC1).pointer(12).record(1, 1, Packet::addr_bytes(x2)).b, {x1, x2}});
	// The first three records are each unusable for one reason: class 3, six bytes of data, type
	// 28. They must be stepped over by their data length to reach x3.
	cases.push_back({"only type a, class in, four bytes", response(4)
		.pointer(12).record(1, 3, Packet::addr_bytes(x1))
		.pointer(12).record(1, 1, {10, 0, 0, 1, 0, 0})
		.pointer(12).record(28, 1, Bytes(16, 1))
		.a_record(x3).b, {x3}});
	cases.push_back({"ancount beyond the data", response(9).a_record(x1).a_record(x2).b, {x1, x2}});
	Bytes cut = response(2).a_record(x1).a_record(x2).b;
	cut.resize(cut.size() - 2);
	cases.push_back({"record cut inside its data", cut, {x1}, true});
	// The label claims five bytes and has one. Zeros behind it would complete the name but yield a
	// record of type 0, so the result is the same in a zero-filled buffer.
	Bytes cut_name = response(2).a_record(x1).u8(5).u8('a').b;
	cases.push_back({"owner name cut", cut_name, {x1}});
	cases.push_back({"extended label type ends the walk",
		response(2).a_record(x1).u8(0x41).u8(0).record(1, 1, Packet::addr_bytes(x2)).b, {x1}});
	// Read as plain lengths, 0x40 and 0x80 would step over the padding to
	// a well-formed record.
	for (unsigned type : {0x40u, 0x80u})
		cases.push_back({type == 0x40 ? "owner label type 0x40" : "owner label type 0x80",
			response(1).u8(type).raw(Bytes(type, 'p')).u8(0)
				.record(1, 1, Packet::addr_bytes(x2)).b, {}});
	cases.push_back({"header only", Packet().header(1, 0x8180, 1, 3).b, {}});
	Bytes no_header = response(1).a_record(x1).b;
	no_header.resize(11);
	cases.push_back({"shorter than a header", no_header, {}});
	return cases;
}
// clang-format on

TEST(Walk, StaysWithinTheResponse)
{
	for (const WalkCase &c : walk_cases()) {
		SCOPED_TRACE(c.what);
		// An exact-size heap copy: ASan flags any read past its end.
		std::vector<uint8_t> exact(c.response);
		uint32_t out[8] = {};
		int n = dns_response_addrs(exact.data(), static_cast<int>(exact.size()),
					   kQuestionLen, out, 8);
		EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.addrs);
		EXPECT_EQ(
			dns_response_ip(exact.data(), static_cast<int>(exact.size()), kQuestionLen),
			c.addrs.empty() ? 0u : c.addrs[0]);

		// The forms without a length, on a zero-filled receive buffer.
		std::vector<uint8_t> buffer(DNS_RESPONSE_MAX, 0);
		std::copy(exact.begin(), exact.end(), buffer.begin());
		// Without a length the call cannot tell where the response ended and reads on into the
		// zeros, so cases that zeros would alter, or that lack a full header, are left out.
		if (exact.size() >= 12 && !c.zeros_change_it) {
			n = get_muti_ip_addr_from_response_pkt(buffer.data(), kQuestionLen, out, 8);
			EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.addrs);
		}
	}
}

TEST(Walk, StopsAtTheMaximum)
{
	Packet p = response(5);
	for (int i = 1; i <= 5; i++)
		p.a_record(ip(("10.0.0." + std::to_string(i)).c_str()));
	uint32_t out[8] = {};
	EXPECT_EQ(get_muti_ip_addr_from_response_pkt(p.b.data(), kQuestionLen, out, 2), 2);
	EXPECT_EQ(out[1], ip("10.0.0.2"));
	// The third slot still holds its initial zero: nothing is written beyond the maximum of 2,
	// though five records are there.
	EXPECT_EQ(out[2], 0u);
	EXPECT_EQ(
		dns_response_addrs(p.b.data(), static_cast<int>(p.b.size()), kQuestionLen, out, 0),
		0);
	EXPECT_EQ(dns_response_addrs(p.b.data(), -1, kQuestionLen, out, 8), 0);
	// A negative question length would put the start of the records inside the header, so it
	// yields no addresses.
	EXPECT_EQ(dns_response_addrs(p.b.data(), static_cast<int>(p.b.size()), -1, out, 8), 0);
	EXPECT_EQ(dns_response_addrs(nullptr, 100, kQuestionLen, out, 8), 0);
	EXPECT_EQ(dns_query_ip(nullptr, kQuestionLen), 0u);
}

} // namespace
