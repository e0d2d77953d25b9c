// SPDX-License-Identifier: GPL-2.0
// Motion control: bounds of moves, limits, waits and calibration runs.
#include "motor_fixture.h"

namespace {

constexpr int kNone = -99999;

struct BoundsCase {
	int limit_min, limit_max; // kNone: the defaults
	int from;
	int type, value;
	unsigned int flags;
	int result, to;
};

class BoundsTest : public MotorTest, public ::testing::WithParamInterface<BoundsCase> {};

// The axis: user range 0..1024, mechanical range -113..1137 steps.
TEST_P(BoundsTest, MovesStayWithinTheirBounds)
{
	const BoundsCase &c = GetParam();
	load_ok();
	kstub_file *f = open_axis(0);
	if (c.from) {
		ASSERT_EQ(action(f, MOTOR_ACTION_ABS_MOVE, c.from,
				 MOTOR_FLAG_WAIT | MOTOR_FLAG_PHY_LIMITS),
			  0);
	}
	if (c.limit_min != kNone) {
		ASSERT_EQ(set_limits(f, c.limit_min, c.limit_max), 0);
	}
	kstub_clear_log();
	EXPECT_EQ(action(f, c.type, c.value, c.flags | MOTOR_FLAG_WAIT), c.result);
	EXPECT_EQ(status(f).steps, c.to);
	if (c.result == -EINVAL) {
		EXPECT_EQ(
			log_count("<3>abs mv steps_pos:" + std::to_string(c.value) + " invalid\n"),
			1);
	}
}

constexpr int RUN = MOTOR_ACTION_RUN, ABS = MOTOR_ACTION_ABS_MOVE, REL = MOTOR_ACTION_REL_MOVE;
constexpr unsigned int PHY = MOTOR_FLAG_PHY_LIMITS, NO_CLAMP = MOTOR_FLAG_NO_CLAMP;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Moves, BoundsTest, ::testing::Values(
	BoundsCase{kNone, 0, 0, RUN, 0, 0, 0, 0},
	BoundsCase{kNone, 0, 0, RUN, 1, 0, 0, 1024},
	BoundsCase{kNone, 0, 0, RUN, 0x0101, 0, 0, 1024},	// only the low byte counts
	BoundsCase{kNone, 0, 500, RUN, 0x0180, 0, 0, 0},	// -128
	BoundsCase{kNone, 0, 0, RUN, 1, PHY, 0, 1137},
	BoundsCase{kNone, 0, 0, RUN, 0, PHY, 0, -113},
	BoundsCase{100, 200, 150, REL, 500, 0, 0, 200},
	BoundsCase{100, 200, 150, REL, -500, 0, 0, 100},
	BoundsCase{100, 200, 150, REL, 500, NO_CLAMP, 0, 650},
	BoundsCase{100, 200, 150, REL, 2000, PHY, 0, 1137},
	BoundsCase{-50, 2000, 0, RUN, 1, 0, 0, 1024},
	BoundsCase{-50, 2000, 500, RUN, 0, 0, 0, 0},
	// Limits beyond the user range never pass the mechanical end.
	BoundsCase{2000, 3000, 500, RUN, 0, 0, 0, 1024},
	BoundsCase{-3000, -2000, 500, RUN, 1, 0, 0, 0},
	// A sum beyond 16 bits clamps instead of wrapping the other way.
	BoundsCase{kNone, 0, 1000, REL, 32767, 0, 0, 1024},
	BoundsCase{kNone, 0, 0, ABS, 1024, 0, 0, 1024},
	BoundsCase{kNone, 0, 0, ABS, 1025, 0, -EINVAL, 0},
	BoundsCase{kNone, 0, 10, ABS, -1, 0, -EINVAL, 10},
	BoundsCase{kNone, 0, 0, ABS, 1137, PHY, 0, 1137},
	BoundsCase{kNone, 0, 0, ABS, -114, PHY, -EINVAL, 0},
	BoundsCase{100, 200, 0, ABS, 99, 0, -EINVAL, 0}));
// clang-format on

TEST_F(MotorTest, LimitsAreCheckedAndEqualOnesRestoreTheRange)
{
	load_ok();
	kstub_file *f = open_axis(0);
	ASSERT_EQ(set_limits(f, 100, 200), 0);
	EXPECT_EQ(set_limits(f, 201, 200), -EINVAL);
	ASSERT_EQ(action(f, RUN, 1, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(f).steps, 200);
	ASSERT_EQ(set_limits(f, 300, 300), 0);
	ASSERT_EQ(action(f, RUN, 1, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(f).steps, 1024);
}

TEST_F(MotorTest, WaitReturnsWhenTheMoveIsOver)
{
	load_ok();
	kstub_file *f = open_axis(0);
	uint64_t before = kstub_now_ns();
	ASSERT_EQ(action(f, REL, 50), 0);
	EXPECT_EQ(kstub_now_ns(), before);
	EXPECT_EQ(status(f).is_rotating, 1);
	// The later request replaces the first at the next step.
	ASSERT_EQ(action(f, ABS, 100, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(f).is_rotating, 0);
	EXPECT_EQ(status(f).steps, 100);
}

class WaitTest : public MotorTest, public ::testing::WithParamInterface<int> {};

// The end of the run wakes the waiter: it returns at that very moment.
TEST_P(WaitTest, WaitReturnsAtTheEndOfTheRun)
{
	load_ok();
	kstub_file *f = open_axis(0);
	ASSERT_EQ(action(f, GetParam(), GetParam() == REL ? 2 : 1, MOTOR_FLAG_WAIT), 0);
	const kstub_gpio_write *w;
	size_t n = kstub_gpio_writes(&w);
	ASSERT_GT(n, 0u);
	EXPECT_EQ(kstub_now_ns(), w[n - 1].ns);
}

INSTANTIATE_TEST_SUITE_P(Motions, WaitTest,
			 ::testing::Values(REL, int(MOTOR_ACTION_CALIB_STAY),
					   int(MOTOR_ACTION_CALIB_OPPOSITE)));

TEST_F(MotorTest, KilledWaiterReturnsWhileTheMoveGoesOn)
{
	load_ok();
	static kstub_file *f;
	f = open_axis(0);
	static long result;
	result = 1;
	kstub_process *p = kstub_spawn(
		[](void *) {
			motor_action a{};
			a.type = MOTOR_ACTION_REL_MOVE;
			a.flags = MOTOR_FLAG_WAIT;
			a.value = 1000;
			result = kstub_ioctl(f, MOTOR_IOC_ACTION, &a);
		},
		nullptr);
	kstub_sleep_ms(100);
	kstub_kill(p);
	kstub_join(p);
	EXPECT_EQ(result, 0);
	EXPECT_EQ(status(f).is_rotating, 1);
	kstub_settle();
	EXPECT_EQ(status(f).steps, 1000);
}

struct CalibrationCase {
	int type, direction, forward;
	int first_row; // 1: towards larger steps, 7: smaller
	int end;
	size_t steps;
};

class CalibrationTest : public MotorTest, public ::testing::WithParamInterface<CalibrationCase> {};

// The first run goes 10 degrees past the whole mechanical range (113 + 1250
// steps); type 4 then crosses the range back to the other end.
TEST_P(CalibrationTest, RunsAgainstTheStop)
{
	const CalibrationCase &c = GetParam();
	set('X', "FORWARD_DIRECTION", std::to_string(c.forward));
	load_ok();
	kstub_file *f = open_axis(0);
	kstub_clear_records();
	ASSERT_EQ(action(f, c.type, c.direction, MOTOR_FLAG_WAIT), 0);
	motor_status s = status(f);
	EXPECT_EQ(s.is_calibrating, 0);
	EXPECT_EQ(s.is_rotating, 0);
	EXPECT_EQ(s.steps, c.end);
	std::vector<Pattern> steps = steps_of(10);
	EXPECT_EQ(steps.size(), c.steps);
	ASSERT_FALSE(steps.empty());
	EXPECT_EQ(phase_row(steps.front()), c.first_row);
}

constexpr int OPPOSITE = MOTOR_ACTION_CALIB_OPPOSITE, STAY = MOTOR_ACTION_CALIB_STAY;

INSTANTIATE_TEST_SUITE_P(
	Kinds, CalibrationTest,
	::testing::Values(CalibrationCase{STAY, 1, 1, 1, 1137, 1363},
			  CalibrationCase{OPPOSITE, 1, 1, 1, -113, 1363 + 1250},
			  CalibrationCase{STAY, -1, 1, 7, -113, 1363},
			  CalibrationCase{OPPOSITE, -1, 1, 7, 1137, 1363 + 1250},
			  // Reverse orientation: no direction byte equals 0, both go down first.
			  CalibrationCase{STAY, 1, 0, 7, -113, 1363},
			  CalibrationCase{OPPOSITE, 1, 0, 7, 1137, 1363 + 1250}));

struct CalibrationFailureCase {
	unsigned int flags;
	long result;
};

class CalibrationFailureTest : public MotorTest,
			       public ::testing::WithParamInterface<CalibrationFailureCase> {};

// Lines held by someone else: nothing moves, so nothing is learnt.
TEST_P(CalibrationFailureTest, CalibrationThatCannotRunChangesNothing)
{
	load_ok();
	kstub_file *f = open_axis(0);
	ASSERT_EQ(action(f, REL, 100, MOTOR_FLAG_WAIT), 0);
	kstub_clear_records();
	kstub_fail(KSTUB_FAIL_GPIO_REQUEST, -1);
	EXPECT_EQ(action(f, MOTOR_ACTION_CALIB_STAY, 1, GetParam().flags), GetParam().result);
	kstub_settle();
	motor_status s = status(f);
	EXPECT_EQ(s.steps, 100);
	EXPECT_EQ(s.is_calibrating, 0);
	EXPECT_EQ(s.is_rotating, 0);
	EXPECT_EQ(s.run_error, -EBUSY);
	EXPECT_TRUE(steps_of(10).empty());
	kstub_fail(KSTUB_FAIL_GPIO_REQUEST, 0);
	ASSERT_EQ(action(f, MOTOR_ACTION_CALIB_STAY, 1, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(f).steps, 1137);
	EXPECT_EQ(status(f).run_error, 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, CalibrationFailureTest,
			 ::testing::Values(CalibrationFailureCase{MOTOR_FLAG_WAIT, -EBUSY},
					   CalibrationFailureCase{0, 0}));

TEST_F(MotorTest, CalibrationNeedsADirection)
{
	load_ok();
	kstub_file *f = open_axis(0);
	EXPECT_EQ(action(f, STAY, 0), -EINVAL);
	EXPECT_EQ(action(f, OPPOSITE, 0x0100), -EINVAL);
	EXPECT_EQ(status(f).is_calibrating, 0);
	EXPECT_STREQ(kstub_log(), "<6>Registered character driver x-motor\n");
}

TEST_F(MotorTest, EveryActionIsRefusedDuringACalibration)
{
	load_ok();
	kstub_file *f = open_axis(0);
	ASSERT_EQ(action(f, STAY, 1), 0);
	kstub_sleep_ms(50);
	EXPECT_EQ(status(f).is_calibrating, 1);
	for (int type : {RUN, ABS, REL, int(MOTOR_ACTION_STOP), OPPOSITE, STAY})
		EXPECT_EQ(action(f, type, 1), -EBUSY) << "type " << type;
	kstub_settle();
	EXPECT_EQ(status(f).is_calibrating, 0);
	EXPECT_EQ(status(f).steps, 1137);
	EXPECT_EQ(action(f, 6, 1), -EINVAL);
	EXPECT_EQ(log_count("<3>motor_action unknown type:6!\n"), 1);
}

// A mechanical range of more than 32767 steps (-17066..17066, 113 more to
// go past the stop): the run heads for the stop it was asked for, as far as
// one 16-bit run goes, instead of wrapping round to the other one.
TEST_F(MotorTest, LongCalibrationTravelIsCappedNotWrapped)
{
	set('X', "PHY_START_ANGLE", "-1500");
	set('X', "PHY_END_ANGLE", "1500");
	load_ok();
	kstub_file *f = open_axis(0);
	kstub_clear_records();
	ASSERT_EQ(action(f, STAY, 1, MOTOR_FLAG_WAIT), 0);
	std::vector<Pattern> steps = steps_of(10);
	EXPECT_EQ(steps.size(), 32767u);
	ASSERT_GE(steps.size(), 3u);
	EXPECT_EQ(phase_row(steps[0]), 1);
	EXPECT_EQ(phase_row(steps[1]), 2);
	EXPECT_EQ(status(f).steps, 17066);
}

} // namespace
