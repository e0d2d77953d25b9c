// SPDX-License-Identifier: GPL-2.0
// The step engine: half-step patterns, the speed ramp, stops, and runs that
// cannot start.
#include "motor_fixture.h"

#include <algorithm>

namespace {

// Percentages of the response frequency, entries 0 to 93.
// clang-format off
const int kRamp[94] = {
	10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 14, 14,
	14, 15, 15, 16, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 31, 32,
	34, 36, 38, 40, 42, 44, 46, 48, 50, 53, 56, 59, 62, 65, 67, 69, 71, 73, 75, 77,
	79, 81, 83, 85, 86, 87, 88, 89, 90, 90, 91, 92, 93, 93, 94, 94, 95, 95, 96, 96,
	96, 97, 97, 97, 98, 98, 98, 98, 99, 99, 99, 99, 99, 99,
};
// clang-format on

std::vector<int> rows_of(const std::vector<Pattern> &steps)
{
	std::vector<int> rows;
	for (const Pattern &p : steps)
		rows.push_back(phase_row(p));
	return rows;
}

class EngineTest : public MotorTest {
protected:
	kstub_file *load_and_open()
	{
		load_ok();
		kstub_clear_records();
		return open_axis(0);
	}

	// Sleeps until the axis has made at least n steps.
	void wait_steps(kstub_file *f, int n)
	{
		for (int ms = 0; ms < 20000 && status(f).steps < n; ms++)
			kstub_sleep_ms(1);
		ASSERT_GE(status(f).steps, n);
	}
};

struct PatternCase {
	int direction_param;
	int move;
	std::vector<int> rows;
};

class PatternTest : public EngineTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(PatternTest, HalfStepsFollowThePhaseTable)
{
	const PatternCase &c = GetParam();
	set('X', "DIRECTION", std::to_string(c.direction_param));
	kstub_file *f = load_and_open();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, c.move, MOTOR_FLAG_WAIT | MOTOR_FLAG_NO_CLAMP),
		  0);
	EXPECT_EQ(rows_of(steps_of(10)), c.rows);
	EXPECT_EQ(status(f).steps, c.move);
	// The tick after the last step drives every line idle.
	std::vector<Pattern> all = patterns(10);
	ASSERT_FALSE(all.empty());
	for (int level : all.back().level)
		EXPECT_EQ(level, 0);
}

INSTANTIATE_TEST_SUITE_P(
	Directions, PatternTest,
	::testing::Values(PatternCase{1, 9, {1, 2, 3, 4, 5, 6, 7, 0, 1}},
			  PatternCase{1, -3, {7, 6, 5}}, PatternCase{-1, 3, {7, 6, 5}},
			  PatternCase{-1, -2, {1, 2}},
			  PatternCase{0, 2, {0, 0}},    // the phases stand still, the count goes on
			  PatternCase{-100, 2, {4, 0}}, // never a negative table index
			  PatternCase{3, 3, {3, 6, 1}}));

TEST_F(EngineTest, InvertedLinesIdleHighAndAreRequestedHigh)
{
	set('X', "GPIO_OPP", "1");
	load_ok();
	kstub_file *f = open_axis(0);
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 1, MOTOR_FLAG_WAIT), 0);
	std::vector<Pattern> all = patterns(10);
	ASSERT_GE(all.size(), 3u);
	// Every write before the step leaves the coils off, even at the request.
	auto first_step = std::find_if(all.begin(), all.end(),
				       [](const Pattern &p) { return phase_row(p, true) >= 0; });
	ASSERT_NE(first_step, all.end());
	for (auto p = all.begin(); p != first_step; ++p)
		EXPECT_EQ(std::vector<int>(p->level, p->level + 4), (std::vector<int>{1, 1, 1, 1}));
	// Row 1 energises A and B: low on inverted lines.
	EXPECT_EQ(std::vector<int>(first_step->level, first_step->level + 4),
		  (std::vector<int>{0, 0, 1, 1}));
	close_axis(f);
	Pattern last = patterns(10).back();
	EXPECT_EQ(std::vector<int>(last.level, last.level + 4), (std::vector<int>{1, 1, 1, 1}));
}

struct RampCase {
	int steps;
	unsigned int speed; // 0: the model's 1000 Hz; 440: 500 Hz
	unsigned int peak;
};

class RampTest : public EngineTest, public ::testing::WithParamInterface<RampCase> {};

TEST_P(RampTest, RateClimbsTheTableAndComesDownSymmetrically)
{
	const RampCase &c = GetParam();
	kstub_file *f = load_and_open();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, c.steps, MOTOR_FLAG_WAIT, c.speed), 0);
	std::vector<unsigned int> rates = step_rates(0);
	ASSERT_EQ(rates.size(), static_cast<size_t>(c.steps));
	EXPECT_EQ(*std::max_element(rates.begin(), rates.end()), c.peak);
	for (size_t i = 0; i < rates.size(); i++) {
		EXPECT_EQ(rates[i], rates[rates.size() - 1 - i]) << "step " << i;
		if (rates[i] >= c.peak)
			break;
		EXPECT_EQ(rates[i], static_cast<unsigned int>(kRamp[i] * 10)) << "step " << i;
	}
	EXPECT_EQ(rates.back(), 100u);
	EXPECT_EQ(status(f).steps, c.steps);
	// The ramp index is back at 0: the next move starts clean.
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, -5, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(log_count("speed ctrl"), 0) << kstub_log();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Moves, RampTest, ::testing::Values(
	RampCase{100, 440, 500},	// reaches 500 Hz at entry 48, cruises
	RampCase{300, 0, 990},	// through the whole table
	RampCase{20, 0, 110},	// never cruises: down from entry 9
	RampCase{21, 0, 110},
	RampCase{2, 0, 100}));
// clang-format on

enum class Before { Nudges, NearTakeOver, SlowTakeOver };

class RampResetTest : public EngineTest, public ::testing::WithParamInterface<Before> {};

// However a move ended, the next one starts at the foot of the ramp.
TEST_P(RampResetTest, NextMoveStartsAtTheFootOfTheRamp)
{
	kstub_file *f = load_and_open();
	switch (GetParam()) {
	case Before::Nudges:
		for (int i = 0; i < 30; i++)
			ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 1, MOTOR_FLAG_WAIT), 0);
		break;
	case Before::NearTakeOver: // too close to come down the ramp
		ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 1000), 0);
		wait_steps(f, 40);
		ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 5, MOTOR_FLAG_WAIT), 0);
		break;
	case Before::SlowTakeOver: // 91 Hz: no ramp
		ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 1000), 0);
		wait_steps(f, 40);
		ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 20, MOTOR_FLAG_WAIT, 80), 0);
		break;
	}
	kstub_clear_log();
	kstub_clear_records();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 300, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(log_count("speed ctrl"), 0) << kstub_log();
	std::vector<unsigned int> rates = step_rates(0);
	ASSERT_FALSE(rates.empty());
	EXPECT_EQ(rates.front(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Moves, RampResetTest,
			 ::testing::Values(Before::Nudges, Before::NearTakeOver,
					   Before::SlowTakeOver));

TEST_F(EngineTest, SlowerMoveTakenOverMidRampNeverRunsFaster)
{
	kstub_file *f = load_and_open();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 1000), 0);
	wait_steps(f, 40);
	size_t taken = step_rates(0).size();
	// Speed 100 is 113 Hz; the ramp index carried over is about 40 (340 Hz).
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 200, MOTOR_FLAG_WAIT, 100), 0);
	std::vector<unsigned int> rates = step_rates(0);
	ASSERT_EQ(rates.size(), taken + 200);
	for (size_t i = taken; i < rates.size(); i++)
		EXPECT_LE(rates[i], 113u) << "step " << i;
	EXPECT_EQ(rates.back(), 100u);
}

TEST_F(EngineTest, FarMovesHeadForTheirTarget)
{
	kstub_file *f = load_and_open();
	const unsigned int far = MOTOR_FLAG_WAIT | MOTOR_FLAG_NO_CLAMP;
	// Unclamped, a relative move still ends at the step counter's own end.
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, -32000, far), 0);
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, -1000, far), 0);
	EXPECT_EQ(status(f).steps, -32768);
	kstub_clear_records();
	// 33792 steps up: more than a 16-bit step count holds.
	ASSERT_EQ(action(f, MOTOR_ACTION_ABS_MOVE, 1024, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(f).steps, 1024);
	std::vector<int> rows = rows_of(steps_of(10));
	ASSERT_EQ(rows.size(), 33792u);
	for (size_t i = 1; i < rows.size(); i++) {
		if (rows[i] != (rows[i - 1] + 1) % 8) {
			ADD_FAILURE() << "step " << i << " turns back";
			break;
		}
	}
	// One ramp up to the cruise and one down at the very end.
	std::vector<unsigned int> rates = step_rates(0);
	auto peak = std::max_element(rates.begin(), rates.end());
	EXPECT_EQ(*peak, 990u);
	EXPECT_TRUE(std::is_sorted(rates.begin(), peak));
	EXPECT_TRUE(std::is_sorted(peak, rates.end(), std::greater<unsigned int>()));
}

TEST_F(EngineTest, SlowTargetRunsWithoutRamp)
{
	kstub_file *f = load_and_open();
	// Speed 80 is 91 Hz, below the lowest ramp rate of 100 Hz.
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 6, MOTOR_FLAG_WAIT, 80), 0);
	EXPECT_EQ(step_rates(0), std::vector<unsigned int>(6, 91));
}

TEST_F(EngineTest, StepsComeAtTheRatesGiven)
{
	kstub_file *f = load_and_open();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 4, MOTOR_FLAG_WAIT | MOTOR_FLAG_NO_CLAMP), 0);
	std::vector<Pattern> steps = steps_of(10);
	ASSERT_EQ(steps.size(), 4u);
	// 100 Hz set after each of the first steps: 10 ms apart.
	for (size_t i = 1; i < steps.size(); i++)
		EXPECT_EQ(steps[i].ns - steps[i - 1].ns, 10000000u);
}

TEST_F(EngineTest, StopDuringAccelerationTakesAsManyStepsAsTheIndex)
{
	kstub_file *f = load_and_open();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 1000), 0);
	wait_steps(f, 12);
	int at_stop = status(f).steps;
	ASSERT_EQ(action(f, MOTOR_ACTION_STOP, 0), 0);
	motor_status s = status(f);
	EXPECT_EQ(s.is_rotating, 0);
	// The next tick takes the stop at ramp index at_stop, then as many steps.
	EXPECT_EQ(s.steps, 2 * at_stop);
	std::vector<unsigned int> rates = step_rates(0);
	ASSERT_EQ(rates.size(), static_cast<size_t>(2 * at_stop));
	for (size_t i = 0; i < rates.size(); i++)
		EXPECT_EQ(rates[i], rates[rates.size() - 1 - i]);
}

TEST_F(EngineTest, StopBeforeTheRunStartsCancelsTheMove)
{
	kstub_file *f = load_and_open();
	// The rotate work has not run yet when the stop comes.
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 100), 0);
	ASSERT_EQ(action(f, MOTOR_ACTION_STOP, 0), 0);
	kstub_settle();
	EXPECT_EQ(status(f).steps, 0);
	EXPECT_TRUE(steps_of(10).empty());
}

TEST_F(EngineTest, StopWithoutRampIsImmediate)
{
	set('X', "ACC_AND_DEC_DISABLE", "1");
	kstub_file *f = load_and_open();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 1000), 0);
	wait_steps(f, 30);
	int at_stop = status(f).steps;
	ASSERT_EQ(action(f, MOTOR_ACTION_STOP, 0), 0);
	EXPECT_EQ(status(f).steps, at_stop);
	EXPECT_EQ(status(f).is_rotating, 0);
}

TEST_F(EngineTest, StopAtLowestRateIsImmediate)
{
	kstub_file *f = load_and_open();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 1000, 0, 80), 0);
	wait_steps(f, 3);
	int at_stop = status(f).steps;
	ASSERT_EQ(action(f, MOTOR_ACTION_STOP, 0), 0);
	EXPECT_EQ(status(f).steps, at_stop);
}

TEST_F(EngineTest, NewRequestTakesOverFromThePosition)
{
	kstub_file *f = load_and_open();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 1000), 0);
	wait_steps(f, 40);
	int p = status(f).steps;
	ASSERT_EQ(action(f, MOTOR_ACTION_ABS_MOVE, p - 30, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(f).steps, p - 30);
	EXPECT_EQ(status(f).direction, -1);
	EXPECT_EQ(log_count("<3>speed ctrl curr_idx:" + std::to_string(p) + " error\n"), 1)
		<< kstub_log();
}

TEST_F(EngineTest, StopAfterCarriedOverIndexEndsAtTheTarget)
{
	kstub_file *f = load_and_open();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 1000), 0);
	wait_steps(f, 40);
	int p = status(f).steps;
	// Both reach the next tick together: 5 steps to go at ramp index ~40.
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 5), 0);
	ASSERT_EQ(action(f, MOTOR_ACTION_STOP, 0), 0);
	kstub_settle();
	EXPECT_EQ(status(f).steps, p + 5);
}

struct NoStepCase {
	int type;
	int value;
};

class NoStepTest : public EngineTest, public ::testing::WithParamInterface<NoStepCase> {};

TEST_P(NoStepTest, RequestForHereEndsAtTheFirstTick)
{
	kstub_file *f = load_and_open();
	ASSERT_EQ(action(f, GetParam().type, GetParam().value, MOTOR_FLAG_WAIT), 0);
	motor_status s = status(f);
	EXPECT_EQ(s.steps, 0);
	EXPECT_EQ(s.direction, 0);
	EXPECT_EQ(s.is_rotating, 0);
	EXPECT_TRUE(steps_of(10).empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, NoStepTest,
			 ::testing::Values(NoStepCase{MOTOR_ACTION_REL_MOVE, 0},
					   NoStepCase{MOTOR_ACTION_ABS_MOVE, 0}));

// A run whose timer does not start must not hang the work, the waiting
// caller or a later stop; the next move runs normally.
class TimerFaultTest : public EngineTest, public ::testing::WithParamInterface<kstub_fault> {};

TEST_P(TimerFaultTest, RunThatCannotStartIsDropped)
{
	kstub_file *f = load_and_open();
	kstub_fail(GetParam(), 1);
	EXPECT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 10, MOTOR_FLAG_WAIT), -EIO);
	EXPECT_EQ(status(f).is_rotating, 0);
	EXPECT_EQ(status(f).run_error, -EIO);
	EXPECT_EQ(log_count("<3>x-motor step timer did not start\n"), 1) << kstub_log();
	EXPECT_EQ(action(f, MOTOR_ACTION_STOP, 0), 0);
	EXPECT_TRUE(steps_of(10).empty());
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 10, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(f).steps, 10);
	EXPECT_EQ(status(f).run_error, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, TimerFaultTest,
			 ::testing::Values(KSTUB_FAIL_TIMER_START, KSTUB_TIMER_NEVER_CALLS));

struct BadLineCase {
	const char *gpio_a;
	const char *message;
	int error;
};

class BadLineTest : public EngineTest, public ::testing::WithParamInterface<BadLineCase> {};

// A move without its lines does not run, a waiting caller learns why, and
// the status tells the rest.
TEST_P(BadLineTest, MoveWithoutLinesDoesNotRun)
{
	const BadLineCase &c = GetParam();
	set('X', "GPIO_A", c.gpio_a);
	kstub_file *f = load_and_open();
	EXPECT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 10, MOTOR_FLAG_WAIT), c.error);
	EXPECT_EQ(status(f).steps, 0);
	EXPECT_EQ(status(f).is_rotating, 0);
	EXPECT_EQ(status(f).run_error, c.error);
	EXPECT_EQ(log_count(c.message), 2) << kstub_log(); // at load and at the move
	EXPECT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 10), 0);
	EXPECT_EQ(status(f).run_error, 0);
	kstub_settle();
	EXPECT_EQ(status(f).run_error, c.error);
	EXPECT_EQ(status(f).steps, 0);
	close_axis(f);
	EXPECT_EQ(kstub_invalid_gpio_writes(), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, BadLineTest, ::testing::Values(
	BadLineCase{"11", "<3>x-motor failed to request motor gpios errno -16\n", -EBUSY}));
// clang-format on

// A chip that has gone since the load: its kernel-internal code never
// reaches the caller.
TEST_F(EngineTest, LineWithoutChipIsNoDevice)
{
	kstub_fail(KSTUB_GPIO_NO_CHIP, -1);
	kstub_file *f = load_and_open();
	EXPECT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 10, MOTOR_FLAG_WAIT), -ENODEV);
	EXPECT_EQ(log_count("<3>x-motor failed to request motor gpios errno -517\n"), 2)
		<< kstub_log();
}

// The tick writes in hard interrupt context: a chip that may sleep cannot
// serve there, so the axis is refused (the stand-in aborts on such a write).
TEST_F(EngineTest, LinesThatCanSleepSkipTheAxis)
{
	configure('Y', 20);
	kstub_gpio_can_sleep(12);
	ASSERT_EQ(kstub_load(), 0);
	EXPECT_EQ(log_count("<3>x-motor line x_C (gpio 12) can sleep: refused\n"
			    "<3>failed to init motor hw\n"),
		  1)
		<< kstub_log();
	EXPECT_FALSE(kstub_device_exists("x-motor"));
	EXPECT_TRUE(kstub_device_exists("y-motor"));
}

struct ChipCase {
	unsigned int chip_base, chip_count;
	const char *gpio_d;
	const char *message; // nullptr: the axis loads
};

class ChipTest : public EngineTest, public ::testing::WithParamInterface<ChipCase> {};

// A line on no chip is refused at load and its axis skipped; Y, on the
// chip throughout, still loads.
TEST_P(ChipTest, LinesMustBeOnAChipAtLoad)
{
	const ChipCase &c = GetParam();
	kstub_gpio_chip_only(c.chip_base, c.chip_count);
	configure('X', 480);
	configure('Y', 504);
	set('X', "GPIO_D", c.gpio_d);
	ASSERT_EQ(kstub_load(), 0);
	EXPECT_TRUE(kstub_device_exists("y-motor"));
	if (c.message) {
		EXPECT_EQ(log_count(std::string("<3>") + c.message +
				    "\n<3>failed to init motor hw\n"),
			  1)
			<< kstub_log();
		EXPECT_FALSE(kstub_device_exists("x-motor"));
		return;
	}
	EXPECT_EQ(log_count("<3>"), 0) << kstub_log();
	kstub_file *f = open_axis(0);
	kstub_clear_records();
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 8, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(f).steps, 8);
	const kstub_gpio_write *writes;
	size_t n = kstub_gpio_writes(&writes);
	unsigned int line = static_cast<unsigned int>(std::stoi(c.gpio_d));
	// Line D is energised in three of every eight half steps.
	EXPECT_EQ(std::count_if(
			  writes, writes + n,
			  [line](const kstub_gpio_write &w) { return w.gpio == line && w.value; }),
		  3);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Chips, ChipTest, ::testing::Values(
	ChipCase{480, 32, "511", nullptr},	// the highest number there is
	ChipCase{480, 32, "0", "x-motor line x_D (gpio 0) is on no GPIO chip: refused"},
	ChipCase{480, 32, "479", "x-motor line x_D (gpio 479) is on no GPIO chip: refused"},
	ChipCase{480, 31, "511", "x-motor line x_D (gpio 511) is on no GPIO chip: refused"}));
// clang-format on

struct CloseCase {
	const char *name;
	bool moving; // else the lines are held elsewhere
};

class CloseTest : public EngineTest, public ::testing::WithParamInterface<CloseCase> {};

// A close idles the lines only when the driver can hold them: not from
// under another holder, not in the middle of its own run.
TEST_P(CloseTest, CloseLeavesLinesItDoesNotHold)
{
	kstub_file *f = load_and_open();
	kstub_file *g = open_axis(0);
	if (GetParam().moving) {
		ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 200), 0);
		wait_steps(f, 20);
	} else {
		kstub_fail(KSTUB_FAIL_GPIO_REQUEST, -1);
	}
	size_t before = patterns(10).size();
	kstub_clear_log();
	close_axis(g);
	EXPECT_EQ(log_count("<3>"), GetParam().moving ? 0 : 1) << kstub_log();
	std::vector<Pattern> after = patterns(10);
	if (!GetParam().moving) {
		EXPECT_EQ(after.size(), before);
		return;
	}
	kstub_settle();
	after = patterns(10);
	// Idle only at the line request and after the last step.
	EXPECT_EQ(std::count_if(after.begin(), after.end(),
				[](const Pattern &p) { return phase_row(p) < 0; }),
		  2);
	EXPECT_EQ(status(f).steps, 200);
}

INSTANTIATE_TEST_SUITE_P(Holders, CloseTest,
			 ::testing::Values(CloseCase{"elsewhere", false}, CloseCase{"run", true}),
			 [](const ::testing::TestParamInfo<CloseCase> &i) {
				 return std::string(i.param.name);
			 });

} // namespace
