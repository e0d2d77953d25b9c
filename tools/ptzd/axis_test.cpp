// SPDX-License-Identifier: MIT
// The axis worker on the driver's own code (the simulated axes of
// ptzd-sim): its queues, its answers and its end-of-motion announcements.
#include "axis.h"
#include "kstub.h"
#include "sim.h"
#include "sim_axes.h"
#include "test_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using ptzd::Request;
using ptzd::Status;

constexpr uint32_t kClient = 7001;
// X of the emulated board: user range 0..1024, mechanical -113..1137.
constexpr int kMaxSteps = 1024, kPhyMax = 1137;

class AxisTest : public testing::Test {
protected:
	void SetUp() override
	{
		sim_axes::Options o;
		o.speedup = 2;
		std::string error;
		ASSERT_TRUE(sim_axes::start(o, &error)) << error;
		char tmpl[] = "/tmp/ptzd_axis_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		path_ = dir_ + "/presets";
		store_.init(path_.c_str(), ptzd::PresetTable{}, 50);
		ASSERT_TRUE(store_.start());
		ASSERT_TRUE(axis_.attach(PTZD_AXIS_X, ptzd::sim_device(PTZD_AXIS_X)));
		ASSERT_TRUE(axis_.start(&store_));
		clear_sent();
	}
	void TearDown() override
	{
		sim_axes::freeze(false);
		axis_.shut_down();
		store_.shut_down();
		sim_axes::stop();
		unlink(path_.c_str());
		rmdir(dir_.c_str());
	}

	static Request request(uint16_t mid, uint16_t token)
	{
		Request r;
		r.mid = mid;
		r.axis = PTZD_AXIS_X;
		r.token = token;
		return r;
	}
	static Request move_to(int16_t target, uint16_t token)
	{
		Request r = request(PTZD_MID_MOVE, token);
		r.mode = PTZD_MOVE_TO;
		r.value = target;
		return r;
	}
	static Request calibrate(uint16_t token)
	{
		Request r = request(PTZD_MID_CALIBRATE, token);
		r.mode = PTZD_CALIBRATE_STAY;
		r.direction = 1;
		return r;
	}
	static Request preset(uint16_t mid, uint8_t number, uint16_t token)
	{
		Request r = request(mid, token);
		r.preset = number;
		return r;
	}
	void post(const Request &r) { ASSERT_EQ(axis_.post(r, kClient), PTZD_OK); }

	// The one answer to (mid, token), once it came.
	static Status answer(uint16_t mid, uint16_t token)
	{
		EXPECT_TRUE(wait_for([&](const std::vector<Sent> &s) {
			return !answers(s, mid, token).empty();
		})) << "no answer to "
		    << mid << "/" << token;
		std::vector<Status> a = answers(sent(), mid, token);
		EXPECT_EQ(a.size(), 1u);
		return a.empty() ? Status{} : a[0];
	}
	// The end of the motion started with token, once it came.
	static Status end_of(uint16_t token)
	{
		EXPECT_TRUE(wait_for([&](const std::vector<Sent> &s) {
			return !announcements(s, token).empty();
		})) << "no end of motion "
		    << token;
		std::vector<Status> a = announcements(sent(), token);
		return a.empty() ? Status{} : a[0];
	}
	// Everything the worker had to do before it is done: it answers a status
	// request only after what came first, and announces an end it sees then.
	Status status_now(uint16_t token)
	{
		post(request(PTZD_MID_STATUS_GET, token));
		return answer(PTZD_MID_STATUS_GET, token);
	}
	void move_and_wait(int16_t target, uint16_t token)
	{
		post(move_to(target, token));
		Status end = end_of(token);
		ASSERT_EQ(end.result, PTZD_OK);
		ASSERT_EQ(end.position, target);
	}

	std::string dir_, path_;
	ptzd::PresetStore store_;
	ptzd::Axis axis_;
};

TEST_F(AxisTest, AMoveIsAnsweredAndItsEndAnnouncedOnce)
{
	post(move_to(300, 1));
	EXPECT_EQ(answer(PTZD_MID_MOVE, 1).result, PTZD_OK);
	Status end = end_of(1);
	EXPECT_EQ(end.request, 0);
	EXPECT_EQ(end.axis, PTZD_AXIS_X);
	EXPECT_EQ(end.result, PTZD_OK);
	EXPECT_EQ(end.position, 300);
	EXPECT_EQ(end.flags, 0);
	Status now = status_now(2);
	EXPECT_EQ(now.position, 300);
	EXPECT_EQ(announcements(sent(), 1).size(), 1u);
	EXPECT_EQ(sent().front().dst, kClient);
}

// A line of the axis held by someone else: the driver takes the command,
// then a run cannot start. That is a failure, never "done" or calibrated.
struct HeldCase {
	const char *what;
	Request request;
	int failing_request; // which of the runs' line requests fails
	int16_t position;    // where the axis is left
	bool answered_ok;    // the failure comes after an ok answer
};

TEST_F(AxisTest, ARunThatCannotStartIsAFailure)
{
	static int nth;
	Request opposite = calibrate(0);
	opposite.mode = PTZD_CALIBRATE_OPPOSITE;
	const HeldCase cases[] = {
		{"move", move_to(300, 0), 1, 0, false},
		{"calibration", calibrate(0), 1, 0, false},
		// The run to the stop goes, the run to the other end does not.
		{"calibration's second run", opposite, 2, kPhyMax, true},
	};
	uint16_t token = 1;
	for (const HeldCase &c : cases) {
		SCOPED_TRACE(c.what);
		clear_sent();
		nth = c.failing_request;
		sim_axes::run_in_kernel([](void *) { kstub_fail(KSTUB_FAIL_GPIO_REQUEST, nth); },
					nullptr);
		Request r = c.request;
		r.token = ++token;
		post(r);
		Status a = answer(r.mid, token);
		// Failed in the answer, or answered and then announced as failed.
		Status failure = a;
		if (a.result == PTZD_OK)
			failure = end_of(token);
		else
			EXPECT_TRUE(announcements(sent(), token).empty());
		if (c.answered_ok) {
			EXPECT_EQ(a.result, PTZD_OK);
		}
		EXPECT_EQ(failure.result, PTZD_ERR_DEVICE);
		EXPECT_EQ(failure.detail, EBUSY);
		EXPECT_EQ(failure.position, c.position);
		Status now = status_now(100 + token);
		EXPECT_EQ(now.position, c.position);
		for (const Sent &s : sent())
			EXPECT_FALSE(s.status.flags & PTZD_STATUS_CALIBRATED);
		EXPECT_EQ(announcements(sent(), token).size(), a.result == PTZD_OK ? 1u : 0u);
		sim_axes::run_in_kernel([](void *) { kstub_fail(KSTUB_FAIL_GPIO_REQUEST, 0); },
					nullptr);
	}
	move_and_wait(20, 50);
}

TEST_F(AxisTest, EveryMotionEndsOnceAndASupersededOneSaysSo)
{
	// Frozen, the first move waits in the driver while the others queue up.
	// Every target is hundreds of steps from where the axis can be when
	// its move starts, so no move arrives before the next one replaces it,
	// however slowly the worker runs (qemu-arm on a busy host).
	sim_axes::freeze(true);
	const int kMoves = 6;
	for (int i = 0; i < kMoves; i++)
		post(move_to(i % 2 ? 500 : 1000, uint16_t(i + 1)));
	sim_axes::freeze(false);
	Status last = end_of(kMoves);
	EXPECT_EQ(last.result, PTZD_OK);
	EXPECT_EQ(last.position, 500);
	std::vector<Sent> s = sent();
	for (int i = 1; i < kMoves; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(answers(s, PTZD_MID_MOVE, uint16_t(i)).size(), 1u);
		std::vector<Status> ends = announcements(s, uint16_t(i));
		ASSERT_EQ(ends.size(), 1u);
		EXPECT_EQ(ends[0].result, PTZD_ERR_SUPERSEDED);
	}
	status_now(100);
	EXPECT_EQ(announcements(sent(), kMoves).size(), 1u);
}

TEST_F(AxisTest, AStopGoesAheadOfAFullQueue)
{
	sim_axes::freeze(true);
	post(move_to(1000, 1));
	// The worker carries the first move into the frozen driver.
	while (sim_axes::calls_waiting() == 0)
		usleep(1000);
	for (uint16_t t = 10; t < 10 + ptzd::Axis::kQueueLen; t++)
		post(move_to(500, t));
	EXPECT_EQ(axis_.post(move_to(500, 30), kClient), PTZD_ERR_BUSY);
	// Status requests do not wait behind the motions either.
	for (uint16_t t = 40; t < 40 + ptzd::Axis::kWaitersLen; t++)
		post(request(PTZD_MID_STATUS_GET, t));
	EXPECT_EQ(axis_.post(request(PTZD_MID_STATUS_GET, 60), kClient), PTZD_ERR_BUSY);
	post(request(PTZD_MID_STOP, 2));
	// The queued moves it overrides are answered while the axis is still busy.
	ASSERT_TRUE(wait_for([](const std::vector<Sent> &s) {
		for (uint16_t t = 10; t < 10 + ptzd::Axis::kQueueLen; t++)
			if (answers(s, PTZD_MID_MOVE, t).size() != 1 ||
			    answers(s, PTZD_MID_MOVE, t)[0].result != PTZD_ERR_SUPERSEDED)
				return false;
		return true;
	}));
	sim_axes::freeze(false);
	EXPECT_EQ(answer(PTZD_MID_STOP, 2).result, PTZD_OK);
	Status end = end_of(1);
	EXPECT_EQ(end.result, PTZD_OK);
	EXPECT_LT(end.position, 1000);
	for (uint16_t t = 40; t < 40 + ptzd::Axis::kWaitersLen; t++)
		EXPECT_EQ(answer(PTZD_MID_STATUS_GET, t).result, PTZD_OK);
	Status now = status_now(3);
	EXPECT_EQ(now.position, end.position);
	EXPECT_EQ(now.flags & PTZD_STATUS_MOVING, 0);
	for (uint16_t t = 10; t < 10 + ptzd::Axis::kQueueLen; t++)
		EXPECT_TRUE(announcements(sent(), t).empty()) << t;
}

// A calibration ends at the mechanical stop, past the user range: no preset
// is kept there that no go-to could reach.
TEST_F(AxisTest, APresetIsSavedOnlyWhereAGoToReaches)
{
	post(calibrate(1));
	Status end = end_of(1);
	ASSERT_EQ(end.result, PTZD_OK);
	ASSERT_EQ(end.position, kPhyMax);
	EXPECT_TRUE(end.flags & PTZD_STATUS_CALIBRATED);
	post(preset(PTZD_MID_PRESET_SAVE, 0, 2));
	Status refused = answer(PTZD_MID_PRESET_SAVE, 2);
	EXPECT_EQ(refused.result, PTZD_ERR_RANGE);
	EXPECT_EQ(refused.position, kPhyMax);
	EXPECT_FALSE((store_.view(0).axes & PTZD_AXES_PAN));

	move_and_wait(kMaxSteps, 3);
	post(preset(PTZD_MID_PRESET_SAVE, 0, 4));
	EXPECT_EQ(answer(PTZD_MID_PRESET_SAVE, 4).result, PTZD_OK);
	move_and_wait(0, 5);
	post(preset(PTZD_MID_PRESET_GOTO, 0, 6));
	EXPECT_EQ(answer(PTZD_MID_PRESET_GOTO, 6).result, PTZD_OK);
	end = end_of(6);
	EXPECT_EQ(end.result, PTZD_OK);
	EXPECT_EQ(end.position, kMaxSteps);
}

// An empty slot holds position 0: a go-to that moved would end there.
TEST_F(AxisTest, AGoToOfAnEmptyPresetMovesNothing)
{
	move_and_wait(200, 1);
	post(preset(PTZD_MID_PRESET_GOTO, 3, 2));
	Status a = answer(PTZD_MID_PRESET_GOTO, 2);
	EXPECT_EQ(a.result, PTZD_ERR_EMPTY);
	EXPECT_EQ(a.position, 200);
	Status now = status_now(3);
	EXPECT_EQ(now.position, 200);
	EXPECT_TRUE(announcements(sent(), 2).empty());
}

} // namespace
