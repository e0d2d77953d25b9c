// SPDX-License-Identifier: MIT
// ptzd as a child process on the host: its options, and ptzd --sim on the
// usersock bus answering crafted datagrams from a raw peer.
#include "bus_harness.h"
#include "le.h"
#include "ptzd.h"
#include "test_process.h"
#include <dms/usersock.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The comma operator turns the call into an initializer, so the transport is installed during
// static initialization, before any test body runs.
static const bool transport_installed = (dms_usersock_transport_install(), true);

namespace {

using bus_test::RawPeer;
using ptzd_test::Daemon;

constexpr uint32_t kPeer = 7002;

// One run of the program: its arguments, the exit code it must end with, and texts that must each
// occur somewhere in its output, in any order.
struct ArgCase {
	std::vector<std::string> args;
	int code;
	std::vector<const char *> shows; // each in the output
};

const ArgCase kArgCases[] = {
	{{"--help"},
	 0,
	 {"<ptzd/ptzd.h>", "ptzd(7)", "ptzd(1)", "--sim", "--transport netlink|usersock",
	  "pantiltctl cannot reach the axes"}},
	{{"--transport", "pigeon"}, 2, {"ptzd: unknown transport 'pigeon' (netlink or usersock)"}},
	{{"--transport"}, 2, {"ptzd: option --transport needs a value"}},
	{{"--sim", "--x-device", "/dev/null"}, 2, {"ptzd: --sim takes no device paths"}},
};

class Arguments : public testing::TestWithParam<ArgCase> {};

TEST_P(Arguments, ExitCodeAndText)
{
	const ArgCase &c = GetParam();
	Daemon d(PTZD_PATH, c.args);
	EXPECT_EQ(d.wait(), c.code);
	for (const char *text : c.shows)
		EXPECT_NE(d.output().find(text), std::string::npos) << text << " in\n"
								    << d.output();
}

INSTANTIATE_TEST_SUITE_P(Ptzd, Arguments, testing::ValuesIn(kArgCases));

TEST(Help, NamesNoSourcePath)
{
	Daemon d(PTZD_PATH, {"--help"});
	ASSERT_EQ(d.wait(), 0);
	EXPECT_EQ(d.output().find("tools/"), std::string::npos) << d.output();
}

// ptzd alone, without ptzd-sim beside it, says where it looked.
TEST(Sim, WithoutPtzdSimBesideIt)
{
	char tmpl[] = "/tmp/ptzd_alone_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	// mkdtemp has rewritten the X's of tmpl in place, so from here on it names the real directory.
	std::string copy = std::string(tmpl) + "/ptzd";
	{
		// The inner block closes both streams before the copy is started: this flushes it, and
		// Linux refuses to execute a file that is still open for writing.
		std::ifstream in(PTZD_PATH, std::ios::binary);
		std::ofstream out(copy, std::ios::binary);
		out << in.rdbuf();
	}
	// A file made by ofstream has no execute permission.
	chmod(copy.c_str(), 0755);
	Daemon d(copy, {"--sim"});
	EXPECT_EQ(d.wait(), 1);
	EXPECT_NE(d.output().find("ptzd: --sim runs " + std::string(tmpl) + "/ptzd-sim"),
		  std::string::npos)
		<< d.output();
	// rmdir removes only an empty directory, so the copy has to go first.
	unlink(copy.c_str());
	rmdir(tmpl);
}

// A request as the raw peer sends it: header src_id claims, the datagram
// comes from kPeer.
std::vector<unsigned char> request(uint32_t claimed_src, uint16_t mid,
				   const std::vector<unsigned char> &payload)
{
	return bus_test::datagram(claimed_src, PTZD_DEFAULT_MODULE_ID, mid, payload);
}

// The version is a parameter so that a test can send a wrong one. The axis is always X; a request
// longer than the header is resized by the caller.
std::vector<unsigned char> header(uint8_t version, uint16_t token, uint32_t reply_to)
{
	std::vector<unsigned char> h(PTZD_HEADER_LEN);
	h[0] = version;
	h[1] = PTZD_AXIS_X;
	ptzd::put_le16(&h[2], token);
	ptzd::put_le32(&h[4], reply_to);
	return h;
}

struct Heard {
	uint16_t token, request;
	int16_t result, position;
};

// The next status message at the peer within 20 s.
bool hear(RawPeer &peer, Heard *out)
{
	// 200 waits of 100 ms make the 20 s. A datagram of another kind uses up a turn too, so with
	// other traffic the limit comes sooner.
	for (int i = 0; i < 200; i++) {
		std::vector<unsigned char> d = peer.receive(100);
		if (d.empty())
			continue;
		bus_test::Seen s = bus_test::parse(d);
		if (s.mid != PTZD_MID_STATUS || s.payload.size() != PTZD_STATUS_LEN)
			continue;
		const unsigned char *p = s.payload.data();
		*out = Heard{ptzd::get_le16(p + 2), ptzd::get_le16(p + 4),
			     int16_t(ptzd::get_le16(p + 6)), int16_t(ptzd::get_le16(p + 8))};
		return true;
	}
	return false;
}

TEST(Sim, AnswersGoToTheRealSenderAndMovesEnd)
{
	char tmpl[] = "/tmp/ptzd_sim_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	std::string presets = std::string(tmpl) + "/presets";
	Daemon d(PTZD_PATH, {"--sim", "--transport", "usersock", "--presets", presets});
	ASSERT_TRUE(d.wait_output("axis x: simulated")) << d.output();
	ASSERT_TRUE(d.wait_output("no preset file yet")) << d.output();
	RawPeer peer(kPeer);
	ASSERT_TRUE(peer.ok());
	// The end of a motion is announced only to modules that listen for PTZD_MID_STATUS, so this
	// comes before the move.
	ASSERT_EQ(peer.advertise({PTZD_MID_STATUS}, PTZD_DEFAULT_MODULE_ID), 0);

	// Another version: the token comes back, to the real sender.
	std::vector<unsigned char> stop = header(2, 0x0b0a, 0);
	// Eight bytes is the right length for a stop, so only the version is wrong. The token's two
	// bytes differ, so a swapped byte order would show.
	ASSERT_EQ(
		peer.send(request(DMS_LOG_MODULE_ID, PTZD_MID_STOP, stop), PTZD_DEFAULT_MODULE_ID),
		0);
	Heard h;
	ASSERT_TRUE(hear(peer, &h));
	EXPECT_EQ(h.token, 0x0b0a);
	EXPECT_EQ(h.result, PTZD_ERR_VERSION);

	// A move whose header claims to come from the log collector.
	std::vector<unsigned char> move = header(PTZD_VERSION, 7, 0);
	// The added bytes are zero, which leaves the speed at 0, the fastest.
	move.resize(PTZD_MOVE_LEN, 0);
	move[8] = PTZD_MOVE_TO;
	ptzd::put_le16(&move[12], 100);
	ASSERT_EQ(
		peer.send(request(DMS_LOG_MODULE_ID, PTZD_MID_MOVE, move), PTZD_DEFAULT_MODULE_ID),
		0);
	ASSERT_TRUE(hear(peer, &h));
	EXPECT_EQ(h.token, 7);
	EXPECT_EQ(h.request, PTZD_MID_MOVE);
	EXPECT_EQ(h.result, PTZD_OK);
	// The second message is the announcement: same token, but request 0. Position is checked only
	// here, because the axis may still be moving when the answer is made.
	ASSERT_TRUE(hear(peer, &h));
	EXPECT_EQ(h.token, 7);
	EXPECT_EQ(h.request, 0);
	EXPECT_EQ(h.result, PTZD_OK);
	EXPECT_EQ(h.position, 100);

	d.signal(SIGTERM);
	// 143 is 128 + 15, the shell's convention for an end by SIGTERM.
	EXPECT_EQ(d.wait(), 143);
	EXPECT_NE(d.output().find("refused stop from module 7002 (8 bytes): wrong version"),
		  std::string::npos)
		<< d.output();
	rmdir(tmpl);
}

} // namespace
