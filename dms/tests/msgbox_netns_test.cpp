// SPDX-License-Identifier: MIT
// The message box on the bus: drain limit, addressed sends, the debug
// printer and log records as the collector receives them.
#include "bus_harness.h"
#include "test_transport.h"

#include <dms/msgbox.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <unistd.h>

using namespace bus_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Drives one message box, opened once for the suite as module 6001, through sockets and checks
// return codes, callbacks and printed text. This initializer runs before main, so the transport is
// chosen before the box opens; the comma supplies a value for a function that returns none. Tests
// send, then call msg_recv_handler or pump to run the callbacks, which record into handled and
// last_payload. The box outlives each test, so a test has to detach what it attached.
static const bool transport_installed = (dms_test_transport_install(), true);

namespace {

constexpr uint32_t kBoxId = 6001;
int handled;
std::string last_payload;

// Copies by length, since the payload is a run of bytes and not a C string.
int count_cb(dms_handler *, void *payload, uint32_t len, uint32_t)
{
	handled++;
	last_payload.assign(static_cast<char *>(payload), len);
	return 0;
}

class MsgBox : public testing::Test {
protected:
	static void SetUpTestSuite() { ASSERT_EQ(msg_box_init(kBoxId), 0); }
	void SetUp() override
	{
		handled = 0;
		// Takes out what an earlier test left queued, which would otherwise use up part of this
		// test's drain limit.
		while (dms_receive(g_msg_box_handler) == 0) {
		}
	}
};

TEST_F(MsgBox, InitOnceThenNoOp)
{
	dms_handler *box = g_msg_box_handler;
	ASSERT_NE(box, nullptr);
	// A second call succeeds but ignores the new identifier: the handler and its descriptor stay
	// those of the first.
	EXPECT_EQ(msg_box_init(kBoxId + 1), 0);
	EXPECT_EQ(g_msg_box_handler, box);
	EXPECT_EQ(msg_get_fd(), box->fd);
}

TEST_F(MsgBox, AttachesAcceptedIdentifiers)
{
	// Values at the edges of the accepted ranges. A second attach of the same pair gives -3 and
	// leaves the first in place, as the detach shows.
	for (uint32_t mid : {33u, 12288u, 20481u}) {
		EXPECT_EQ(msg_attach_handler(mid, count_cb), 0) << mid;
		EXPECT_EQ(msg_attach_handler(mid, count_cb), -3) << mid;
		EXPECT_EQ(msg_detach_handler(mid, count_cb), 0) << mid;
	}
	// The neighbours of those edges are refused. 65536 + 40 would pass as 40 if it were cut to 16
	// bits.
	for (uint32_t mid : {32u, 12289u, 20480u, 65536u + 40})
		EXPECT_EQ(msg_attach_handler(mid, count_cb), -1) << mid;
}

TEST_F(MsgBox, DrainsTwentyPerCall)
{
	ASSERT_EQ(msg_attach_handler(20500, count_cb), 0);
	for (int i = 0; i < 25; i++)
		ASSERT_EQ(msg_send(20500, "q", 1), 0);
	usleep(50000);
	// Of 25 messages the first call handles 20 and returns 0, which means the limit was reached
	// and more may wait. The second handles the last 5, finds the queue empty and returns -6.
	EXPECT_EQ(msg_recv_handler(msg_get_fd()), 0);
	EXPECT_EQ(handled, 20);
	EXPECT_EQ(msg_recv_handler(msg_get_fd()), -6);
	EXPECT_EQ(handled, 25);
	CaptureStdout();
	EXPECT_EQ(msg_recv_handler(msg_get_fd() + 1), -1);
	EXPECT_NE(GetCapturedStdout().find("]: msg_recv_handler: invalid fd.\n"),
		  std::string::npos);
	msg_detach_handler(20500, count_cb);
}

// A one-shot reply handler: it detaches itself at its first message.
int one_shot_cb(dms_handler *, void *payload, uint32_t len, uint32_t)
{
	handled++;
	last_payload.assign(static_cast<char *>(payload), len);
	// Removes the entry whose callback is running, so the dispatcher must cope with its list
	// changing under it.
	msg_detach_handler(20502, one_shot_cb);
	return 0;
}

TEST_F(MsgBox, CallbackDetachesItselfInsideTheDrain)
{
	ASSERT_EQ(msg_attach_handler(20502, one_shot_cb), 0);
	ASSERT_EQ(msg_send(20502, "first", 5), 0);
	ASSERT_EQ(msg_send(20502, "second", 6), 0); // sent while it is still attached
	usleep(50000);
	alarm(10); // a detach that waits for its own callback never returns
	CaptureStdout();
	// The -6 shows that the second message was taken from the queue too, though no callback was
	// left to receive it.
	EXPECT_EQ(msg_recv_handler(msg_get_fd()), -6);
	std::string out = GetCapturedStdout();
	// A pending alarm would kill the process during a later test.
	alarm(0);
	EXPECT_EQ(handled, 1);
	EXPECT_EQ(last_payload, "first");
	EXPECT_NE(out.find("]: detach msg[20502] handler["), std::string::npos) << out;
	// Gone from the list, so it can be attached again.
	EXPECT_EQ(msg_attach_handler(20502, one_shot_cb), 0);
	EXPECT_EQ(msg_detach_handler(20502, one_shot_cb), 0);
}

TEST_F(MsgBox, PrivateIdentifiersOnlyToItself)
{
	ASSERT_EQ(msg_attach_handler(20481, count_cb), 0);
	RawPeer other(6002);
	// Identifier 20481 is refused for another module before anything is sent; the empty receive
	// that follows confirms it.
	EXPECT_EQ(msg_sendto(20481, "p", 1, 6002), -1);
	EXPECT_TRUE(other.receive(100).empty());
	EXPECT_EQ(msg_sendto(20481, "mine", 4, kBoxId), 0);
	pump(g_msg_box_handler, 1000, [] { return handled == 1; });
	EXPECT_EQ(last_payload, "mine");
	EXPECT_EQ(msg_sendto(40, "bus", 3, 6002), 0); // bus identifiers to anyone
	EXPECT_EQ(parse(other.receive(1000)).mid, 40);
	msg_detach_handler(20481, count_cb);
}

TEST_F(MsgBox, DebugPrinterHonoursTheThreshold)
{
	ASSERT_EQ(msg_set_debug_level(2), 0);
	CaptureStdout();
	// A message below the threshold still counts as success and prints nothing; one equal to it is
	// printed.
	EXPECT_EQ(msg_debug(1, "quiet", 10, "not shown %d", 1), 0);
	EXPECT_EQ(GetCapturedStdout(), "");
	CaptureStdout();
	EXPECT_EQ(msg_debug(2, "level", 12, "at the level"), 0);
	EXPECT_NE(GetCapturedStdout().find("level():12 - at the level\n"), std::string::npos);
	ASSERT_EQ(msg_set_debug_level(0), 0);
	CaptureStdout();
	EXPECT_EQ(msg_debug(1, "loud", 11, "shown %d", 2), 0);
	std::string out = GetCapturedStdout();
	EXPECT_TRUE(std::regex_match(
		out,
		std::regex(
			R"(\[20\d\d-[01]\d-[0-3]\d [0-2]\d:[0-5]\d:[0-6]\d\] loud\(\):11 - shown 2\n)")))
		<< out;
	EXPECT_EQ(msg_debug(1, nullptr, 1, "x"), -1);
	EXPECT_EQ(msg_set_debug_level(3), -1);
	// The level persists across tests, so it is set back to 2 here.
	EXPECT_EQ(msg_set_debug_level(2), 0);
}

TEST_F(MsgBox, LogRecordsReachTheCollectorOnlyWhileItListens)
{
	RawPeer collector(DMS_LOG_MODULE_ID);
	ASSERT_TRUE(collector.ok());
	// Without a listening collector the record is dropped, yet the call returns 0, so callers
	// cannot tell the two cases apart.
	EXPECT_EQ(msg_push_log(3, "early", 1, "dropped"), 0);
	EXPECT_TRUE(collector.receive(100).empty());

	ASSERT_EQ(collector.advertise({DMS_MID_LOG}, kBoxId), 0);
	// The box learns of the collector only by processing its advertisement, so the log call has to
	// wait for this.
	pump(g_msg_box_handler, 1000, [] { return g_msg_box_handler->neighbor_count == 1; });
	// Both strings are longer than their fields: 40 characters are cut to 31 and 300 to 158, each
	// still terminated.
	std::string func(40, 'f'), text(300, 't');
	uint32_t before = uint32_t(time(nullptr));
	EXPECT_EQ(msg_push_log(4, func.c_str(), 77, "%s", text.c_str()), 0);
	Seen s = parse(collector.receive(1000));
	ASSERT_EQ(s.mid, DMS_MID_LOG);
	ASSERT_EQ(s.payload.size(), 204u);
	msg_log_record r;
	std::memcpy(&r, s.payload.data(), sizeof(r));
	EXPECT_EQ(r.level, 4);
	EXPECT_EQ(r.line, 77);
	EXPECT_GE(r.timestamp, before);
	EXPECT_LE(r.timestamp, before + 2);
	EXPECT_EQ(std::string(r.func), func.substr(0, 31));
	EXPECT_EQ(std::string(r.text), text.substr(0, 158));
	EXPECT_EQ(r.text[159], 0);
	EXPECT_EQ(s.dst_id, DMS_LOG_MODULE_ID);
	EXPECT_EQ(s.src_id, kBoxId);
	ASSERT_EQ(
		collector.send(datagram(DMS_LOG_MODULE_ID, 0, DMS_MID_DELETE_NEIGHBOR, {}), kBoxId),
		0);
	// Waits until the box has forgotten the collector, so later tests start without this
	// neighbour.
	pump(g_msg_box_handler, 1000, [] { return g_msg_box_handler->neighbor_count == 0; });
}

} // namespace
