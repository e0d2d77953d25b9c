// SPDX-License-Identifier: MIT
// The client library's calls over the bus (usersock, in a network
// namespace of the test's own), against ptzd --sim and against peers that
// do not answer.
#include "bus_harness.h"
#include "client.h"
#include "test_process.h"
#include <dms/usersock.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

// The comma expression runs the install during static initialisation, before main starts a test
// that creates a handler.
static const bool transport_installed = (dms_usersock_transport_install(), true);

namespace {

using bus_test::RawPeer;
using ptzd_test::Daemon;

// The bus id of the fixture's handler; announcements carry it in client when this handler asked
// for the motion.
constexpr uint32_t kSelf = 7101;

// Gives each test an attached handler whose listener collects announcements in heard_. Tests then
// start a real ptzd or put a RawPeer at its module id.
class ClientTest : public testing::Test {
protected:
	void SetUp() override
	{
		handler_ = dms_create_handler(kSelf);
		ASSERT_NE(handler_, nullptr);
		ASSERT_EQ(ptzc_attach(handler_, on_event, this), 0);
	}
	void TearDown() override
	{
		// Detached before it is destroyed, since ptzc_detach still calls the bus with the handler.
		EXPECT_EQ(ptzc_detach(handler_), 0);
		dms_destroy_handler(handler_);
	}
	static void on_event(dms_handler *, const ptzc_event *e, uint32_t, void *self)
	{
		// Copied, because the event lives on the stack of the library's callback.
		static_cast<ClientTest *>(self)->heard_.push_back(*e);
	}
	void start_ptzd()
	{
		char tmpl[] = "/tmp/ptzd_client_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		// The directory is new, so ptzd reports a missing preset file; waiting for that line keeps
		// the first call from coming before ptzd is up.
		ptzd_.reset(new Daemon(PTZD_PATH, {"--sim", "--transport", "usersock", "--presets",
						   dir_ + "/presets"}));
		ASSERT_TRUE(ptzd_->wait_output("no preset file yet")) << ptzd_->output();
	}
	void stop_ptzd()
	{
		ptzd_->signal(SIGTERM);
		// 143 is 128 + 15, the usual exit status for SIGTERM.
		EXPECT_EQ(ptzd_->wait(), 143);
		// The file may not exist, so the result is ignored; it has to go before rmdir, which needs
		// an empty directory.
		unlink((dir_ + "/presets").c_str());
		rmdir(dir_.c_str());
	}

public:
	// Public because call_from_callback, outside the class, uses it too.
	int call(ptzc_request *r, ptzc_answer *a, unsigned ms = 5000)
	{
		return ptzc_call(handler_, PTZD_DEFAULT_MODULE_ID, r, a, ms);
	}

protected:
	dms_handler *handler_ = nullptr;
	std::unique_ptr<Daemon> ptzd_;
	std::string dir_;
	std::vector<ptzc_event> heard_;
};

// A call is answered, a fresh token filled in, and the end of the motion
// waited for; an end that came during a later call is kept for its wait.
TEST_F(ClientTest, CallsAndEnds)
{
	start_ptzd();
	ptzc_request move{};
	move.mid = PTZD_MID_V2_MOVE;
	move.axes = PTZD_AXES_PAN;
	move.value[0] = 20;
	ptzc_answer a;
	ASSERT_EQ(call(&move, &a), 0);
	EXPECT_NE(move.token, 0);
	EXPECT_EQ(a.token, move.token);
	EXPECT_EQ(a.result, PTZD_OK);
	ptzc_event e;
	ASSERT_EQ(ptzc_wait_event(handler_, PTZD_DEFAULT_MODULE_ID, move.token, &e, 5000), 0);
	EXPECT_EQ(e.report[0].position, 20);
	EXPECT_EQ(e.client, kSelf);

	// Back to zero for a fresh token; otherwise both motions would share one and their ends could
	// not be told apart.
	move.token = 0;
	move.value[0] = 30;
	ASSERT_EQ(call(&move, &a), 0);
	usleep(500000); // the end comes while nothing receives
	ptzc_request status{};
	status.mid = PTZD_MID_V2_STATUS_GET;
	// This call receives the end along with its own answer. Its wait is for an answer, so on_event
	// keeps the end and tells the listener.
	ASSERT_EQ(call(&status, &a), 0);
	EXPECT_EQ(a.body.status.axis[0].position, 30);
	ASSERT_FALSE(heard_.empty()) << "the end reached the handler's listener too";
	EXPECT_EQ(heard_.back().token, move.token);
	// With a timeout of 0 nothing is received, so success shows that the end came from the kept
	// ones.
	ASSERT_EQ(ptzc_wait_event(handler_, PTZD_DEFAULT_MODULE_ID, move.token, &e, 0), 0);
	EXPECT_EQ(e.report[0].position, 30);
	EXPECT_EQ(ptzc_wait_event(handler_, PTZD_DEFAULT_MODULE_ID, move.token, &e, 100),
		  PTZC_ERR_TIMEOUT)
		<< "taken once";
	stop_ptzd();
}

TEST_F(ClientTest, NoAnswerInTime)
{
	// Holds ptzd's module id without answering, so that the send succeeds and only the answer is
	// missing. With nobody there the call fails on sending, as in the next test.
	RawPeer silent(PTZD_DEFAULT_MODULE_ID);
	ASSERT_TRUE(silent.ok());
	ptzc_request r{};
	r.mid = PTZD_MID_V2_INFO_GET;
	ptzc_answer a;
	EXPECT_EQ(call(&r, &a, 200), PTZC_ERR_TIMEOUT);
	EXPECT_FALSE(silent.receive(100).empty()) << "the request went out";
}

TEST_F(ClientTest, NobodyThereToSendTo)
{
	ptzc_request r{};
	r.mid = PTZD_MID_V2_INFO_GET;
	ptzc_answer a;
	EXPECT_EQ(call(&r, &a, 200), PTZC_ERR_SEND);
}

// An answer from another module, or with another token, is not the one.
TEST_F(ClientTest, OnlyTheAnswerFromPtzdWithTheToken)
{
	RawPeer fake(PTZD_DEFAULT_MODULE_ID), other(4700);
	ASSERT_TRUE(fake.ok() && other.ok());
	ptzc_request r{};
	r.mid = PTZD_MID_V2_INFO_GET;
	// A token that is not zero is left alone by ptzc_call, so the answers can be built before the
	// call is made.
	r.token = 77;
	unsigned char answer[PTZD_V2_INFO_ANSWER_LEN];
	ptzc_answer reply{};
	reply.request = PTZD_MID_V2_INFO_GET;
	reply.token = 77;
	ASSERT_EQ(ptzc_encode_answer(&reply, answer, sizeof(answer)), PTZD_V2_INFO_ANSWER_LEN);
	std::vector<unsigned char> payload(answer, answer + sizeof(answer));
	// Queued before the call: from the wrong module, then with the wrong token.
	ASSERT_EQ(other.send(bus_test::datagram(4700, kSelf, PTZD_MID_V2_ANSWER, payload), kSelf),
		  0);
	// Byte 2 is the low byte of the little-endian token, so this turns 77 into 78.
	payload[2] = 78;
	ASSERT_EQ(fake.send(bus_test::datagram(PTZD_DEFAULT_MODULE_ID, kSelf, PTZD_MID_V2_ANSWER,
					       payload),
			    kSelf),
		  0);
	ptzc_answer a;
	// Both queued answers are received and dropped, and the wait goes on to its end.
	EXPECT_EQ(call(&r, &a, 300), PTZC_ERR_TIMEOUT);
	payload[2] = 77;
	ASSERT_EQ(fake.send(bus_test::datagram(PTZD_DEFAULT_MODULE_ID, kSelf, PTZD_MID_V2_ANSWER,
					       payload),
			    kSelf),
		  0);
	r.token = 77;
	EXPECT_EQ(call(&r, &a, 1000), 0);
	EXPECT_EQ(a.token, 77);
}

TEST_F(ClientTest, AReadableInterruptEndsTheWait)
{
	RawPeer silent(PTZD_DEFAULT_MODULE_ID);
	// Starts at 1 and is never read, so it is readable at once and stays so for both waits below.
	int fd = eventfd(1, EFD_CLOEXEC);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ptzc_set_interrupt_fd(handler_, fd), 0);
	ptzc_request r{};
	r.mid = PTZD_MID_V2_INFO_GET;
	ptzc_answer a;
	EXPECT_EQ(call(&r, &a, 5000), PTZC_ERR_INTERRUPTED);
	ptzc_event e;
	EXPECT_EQ(ptzc_wait_event(handler_, PTZD_DEFAULT_MODULE_ID, 1, &e, 5000),
		  PTZC_ERR_INTERRUPTED);
	// Taken from the handler before it is closed, so that no later wait polls a closed descriptor.
	ASSERT_EQ(ptzc_set_interrupt_fd(handler_, -1), 0);
	close(fd);
}

// Inside a callback of the same handler the library cannot receive: once
// anything waits for the handler, it says so instead of waiting out its
// time.
ClientTest *nested_test;
// Passes the result of the inner call out of the callback, which has no argument of the test's
// own.
int nested_result;
int call_from_callback(dms_handler *, void *, uint32_t, uint32_t)
{
	ptzc_request r{};
	r.mid = PTZD_MID_V2_INFO_GET;
	ptzc_answer a;
	nested_result = nested_test->call(&r, &a, 3000);
	return 0;
}

TEST_F(ClientTest, ACallInsideACallbackOfItsHandlerIsRefused)
{
	RawPeer peer(PTZD_DEFAULT_MODULE_ID);
	ASSERT_TRUE(peer.ok());
	ASSERT_EQ(dms_attach_event(handler_, 4800, call_from_callback), 0);
	nested_test = this;
	nested_result = 1;
	// The first message runs the callback; the second stays in the socket and keeps it readable.
	// The inner wait therefore wakes at once, gets nothing twice in a row and gives up. With an
	// empty socket it would wait out its 3000 ms.
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(peer.send(bus_test::datagram(PTZD_DEFAULT_MODULE_ID, kSelf, 4800, {1}),
				    kSelf),
			  0);
	ASSERT_EQ(dms_receive(handler_), DMS_OK);
	EXPECT_EQ(nested_result, PTZC_ERR_RECEIVE);
	dms_detach_event(handler_, 4800, call_from_callback);
}

TEST(Client, CallsNeedAnAttachedHandler)
{
	ptzc_request r{};
	r.mid = PTZD_MID_V2_INFO_GET;
	ptzc_answer a;
	EXPECT_EQ(ptzc_call(nullptr, PTZD_DEFAULT_MODULE_ID, &r, &a, 10), PTZC_ERR_PARAM);
	dms_handler *h = dms_create_handler(7102);
	ASSERT_NE(h, nullptr);
	// The handler exists but has no slot yet, which is refused just like a null one.
	EXPECT_EQ(ptzc_call(h, PTZD_DEFAULT_MODULE_ID, &r, &a, 10), PTZC_ERR_PARAM);
	EXPECT_EQ(ptzc_detach(h), PTZC_ERR_PARAM);
	// A null listener is allowed: on_event tests it before the call.
	ASSERT_EQ(ptzc_attach(h, nullptr, nullptr), 0);
	// Not a version 2 request, so ptzc_encode_request finds no kind for it and nothing is sent.
	r.mid = PTZD_MID_STOP;
	EXPECT_EQ(ptzc_call(h, PTZD_DEFAULT_MODULE_ID, &r, &a, 10), PTZC_ERR_PARAM);
	EXPECT_EQ(ptzc_detach(h), 0);
	dms_destroy_handler(h);
}

} // namespace
