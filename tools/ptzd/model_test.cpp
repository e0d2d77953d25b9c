// SPDX-License-Identifier: MIT
// The axis model against the driver itself, on its kernel stand-in: the
// same conversions, and the same time for a move, to the nanosecond.
#include "kstub.h"
#include "model.h"
#include "ptzd.h"
#include "sim_axes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

using ptzd::AxisModel;

class ModelTest : public testing::Test {
protected:
	void SetUp() override
	{
		// The emulated board's axes: X with a ramp, Y without.
		kstub_reset();
		for (size_t i = 0; i < sim_axes::kBoardParameterCount; i++)
			ASSERT_EQ(kstub_set_param(sim_axes::kBoardParameters[i][0],
						  sim_axes::kBoardParameters[i][1]),
				  0)
				<< sim_axes::kBoardParameters[i][0];
		ASSERT_EQ(kstub_load(), 0) << kstub_log();
		for (unsigned axis = 0; axis < 2; axis++) {
			ASSERT_EQ(kstub_open(MOTOR_MAJOR, axis, O_RDONLY, &files_[axis]), 0);
			motor_info info;
			motor_scale scale;
			ASSERT_EQ(kstub_ioctl(files_[axis], MOTOR_IOC_GET_INFO, &info), 0);
			ASSERT_EQ(kstub_ioctl(files_[axis], MOTOR_IOC_GET_SCALE, &scale), 0);
			models_[axis] = AxisModel::from(info, &scale);
		}
	}
	void TearDown() override
	{
		for (kstub_file *f : files_)
			kstub_close(f);
		kstub_unload();
		kstub_settle();
	}
	// The virtual time of a waited move to target at setting.
	uint64_t timed_move(unsigned axis, int target, uint16_t setting)
	{
		motor_action a{};
		a.type = MOTOR_ACTION_ABS_MOVE;
		a.flags = MOTOR_FLAG_WAIT;
		a.speed = setting;
		a.value = int16_t(target);
		uint64_t start = kstub_now_ns();
		EXPECT_EQ(kstub_ioctl(files_[axis], MOTOR_IOC_ACTION, &a), 0);
		return kstub_now_ns() - start;
	}
	int position(unsigned axis)
	{
		motor_status s;
		EXPECT_EQ(kstub_ioctl(files_[axis], MOTOR_IOC_GET_STATUS, &s), 0);
		return s.steps;
	}

	kstub_file *files_[2] = {};
	AxisModel models_[2];
};

TEST_F(ModelTest, ReadFromTheDriver)
{
	const AxisModel &x = models_[0], &y = models_[1];
	EXPECT_TRUE(x.exact);
	EXPECT_EQ(x.turn_steps, 4096u);
	EXPECT_EQ(x.turn_count, 1u);
	EXPECT_EQ(x.ramp_freq, 1000);
	EXPECT_EQ(y.turn_steps, 21408u);
	EXPECT_EQ(y.turn_count, 10u);
	EXPECT_EQ(y.ramp_freq, 0);
	// 900 tenths of a degree per second would be 1024 steps: capped.
	EXPECT_EQ(x.max_rate(), 1000);
	EXPECT_EQ(y.max_rate(), 178);
	EXPECT_EQ(x.min_rate(), 1);
	EXPECT_EQ(y.min_rate(), 1);
}

struct ConversionCase {
	int axis;
	int32_t cdeg, steps; // steps_of(cdeg) == steps
	int32_t back;        // cdeg_of(steps)
};

// X: 4096 steps a turn, 11.378 a degree; Y: 2140.8 a turn, 5.947 a degree.
const ConversionCase kConversions[] = {
	{0, 0, 0, 0},     {0, 9000, 1024, 9000}, {0, 1050, 119, 1046}, {0, -1000, -114, -1002},
	{0, 4, 0, 0},     {0, 5, 1, 9},          {1, 4500, 268, 4507}, {1, 4490, 267, 4490},
	{1, 100, 6, 101},
};

TEST_F(ModelTest, PositionsInHundredthsOfADegree)
{
	for (const ConversionCase &c : kConversions) {
		const AxisModel &m = models_[c.axis];
		EXPECT_EQ(m.steps_of(c.cdeg), c.steps) << c.axis << " " << c.cdeg;
		EXPECT_EQ(m.cdeg_of(c.steps), c.back) << c.axis << " " << c.steps;
	}
	EXPECT_EQ(models_[0].user_high_cdeg(), 9000);
	EXPECT_EQ(models_[1].user_high_cdeg(), 4490);
}

// Steps fall as the angle grows when step 0 is at the end angle.
TEST(Model, ReversedScale)
{
	motor_info info{};
	info.angle_range = 90;
	info.max_steps = 1024;
	info.step0_angle = 90;
	info.forward_direction = 0;
	info.max_speed = 900;
	motor_scale scale{4096, 1, -10, 100, 1000, 1000};
	AxisModel m = AxisModel::from(info, &scale);
	EXPECT_EQ(m.steps_of(9000), 0);
	EXPECT_EQ(m.steps_of(0), 1024);
	EXPECT_EQ(m.cdeg_of(512), 4500);
	EXPECT_EQ(m.user_low_cdeg(), 0);
	EXPECT_EQ(m.user_high_cdeg(), 9000);
}

// Without the driver's gearing, the range's steps and angle stand in.
TEST(Model, OlderDriverWithoutScale)
{
	motor_info info{};
	info.angle_range = 45;
	info.max_steps = 267;
	info.max_speed = 300;
	info.forward_direction = 1;
	AxisModel m = AxisModel::from(info, nullptr);
	EXPECT_FALSE(m.exact);
	EXPECT_EQ(m.steps_of(4500), 267);
	EXPECT_EQ(m.cdeg_of(267), 4500);
	EXPECT_EQ(m.ramp_freq, 0);
}

// The driver's own figure, from its dump: the step rate of the last move.
int dumped_rate(kstub_file *f)
{
	kstub_clear_log();
	EXPECT_EQ(kstub_ioctl(f, MOTOR_IOC_DUMP, nullptr), 0);
	std::string log = kstub_log();
	size_t at = log.find("step_freq:");
	return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 10);
}

TEST_F(ModelTest, EverySettingGivesTheDriversRate)
{
	for (unsigned axis = 0; axis < 2; axis++) {
		const AxisModel &m = models_[axis];
		for (uint16_t setting :
		     {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(10), uint16_t(87),
		      uint16_t(150), uint16_t(299), uint16_t(300), uint16_t(878), uint16_t(879),
		      uint16_t(900), uint16_t(2000)}) {
			timed_move(axis, position(axis) ? 0 : 2, setting);
			EXPECT_EQ(dumped_rate(files_[axis]), m.driver_rate(setting))
				<< axis << " " << setting;
		}
	}
}

TEST_F(ModelTest, SettingsForRates)
{
	const AxisModel &x = models_[0];
	for (uint16_t rate : {1, 2, 100, 445, 512, 999, 1000, 1200}) {
		uint16_t s = x.setting_for(rate);
		EXPECT_GE(x.driver_rate(s), std::min<uint16_t>(rate, 1000)) << rate;
		if (s > 1) {
			EXPECT_LT(x.driver_rate(uint16_t(s - 1)), rate) << rate;
		}
	}
	EXPECT_EQ(x.rate_of(PTZD_UNITS_CENTIDEGREES, 2000), 228);
	EXPECT_EQ(x.rate_of(PTZD_UNITS_STEPS, 5000), 1000);
	EXPECT_EQ(x.rate_of(PTZD_UNITS_STEPS, 0), 1000);
	EXPECT_EQ(x.cdeg_per_s(1000), 8789);
}

struct MoveCase {
	unsigned axis;
	std::vector<std::pair<int, uint16_t>> moves; // target, setting, in order
};

// Ramps up and down, short moves that never reach the top, cruising at a
// ramp rate, moves without a ramp, each after another at another rate.
const MoveCase kMoves[] = {
	{0, {{1, 900}, {3, 900}, {50, 900}, {400, 900}, {1024, 900}, {0, 900}}},
	{0, {{500, 400}, {530, 150}, {900, 88}, {700, 89}, {100, 10}, {101, 900}}},
	{0, {{186, 900}, {0, 420}, {187, 419}}},
	{1, {{267, 300}, {0, 100}, {5, 1}, {200, 300}, {201, 17}}},
};

TEST_F(ModelTest, MovesTakeTheDriversTime)
{
	for (const MoveCase &c : kMoves) {
		const AxisModel &m = models_[c.axis];
		uint16_t previous_rate = 0;
		for (const auto &move : c.moves) {
			int distance = std::abs(move.first - position(c.axis));
			uint64_t want = m.move_ns(uint32_t(distance), move.second, previous_rate);
			EXPECT_EQ(timed_move(c.axis, move.first, move.second), want)
				<< "axis " << c.axis << " to " << move.first << " at "
				<< move.second;
			previous_rate = m.driver_rate(move.second);
		}
	}
}

// Slowed to take a given time, the run takes it to within the step
// between two settings.
TEST_F(ModelTest, ASettingForATime)
{
	const AxisModel &x = models_[0];
	for (uint64_t ms : {1000u, 1500u, 4000u, 20000u}) {
		uint16_t s = x.setting_taking(300, ms * 1000000, 900, 1000);
		uint64_t took = x.move_ns(300, s, 1000);
		uint64_t slower = x.move_ns(300, uint16_t(s - 1), 1000);
		EXPECT_LE(took > ms * 1000000 ? took - ms * 1000000 : ms * 1000000 - took,
			  slower - took)
			<< ms;
	}
	// Asked for less than the fastest can do: the fastest.
	EXPECT_EQ(x.setting_taking(300, 1000, 900, 1000), 900);
}

} // namespace
