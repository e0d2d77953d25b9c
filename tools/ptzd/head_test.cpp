// SPDX-License-Identifier: MIT
// Version 2 requests through the head, the tasks and both axis workers, on
// the driver's own code (the simulated axes of ptzd-sim): joint moves that
// end together, continuous moves and their time-out, stops, calibrations
// a stop ends between their parts, view presets, patrols, status.
#include "head.h"
#include "kstub.h"
#include "sim.h"
#include "sim_axes.h"
#include "test_bus.h"

#include <utils/inetd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t kClient = 7001;
constexpr uint8_t kBoth = PTZD_AXES_PAN | PTZD_AXES_TILT;

// The event loop runs on a thread of its own for the whole program: the
// head takes requests on it, and the patrol's dwell timers run there.
struct Loop {
	std::mutex lock;
	std::condition_variable done_cv;
	std::function<void()> job;
	bool done = false;

	Loop()
	{
		inet_init();
		std::thread([] { inet_start_loop(); }).detach();
	}
	static void run_job(void *self)
	{
		Loop *l = static_cast<Loop *>(self);
		l->job();
		std::lock_guard<std::mutex> g(l->lock);
		l->done = true;
		l->done_cv.notify_all();
	}
	// Runs fn on the loop thread and returns once it has. The timer is
	// added with lock free: the loop takes lock inside its own.
	void run(std::function<void()> fn)
	{
		{
			std::lock_guard<std::mutex> g(lock);
			job = std::move(fn);
			done = false;
		}
		ASSERT_GE(inet_add_high_precision_timer(run_job, this, 1, INET_TIMER_ONCE), 0);
		std::unique_lock<std::mutex> g(lock);
		done_cv.wait(g, [this] { return done; });
	}
};

Loop &loop()
{
	static Loop *l = new Loop;
	return *l;
}

// When each axis's last run started and ended, on the stand-in's clock:
// the start of its step timer, and its last act, the idle levels written.
struct Runs {
	uint64_t start[PTZD_AXES];
	uint64_t end[PTZD_AXES];
	uint64_t took(int axis) const { return end[axis] - start[axis]; }
};

void read_runs(void *arg)
{
	Runs *runs = static_cast<Runs *>(arg);
	*runs = Runs{};
	const kstub_gpio_write *w;
	size_t n = kstub_gpio_writes(&w);
	for (size_t i = 0; i < n; i++) {
		int axis = w[i].gpio >= 508 ? 1 : 0;
		runs->end[axis] = std::max(runs->end[axis], w[i].ns);
	}
	const kstub_rate *r;
	n = kstub_rates(&r);
	for (size_t i = 0; i < n; i++)
		if (r[i].start && r[i].timer < PTZD_AXES)
			runs->start[r[i].timer] = r[i].ns;
}

uint64_t apart(uint64_t a, uint64_t b)
{
	return a > b ? a - b : b - a;
}

void clear_records(void *)
{
	kstub_clear_records();
}

size_t timer_starts_of_x()
{
	static size_t count;
	sim_axes::run_in_kernel(
		[](void *) {
			const kstub_rate *r;
			size_t n = kstub_rates(&r);
			count = 0;
			for (size_t i = 0; i < n; i++)
				count += r[i].start && r[i].timer == 0;
		},
		nullptr);
	return count;
}

class HeadTest : public testing::Test {
protected:
	void SetUp() override
	{
		loop();
		sim_axes::Options o;
		o.speedup = 4;
		o.keep_records = true;
		kernel_log_ = std::tmpfile();
		o.kernel_log = kernel_log_;
		std::string error;
		ASSERT_TRUE(sim_axes::start(o, &error)) << error;
		char tmpl[] = "/tmp/ptzd_head_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		path_ = dir_ + "/presets";
		store_.init(path_.c_str(), table_, 20);
		ASSERT_TRUE(store_.start());
		for (int a = 0; a < PTZD_AXES; a++) {
			if (a == PTZD_AXIS_Y && !with_tilt_)
				continue;
			ASSERT_TRUE(axes_[a].attach(a, ptzd::sim_device(a)));
			ASSERT_TRUE(axes_[a].start(&store_));
		}
		ptzd::head_init(axes_, &store_);
		clear_sent();
	}
	void TearDown() override
	{
		loop().run([] { ptzd::head_interrupt_patrol(); });
		for (ptzd::Axis &a : axes_)
			a.shut_down();
		store_.shut_down();
		sim_axes::stop();
		std::fclose(kernel_log_);
		unlink(path_.c_str());
		rmdir(dir_.c_str());
	}

	// Sends r (its token set) as the client would, from the loop thread.
	void send(ptzc_request r)
	{
		unsigned char payload[PTZD_V2_PATROL_START_LEN];
		int len = ptzc_encode_request(&r, payload, sizeof(payload));
		ASSERT_GT(len, 0) << r.mid;
		loop().run([&] { ptzd::head_request(r.mid, payload, uint32_t(len), kClient); });
	}
	static ptzc_request request(uint16_t mid, uint16_t token, uint8_t axes = 0)
	{
		ptzc_request r{};
		r.mid = mid;
		r.token = token;
		r.axes = axes;
		return r;
	}
	static ptzc_request move(int32_t pan, int32_t tilt, uint16_t token, bool together = true,
				 uint8_t units = PTZD_UNITS_STEPS)
	{
		ptzc_request r = request(PTZD_MID_V2_MOVE, token, kBoth);
		r.units = units;
		r.flags = together ? PTZD_MOVE_TOGETHER : 0;
		r.value[0] = pan;
		r.value[1] = tilt;
		return r;
	}
	static std::vector<ptzc_answer> answers_to(const std::vector<Sent2> &s, uint16_t token)
	{
		std::vector<ptzc_answer> out;
		for (const Sent2 &m : s)
			if (!m.announcement && m.answer.token == token)
				out.push_back(m.answer);
		return out;
	}
	static std::vector<ptzc_event> events_of(const std::vector<Sent2> &s, uint16_t token)
	{
		std::vector<ptzc_event> out;
		for (const Sent2 &m : s)
			if (m.announcement && m.event.token == token)
				out.push_back(m.event);
		return out;
	}
	// The one answer with token, once it came.
	static ptzc_answer answer(uint16_t token)
	{
		EXPECT_TRUE(wait_for2([&](const std::vector<Sent2> &s) {
			return !answers_to(s, token).empty();
		})) << "no answer to "
		    << token;
		std::vector<ptzc_answer> a = answers_to(sent2(), token);
		EXPECT_EQ(a.size(), 1u) << token;
		return a.empty() ? ptzc_answer{} : a[0];
	}
	// The announcement of kind of the motion started with token.
	static ptzc_event event(uint16_t token, uint8_t kind = PTZD_EVENT_ENDED, size_t nth = 0)
	{
		auto of_kind = [&](const std::vector<Sent2> &s) {
			std::vector<ptzc_event> out;
			for (const ptzc_event &e : events_of(s, token))
				if (e.kind == kind)
					out.push_back(e);
			return out;
		};
		EXPECT_TRUE(wait_for2([&](const std::vector<Sent2> &s) {
			return of_kind(s).size() > nth;
		})) << "no announcement of "
		    << token;
		std::vector<ptzc_event> e = of_kind(sent2());
		return e.size() > nth ? e[nth] : ptzc_event{};
	}
	ptzc_answer status(uint16_t token)
	{
		send(request(PTZD_MID_V2_STATUS_GET, token));
		return answer(token);
	}
	void move_and_wait(int32_t pan, int32_t tilt, uint16_t token)
	{
		send(move(pan, tilt, token));
		ASSERT_EQ(answer(token).result, PTZD_OK);
		ASSERT_EQ(event(token).result, PTZD_OK);
	}
	void save(uint8_t preset, uint16_t token, const char *name = "")
	{
		ptzc_request r = request(PTZD_MID_V2_PRESET_SAVE, token);
		r.preset = preset;
		std::snprintf(r.name, sizeof(r.name), "%s", name);
		send(r);
		ASSERT_EQ(answer(token).result, PTZD_OK);
	}
	Runs run_times()
	{
		Runs r;
		sim_axes::run_in_kernel(read_runs, &r);
		return r;
	}

	// The driver's log lines so far.
	std::string kernel_log() const
	{
		std::fflush(kernel_log_);
		std::rewind(kernel_log_);
		std::string text;
		int c;
		while ((c = std::fgetc(kernel_log_)) != EOF)
			text += char(c);
		return text;
	}

	bool with_tilt_ = true;
	ptzd::PresetTable table_{}; // the file's, at start
	FILE *kernel_log_ = nullptr;
	std::string dir_, path_;
	ptzd::PresetStore store_;
	ptzd::Axis axes_[PTZD_AXES];
};

struct JointCase {
	const char *what;
	int32_t pan, tilt;
	uint8_t units;
};

// From rest at 0, 0; X ramps up and down, Y steps at one rate. The runs
// take the same time to within the step between two speed settings of X
// (about a millisecond); they start apart by the time one worker takes to
// hear the other (host load makes that longer than on the board).
const JointCase kJoint[] = {
	{"X far, Y near", 1000, 30, PTZD_UNITS_STEPS},
	{"X near, Y far", 40, 267, PTZD_UNITS_STEPS},
	{"about even", 500, 100, PTZD_UNITS_STEPS},
	{"degrees", 4500, 2000, PTZD_UNITS_CENTIDEGREES},
};
constexpr uint64_t kSameTimeNs = 2000000, kTogetherNs = 250000000;

TEST_F(HeadTest, AJointMoveEndsTogether)
{
	uint16_t token = 1;
	for (const JointCase &c : kJoint) {
		SCOPED_TRACE(c.what);
		move_and_wait(0, 0, ++token);
		sim_axes::run_in_kernel(clear_records, nullptr);
		uint16_t t = ++token;
		send(move(c.pan, c.tilt, t, true, c.units));
		ptzc_answer a = answer(t);
		ASSERT_EQ(a.result, PTZD_OK);
		EXPECT_EQ(a.axes, kBoth);
		for (const ptzc_axis_report &r : a.body.report) {
			EXPECT_GT(r.rate, 0);
			EXPECT_GT(r.time_ms, 0u);
		}
		// Both expected to take the same time.
		EXPECT_NEAR(a.body.report[0].time_ms, a.body.report[1].time_ms, 5);
		ptzc_event e = event(t);
		EXPECT_EQ(e.result, PTZD_OK);
		EXPECT_EQ(e.axes, kBoth);
		EXPECT_EQ(e.client, kClient);
		EXPECT_EQ(e.request, PTZD_MID_V2_MOVE);
		for (const ptzc_axis_report &r : e.report)
			EXPECT_EQ(r.end, PTZD_END_ARRIVED);
		if (c.units == PTZD_UNITS_STEPS) {
			EXPECT_EQ(e.report[0].position, c.pan);
			EXPECT_EQ(e.report[1].position, c.tilt);
		} else {
			EXPECT_EQ(e.report[0].position, 512);
			EXPECT_EQ(e.report[1].position, 119);
			EXPECT_EQ(e.report[0].position_cdeg, 4500);
		}
		Runs runs = run_times();
		EXPECT_LT(apart(runs.took(0), runs.took(1)), kSameTimeNs);
		EXPECT_LT(apart(runs.end[0], runs.end[1]), kTogetherNs);
		EXPECT_EQ(events_of(sent2(), t).size(), 1u);
	}
}

// Without the flag each axis runs at its own speed: the ends are far apart.
TEST_F(HeadTest, MovesApartEndApart)
{
	sim_axes::run_in_kernel(clear_records, nullptr);
	send(move(1000, 30, 1, false));
	ASSERT_EQ(answer(1).result, PTZD_OK);
	ASSERT_EQ(event(1).result, PTZD_OK);
	Runs runs = run_times();
	EXPECT_GT(runs.took(0), runs.took(1) + 500000000);
}

TEST_F(HeadTest, RelativeMovesInDegreesAndTheRange)
{
	move_and_wait(512, 100, 1);
	ptzc_request by = move(-1050, 100, 2, false, PTZD_UNITS_CENTIDEGREES);
	by.mode = PTZD_MOVE_BY;
	send(by);
	ASSERT_EQ(answer(2).result, PTZD_OK);
	ptzc_event e = event(2);
	EXPECT_EQ(e.report[0].position, 512 - 119);
	EXPECT_EQ(e.report[1].position, 106);
	// A relative move stops at the end of the range, however far it asks.
	by = move(INT32_MAX, 0, 3, false);
	by.mode = PTZD_MOVE_BY;
	by.axes = PTZD_AXES_PAN;
	send(by);
	ASSERT_EQ(answer(3).result, PTZD_OK);
	EXPECT_EQ(event(3).report[0].position, 1024);

	const struct {
		int32_t pan, tilt;
		uint8_t units;
	} outside[] = {
		{1025, 0, PTZD_UNITS_STEPS},
		{0, -1, PTZD_UNITS_STEPS},
		{9001, 0, PTZD_UNITS_CENTIDEGREES},
		{0, 4491, PTZD_UNITS_CENTIDEGREES},
	};
	uint16_t token = 10;
	for (const auto &o : outside) {
		send(move(o.pan, o.tilt, ++token, true, o.units));
		ptzc_answer a = answer(token);
		EXPECT_EQ(a.result, PTZD_ERR_RANGE) << token;
		EXPECT_EQ(a.body.report[0].flags, 0) << "no axis reached";
	}
	ptzc_answer s = status(30);
	EXPECT_EQ(s.body.status.axis[0].position, 1024);
	EXPECT_TRUE(events_of(sent2(), 11).empty());
}

TEST_F(HeadTest, AContinuousMoveStopsAtItsTimeOut)
{
	ptzc_request c = request(PTZD_MID_V2_CONTINUOUS, 1, PTZD_AXES_PAN);
	c.velocity[0] = 400;
	c.timeout_ms = 300;
	send(c);
	ptzc_answer a = answer(1);
	ASSERT_EQ(a.result, PTZD_OK);
	EXPECT_EQ(a.body.report[0].time_ms, 300u);
	EXPECT_EQ(a.body.report[0].rate, 400);
	EXPECT_TRUE(a.body.report[0].flags & PTZD_STATUS_CONTINUOUS);
	ptzc_event e = event(1);
	EXPECT_EQ(e.result, PTZD_OK);
	EXPECT_EQ(e.report[0].end, PTZD_END_TIMED_OUT);
	// 300 ms at 400 steps a second and the way down the ramp, on a clock
	// four times as fast: somewhere short of the end.
	EXPECT_GT(e.report[0].position, 100);
	EXPECT_LT(e.report[0].position, 1024);
	EXPECT_GE(e.report[0].time_ms, 300u);
	ptzc_answer s = status(2);
	EXPECT_FALSE(s.body.status.axis[0].flags & PTZD_STATUS_MOVING);
	EXPECT_EQ(s.body.status.axis[0].position, e.report[0].position);
}

// Sent again before its time-out, it runs on without a new request to
// the driver (which would start its ramp again, and log that it did); the
// earlier one ends superseded. Velocity 0 stops it.
TEST_F(HeadTest, AContinuousMoveSentAgainRunsOn)
{
	ptzc_request c = request(PTZD_MID_V2_CONTINUOUS, 1, PTZD_AXES_PAN);
	c.velocity[0] = 500;
	c.timeout_ms = 2000;
	send(c);
	ASSERT_EQ(answer(1).result, PTZD_OK);
	size_t starts = timer_starts_of_x();
	usleep(50000);
	c.token = 2;
	send(c);
	ASSERT_EQ(answer(2).result, PTZD_OK);
	EXPECT_EQ(event(1).result, PTZD_ERR_SUPERSEDED);
	EXPECT_EQ(timer_starts_of_x(), starts);
	usleep(100000); // the driver's next tick, and its log line if any
	EXPECT_EQ(kernel_log().find("speed ctrl"), std::string::npos) << kernel_log();
	c.token = 3;
	c.velocity[0] = 0;
	send(c);
	ptzc_answer stopped = answer(3);
	EXPECT_EQ(stopped.result, PTZD_OK);
	EXPECT_FALSE(stopped.body.report[0].flags & PTZD_STATUS_MOVING);
	ptzc_event e = event(2);
	EXPECT_EQ(e.result, PTZD_OK);
	EXPECT_EQ(e.report[0].end, PTZD_END_STOPPED);
	EXPECT_TRUE(events_of(sent2(), 3).empty());
}

TEST_F(HeadTest, ATimeOutAboveTheCapIsCapped)
{
	ptzc_request c = request(PTZD_MID_V2_CONTINUOUS, 1, kBoth);
	c.velocity[0] = -10;
	c.velocity[1] = 10;
	c.timeout_ms = 0;
	send(c);
	ptzc_answer a = answer(1);
	ASSERT_EQ(a.result, PTZD_OK);
	EXPECT_EQ(a.body.report[0].time_ms, uint32_t(PTZD_CONTINUOUS_MAX_MS));
	EXPECT_EQ(a.body.report[1].time_ms, uint32_t(PTZD_CONTINUOUS_MAX_MS));
	send(request(PTZD_MID_V2_STOP, 2));
	ASSERT_EQ(answer(2).result, PTZD_OK);
	ptzc_event e = event(1);
	EXPECT_EQ(e.result, PTZD_OK);
	// Pan was at 0 already: its run ended at the range's end at once.
	EXPECT_EQ(e.report[0].end, PTZD_END_ARRIVED);
	EXPECT_EQ(e.report[1].end, PTZD_END_STOPPED);
}

TEST_F(HeadTest, AStopEndsAJointMove)
{
	ptzc_request slow = move(1000, 267, 1);
	slow.speed[0] = 100;
	send(slow);
	ASSERT_EQ(answer(1).result, PTZD_OK);
	usleep(200000);
	send(request(PTZD_MID_V2_STOP, 2));
	ptzc_answer a = answer(2);
	EXPECT_EQ(a.result, PTZD_OK);
	EXPECT_EQ(a.axes, kBoth);
	ptzc_event e = event(1);
	EXPECT_EQ(e.result, PTZD_OK);
	for (int axis = 0; axis < PTZD_AXES; axis++) {
		EXPECT_EQ(e.report[axis].end, PTZD_END_STOPPED) << axis;
		EXPECT_EQ(e.report[axis].position, a.body.report[axis].position) << axis;
		EXPECT_FALSE(a.body.report[axis].flags & PTZD_STATUS_MOVING) << axis;
	}
	EXPECT_LT(e.report[0].position, 1000);
}

// The driver's run against the stop cannot be stopped: the stop waits for
// it, and the move to the other end never comes.
TEST_F(HeadTest, AStopEndsACalibrationBetweenItsParts)
{
	ptzc_request cal = request(PTZD_MID_V2_CALIBRATE, 1, PTZD_AXES_PAN);
	cal.mode = PTZD_CALIBRATE_OPPOSITE;
	cal.direction = 1;
	send(cal);
	ASSERT_EQ(answer(1).result, PTZD_OK);
	send(request(PTZD_MID_V2_STOP, 2, PTZD_AXES_PAN));
	ptzc_answer stop = answer(2);
	EXPECT_EQ(stop.result, PTZD_OK);
	EXPECT_EQ(stop.body.report[0].position, 1137);
	ptzc_event e = event(1);
	EXPECT_EQ(e.result, PTZD_OK);
	EXPECT_EQ(e.report[0].end, PTZD_END_STOPPED);
	EXPECT_EQ(e.report[0].position, 1137);
	EXPECT_TRUE(e.report[0].flags & PTZD_STATUS_CALIBRATED);
	usleep(100000);
	EXPECT_EQ(status(3).body.status.axis[0].position, 1137);

	// Left alone it ends at the other end.
	cal.token = 4;
	send(cal);
	ASSERT_EQ(answer(4).result, PTZD_OK);
	e = event(4);
	EXPECT_EQ(e.result, PTZD_OK);
	EXPECT_EQ(e.report[0].end, PTZD_END_ARRIVED);
	EXPECT_EQ(e.report[0].position, -113);
}

TEST_F(HeadTest, ViewPresetsWithNames)
{
	move_and_wait(300, 100, 1);
	save(3, 2, "door \xe2\x86\x92");
	move_and_wait(0, 0, 3);
	ptzc_request go = request(PTZD_MID_V2_PRESET_GOTO, 4);
	go.preset = 3;
	send(go);
	ptzc_answer a = answer(4);
	ASSERT_EQ(a.result, PTZD_OK);
	ptzc_event e = event(4);
	EXPECT_EQ(e.preset, 3);
	EXPECT_EQ(e.report[0].position, 300);
	EXPECT_EQ(e.report[1].position, 100);

	ptzc_request list = request(PTZD_MID_V2_PRESET_LIST, 5);
	send(list);
	ptzc_answer l = answer(5);
	ASSERT_EQ(l.result, PTZD_OK);
	ASSERT_EQ(l.body.list.count, 1);
	EXPECT_EQ(l.body.list.next, PTZD_PRESET_LIST_END);
	EXPECT_EQ(l.body.list.entry[0].preset, 3);
	EXPECT_EQ(l.body.list.entry[0].axes, kBoth);
	EXPECT_EQ(l.body.list.entry[0].steps[0], 300);
	EXPECT_EQ(l.body.list.entry[0].cdeg[0], 2637);
	EXPECT_STREQ(l.body.list.entry[0].name, "door \xe2\x86\x92");

	ptzc_request del = request(PTZD_MID_V2_PRESET_DELETE, 6);
	del.preset = 3;
	send(del);
	ptzc_answer d = answer(6);
	EXPECT_EQ(d.result, PTZD_OK);
	EXPECT_STREQ(d.body.preset.name, "door \xe2\x86\x92");
	del.token = 7;
	send(del);
	EXPECT_EQ(answer(7).result, PTZD_ERR_EMPTY);
	go.token = 8;
	send(go);
	EXPECT_EQ(answer(8).result, PTZD_ERR_EMPTY);
	EXPECT_TRUE(events_of(sent2(), 8).empty());
}

// A save of one axis keeps the other's position, and the answer gives the
// whole view, in degrees too.
TEST_F(HeadTest, ASaveOfOneAxisAnswersTheWholeView)
{
	move_and_wait(300, 100, 1);
	save(3, 2);
	move_and_wait(500, 0, 3);
	ptzc_request s = request(PTZD_MID_V2_PRESET_SAVE, 4, PTZD_AXES_PAN);
	s.preset = 3;
	send(s);
	ptzc_answer a = answer(4);
	ASSERT_EQ(a.result, PTZD_OK);
	const ptzc_preset &p = a.body.preset;
	EXPECT_EQ(p.axes, kBoth);
	EXPECT_EQ(p.steps[0], 500);
	EXPECT_EQ(p.steps[1], 100);
	EXPECT_EQ(p.cdeg[0], axes_[0].model().cdeg_of(500));
	EXPECT_EQ(p.cdeg[1], axes_[1].model().cdeg_of(100));
}

// Version 1's preset n of an axis is that axis of view n: either protocol
// reaches what the other saved, and a version 1 save keeps the name.
TEST_F(HeadTest, VersionOnePresetsAreTheViews)
{
	move_and_wait(200, 50, 1);
	save(5, 2, "hall");
	move_and_wait(400, 50, 3);
	ptzd::Request v1;
	v1.mid = PTZD_MID_PRESET_SAVE;
	v1.axis = PTZD_AXIS_X;
	v1.token = 4;
	v1.preset = 5;
	ASSERT_EQ(axes_[0].post(v1, kClient), PTZD_OK);
	ASSERT_TRUE(wait_for([](const std::vector<Sent> &s) {
		return !answers(s, PTZD_MID_PRESET_SAVE, 4).empty();
	}));
	ptzd::PresetView v = store_.view(5);
	EXPECT_EQ(v.position[0], 400);
	EXPECT_EQ(v.position[1], 50);
	EXPECT_STREQ(v.name, "hall");
	v1.mid = PTZD_MID_PRESET_GOTO;
	v1.axis = PTZD_AXIS_Y;
	v1.token = 5;
	move_and_wait(0, 200, 6);
	ASSERT_EQ(axes_[1].post(v1, kClient), PTZD_OK);
	ASSERT_TRUE(
		wait_for([](const std::vector<Sent> &s) { return !announcements(s, 5).empty(); }));
	EXPECT_EQ(announcements(sent(), 5)[0].position, 50);
}

TEST_F(HeadTest, ListsComeInPages)
{
	for (uint8_t p = 0; p < 10; p++)
		save(uint8_t(p * 3), uint16_t(p + 1));
	save(PTZD_PRESET_HOME, 20, "home");
	ptzc_request list = request(PTZD_MID_V2_PRESET_LIST, 21);
	send(list);
	ptzc_answer first = answer(21);
	ASSERT_EQ(first.body.list.count, PTZD_PRESET_LIST_PAGE);
	EXPECT_EQ(first.body.list.entry[7].preset, 21);
	EXPECT_EQ(first.body.list.next, 22 + 2);
	list.token = 22;
	list.preset = first.body.list.next;
	send(list);
	ptzc_answer second = answer(22);
	ASSERT_EQ(second.body.list.count, 3);
	EXPECT_EQ(second.body.list.entry[1].preset, 27);
	EXPECT_EQ(second.body.list.entry[2].preset, PTZD_PRESET_HOME);
	EXPECT_STREQ(second.body.list.entry[2].name, "home");
	EXPECT_EQ(second.body.list.next, PTZD_PRESET_LIST_END);
}

TEST_F(HeadTest, HomeIsTheMiddleUntilSaved)
{
	ptzc_request home = request(PTZD_MID_V2_PRESET_GOTO, 1);
	home.preset = PTZD_PRESET_HOME;
	send(home);
	ASSERT_EQ(answer(1).result, PTZD_OK);
	ptzc_event e = event(1);
	EXPECT_EQ(e.report[0].position, 512);
	EXPECT_EQ(e.report[1].position, 133);
	move_and_wait(100, 200, 2);
	save(PTZD_PRESET_HOME, 3);
	move_and_wait(0, 0, 4);
	home.token = 5;
	send(home);
	ASSERT_EQ(answer(5).result, PTZD_OK);
	e = event(5);
	EXPECT_EQ(e.report[0].position, 100);
	EXPECT_EQ(e.report[1].position, 200);
}

TEST_F(HeadTest, SavesThatAGoToCouldNotReachAreRefused)
{
	ptzc_request cal = request(PTZD_MID_V2_CALIBRATE, 1, PTZD_AXES_PAN);
	cal.direction = 1;
	send(cal);
	ASSERT_EQ(answer(1).result, PTZD_OK);
	ASSERT_EQ(event(1).report[0].position, 1137);
	ptzc_request s = request(PTZD_MID_V2_PRESET_SAVE, 2);
	s.preset = 0;
	send(s);
	EXPECT_EQ(answer(2).result, PTZD_ERR_RANGE);
	EXPECT_FALSE(store_.view(0).axes);
}

TEST_F(HeadTest, APatrolGoesRoundAndEndsOnce)
{
	move_and_wait(100, 10, 1);
	save(1, 2, "one");
	move_and_wait(300, 100, 3);
	save(2, 4, "two");
	ptzc_request p = request(PTZD_MID_V2_PATROL_START, 5);
	p.count = 2;
	p.rounds = 2;
	p.patrol[0] = {1, 50};
	p.patrol[1] = {2, 50};
	send(p);
	ptzc_answer a = answer(5);
	ASSERT_EQ(a.result, PTZD_OK);
	EXPECT_EQ(a.request, PTZD_MID_V2_PATROL_START);
	ptzc_event end = event(5);
	EXPECT_EQ(end.result, PTZD_OK);
	EXPECT_EQ(end.round, 2);
	std::vector<ptzc_event> reached;
	for (const ptzc_event &e : events_of(sent2(), 5))
		if (e.kind == PTZD_EVENT_PATROL)
			reached.push_back(e);
	ASSERT_EQ(reached.size(), 4u);
	const uint8_t presets[] = {1, 2, 1, 2};
	for (size_t i = 0; i < reached.size(); i++) {
		EXPECT_EQ(reached[i].preset, presets[i]) << i;
		EXPECT_EQ(reached[i].index, i % 2) << i;
		EXPECT_EQ(reached[i].round, i / 2) << i;
		EXPECT_EQ(reached[i].report[0].position, presets[i] == 1 ? 100 : 300) << i;
	}
	EXPECT_EQ(events_of(sent2(), 5).size(), 5u);
}

// Any motion request of either protocol interrupts it; a patrol stop ends
// it as asked.
TEST_F(HeadTest, APatrolEndsWhenInterruptedOrStopped)
{
	move_and_wait(100, 10, 1);
	save(1, 2);
	move_and_wait(300, 100, 3);
	save(2, 4);
	ptzc_request p = request(PTZD_MID_V2_PATROL_START, 5);
	p.count = 2;
	p.patrol[0] = {1, 100};
	p.patrol[1] = {2, 100};
	send(p);
	ASSERT_EQ(answer(5).result, PTZD_OK);
	event(5, PTZD_EVENT_PATROL);
	ptzc_request tilt = move(0, 20, 6);
	tilt.axes = PTZD_AXES_TILT;
	send(tilt);
	ptzc_event end = event(5);
	EXPECT_EQ(end.result, PTZD_ERR_SUPERSEDED);
	usleep(500000);
	size_t patrol_events = events_of(sent2(), 5).size();
	usleep(300000);
	EXPECT_EQ(events_of(sent2(), 5).size(), patrol_events) << "went on after its end";

	p.token = 7;
	send(p);
	ASSERT_EQ(answer(7).result, PTZD_OK);
	send(request(PTZD_MID_V2_PATROL_STOP, 8));
	EXPECT_EQ(answer(8).result, PTZD_OK);
	end = event(7);
	EXPECT_EQ(end.result, PTZD_OK);
	EXPECT_EQ(end.report[0].end, PTZD_END_STOPPED);
	EXPECT_EQ(status(9).body.status.head, 0);

	p.token = 10;
	p.patrol[1].preset = 9;
	send(p);
	EXPECT_EQ(answer(10).result, PTZD_ERR_EMPTY);
	EXPECT_TRUE(events_of(sent2(), 10).empty());
}

TEST_F(HeadTest, StatusOfTheWholeHead)
{
	move_and_wait(512, 133, 1);
	ptzc_answer s = status(2);
	ASSERT_EQ(s.result, PTZD_OK);
	EXPECT_EQ(s.axes, kBoth);
	const ptzc_axis_status &x = s.body.status.axis[0], &y = s.body.status.axis[1];
	EXPECT_EQ(x.flags, PTZD_STATUS_PRESENT | PTZD_STATUS_EXACT_DEGREES);
	EXPECT_EQ(x.position, 512);
	EXPECT_EQ(x.position_cdeg, 4500);
	EXPECT_EQ(x.max_steps, 1024);
	EXPECT_EQ(x.phy_min, -113);
	EXPECT_EQ(x.phy_end, 9993);
	EXPECT_EQ(x.user_end, 9000);
	EXPECT_EQ(x.max_rate, 1000);
	EXPECT_EQ(x.max_speed, 8789);
	EXPECT_EQ(x.turn_steps, 4096u);
	EXPECT_EQ(y.max_steps, 267);
	EXPECT_EQ(y.user_end, 4490);
	EXPECT_EQ(y.max_rate, 178);
	EXPECT_EQ(y.last_result, PTZD_OK);
	EXPECT_EQ(s.body.status.head, 0);

	send(request(PTZD_MID_V2_INFO_GET, 3));
	ptzc_answer i = answer(3);
	EXPECT_EQ(i.body.info.protocols, PTZD_PROTOCOL_1 | PTZD_PROTOCOL_2);
	EXPECT_EQ(i.body.info.axes, kBoth);
	EXPECT_EQ(i.body.info.presets, PTZD_V2_PRESETS);
	EXPECT_EQ(i.body.info.patrol_max, PTZD_PATROL_MAX);
	EXPECT_EQ(i.body.info.continuous_max_ms, PTZD_CONTINUOUS_MAX_MS);
	EXPECT_STREQ(i.body.info.version, TORV_VERSION);
}

// Refusals are answered at once, whole, naming what the request named.
TEST_F(HeadTest, RefusedRequestsAreAnsweredOnce)
{
	const unsigned char short_stop[] = {2, 1, 9, 0};
	loop().run([&] {
		ptzd::head_request(PTZD_MID_V2_STOP, short_stop, sizeof(short_stop), 7005);
	});
	ptzc_answer a = answer(9);
	EXPECT_EQ(a.result, PTZD_ERR_LENGTH);
	EXPECT_EQ(a.request, PTZD_MID_V2_STOP);
	EXPECT_EQ(a.axes, 1);
	ASSERT_EQ(sent2().back().dst, 7005u);
	// A name the encoder would refuse, written into the payload after it.
	ptzc_request save = request(PTZD_MID_V2_PRESET_SAVE, 10);
	unsigned char payload[PTZD_V2_PRESET_SAVE_LEN];
	ASSERT_EQ(ptzc_encode_request(&save, payload, sizeof(payload)), PTZD_V2_PRESET_SAVE_LEN);
	std::memcpy(payload + 12, "a\x01", 2);
	loop().run([&] {
		ptzd::head_request(PTZD_MID_V2_PRESET_SAVE, payload, sizeof(payload), kClient);
	});
	EXPECT_EQ(answer(10).result, PTZD_ERR_NAME);
}

class OneAxisTest : public HeadTest {
protected:
	OneAxisTest() { with_tilt_ = false; }
};

// A view saved while the tilt axis had its device still holds its tilt
// position: listed and deleted with its steps, and no degrees for tilt.
class OldViewTest : public OneAxisTest {
protected:
	OldViewTest()
	{
		ptzd::PresetView &v = table_.view[2];
		v.axes = kBoth;
		v.position[0] = 300;
		v.position[1] = 100;
	}
};

TEST_F(OldViewTest, ListedAndDeletedWithoutTheAxisDegrees)
{
	send(request(PTZD_MID_V2_PRESET_LIST, 1));
	ptzc_answer l = answer(1);
	ASSERT_EQ(l.body.list.count, 1);
	ptzc_request del = request(PTZD_MID_V2_PRESET_DELETE, 2);
	del.preset = 2;
	send(del);
	ptzc_answer d = answer(2);
	EXPECT_EQ(d.result, PTZD_OK);
	for (const ptzc_preset &p : {l.body.list.entry[0], d.body.preset}) {
		EXPECT_EQ(p.axes, kBoth);
		EXPECT_EQ(p.steps[1], 100);
		EXPECT_EQ(p.cdeg[0], 2637);
		EXPECT_EQ(p.cdeg[1], 0);
	}
}

TEST_F(OneAxisTest, AnAxisWithoutADeviceIsRefused)
{
	send(move(10, 10, 1));
	EXPECT_EQ(answer(1).result, PTZD_ERR_AXIS);
	ptzc_request pan = move(10, 10, 2);
	pan.axes = 0;
	send(pan);
	ptzc_answer a = answer(2);
	EXPECT_EQ(a.result, PTZD_OK);
	EXPECT_EQ(a.axes, PTZD_AXES_PAN);
	EXPECT_EQ(event(2).report[0].position, 10);
	ptzc_answer s = status(3);
	EXPECT_EQ(s.body.status.axis[1].flags, 0);
	send(request(PTZD_MID_V2_INFO_GET, 4));
	EXPECT_EQ(answer(4).body.info.axes, PTZD_AXES_PAN);
}

} // namespace
