// SPDX-License-Identifier: MIT
// The message box before msg_box_init: refusals and the null-handler answers.
#include <dms/msgbox.h>

#include <gtest/gtest.h>

#include <string>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

int noop(dms_handler *, void *, uint32_t, uint32_t)
{
	return 0;
}

TEST(MsgBoxUninitialised, RefusedIdentifiersGiveMinusOneSilently)
{
	// The -2 answers below depend on no box existing, so nothing in this process may call
	// msg_box_init first.
	ASSERT_EQ(g_msg_box_handler, nullptr);
	CaptureStdout();
	// The identifier is checked before the handler: these give -1 with no output, although the
	// null handler alone would give -2. 65537 also shows that the upper bits are not dropped.
	for (uint32_t mid : {0u, 1u, 32u, 12289u, 20480u, 65536u, 65537u}) {
		EXPECT_EQ(msg_attach_handler(mid, noop), -1) << mid;
		EXPECT_EQ(msg_detach_handler(mid, noop), -1) << mid;
		EXPECT_EQ(msg_send(mid, "x", 1), -1) << mid;
		EXPECT_EQ(msg_sendto(mid, "x", 1, 5), -1) << mid;
	}
	EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(MsgBoxUninitialised, AcceptedIdentifiersReachTheNullHandler)
{
	CaptureStdout();
	// Both ends of each accepted range get past the identifier check and then fail on the null
	// handler with -2.
	for (uint32_t mid : {33u, 12288u, 20481u, 65535u}) {
		EXPECT_EQ(msg_attach_handler(mid, noop), -2) << mid;
		EXPECT_EQ(msg_detach_handler(mid, noop), -2) << mid;
		EXPECT_EQ(msg_send(mid, "x", 1), -2) << mid;
		EXPECT_EQ(msg_sendto(mid, "x", 1, 5), -2) << mid;
	}
	EXPECT_EQ(msg_get_fd(), -2);
	std::string out = GetCapturedStdout();
	// The printed names are those of the underlying dms functions, so the null handler is reported
	// there and not by the msg wrappers.
	EXPECT_NE(out.find("[dms_attach_event()]:["), std::string::npos) << out;
	EXPECT_NE(out.find("[dms_get_sockfd()]:["), std::string::npos) << out;
}

TEST(MsgBoxUninitialised, PrintersAndReceive)
{
	CaptureStdout();
	EXPECT_EQ(msg_debug(2, "f", 1, "x"), -1);
	EXPECT_EQ(GetCapturedStdout(), "");
	CaptureStdout();
	EXPECT_EQ(msg_push_log(1, "f", 1, "x"), -1);
	EXPECT_EQ(msg_recv_handler(3), -1);
	std::string out = GetCapturedStdout();
	EXPECT_NE(out.find("[msg_push_log()]:["), std::string::npos) << out;
	EXPECT_NE(out.find("]: msgbox: do not init ready.\n"), std::string::npos) << out;
	EXPECT_NE(out.find("]: msg_recv_handler: invalid fd.\n"), std::string::npos) << out;
	// Setting the level works without a box; only the value is checked, and 3 is out of range.
	EXPECT_EQ(msg_set_debug_level(3), -1);
	EXPECT_EQ(msg_set_debug_level(0), 0);
}

} // namespace
