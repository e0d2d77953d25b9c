// SPDX-License-Identifier: GPL-2.0
// Parameters, models and the angle and speed conversions, seen through the
// axis description the device reports.
#include "motor_fixture.h"

namespace {

struct GeometryCase {
	const char *model;
	int master, slave;
	int start, end, phy_start, phy_end;
	int forward;
	int max_steps, phy_min, phy_max, step0;
};

class GeometryTest : public MotorTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryTest, DerivesStepsFromAngles)
{
	const GeometryCase &c = GetParam();
	set('X', "MODEL", c.model);
	set('X', "CONSTRUCT_MASTER_TEETH", std::to_string(c.master));
	set('X', "CONSTRUCT_SLAVE_TEETH", std::to_string(c.slave));
	set('X', "START_ANGLE", std::to_string(c.start));
	set('X', "END_ANGLE", std::to_string(c.end));
	set('X', "PHY_START_ANGLE", std::to_string(c.phy_start));
	set('X', "PHY_END_ANGLE", std::to_string(c.phy_end));
	set('X', "FORWARD_DIRECTION", std::to_string(c.forward));
	load_ok();
	motor_info i = info(open_axis(0));
	EXPECT_EQ(i.angle_range, c.end - c.start);
	EXPECT_EQ(i.max_steps, c.max_steps);
	EXPECT_EQ(i.phy_min_steps, c.phy_min);
	EXPECT_EQ(i.phy_max_steps, c.phy_max);
	EXPECT_EQ(i.step0_angle, c.step0);
	EXPECT_EQ(i.forward_direction, c.forward);
	EXPECT_EQ(i.max_speed, 900);
}

INSTANTIATE_TEST_SUITE_P(
	Models, GeometryTest,
	::testing::Values(
		// S(90) = 1024, S(10) = 113 on the 64:1 motor.
		GeometryCase{"24BYJ48_64", 1, 1, 0, 90, -10, 100, 1, 1024, -113, 1137, 0},
		GeometryCase{"24BYJ48_64", 1, 1, 0, 90, -10, 100, 0, 1024, -113, 1137, 90},
		GeometryCase{"24BYJ48_64", 1, 1, 0, 360, 0, 360, 1, 4096, 0, 4096, 0},
		// External gearing 20:60 triples the steps.
		GeometryCase{"24BYJ48_64", 20, 60, 0, 90, 0, 90, 1, 3072, 0, 3072, 0},
		GeometryCase{"35BYJ46_22P3", 5, 5, 0, 360, 0, 360, 1, 2140, 0, 2140, 0},
		GeometryCase{"35BYJ46_30", 1, 1, 0, 90, 0, 90, 1, 360, 0, 360, 0},
		// Equal angles pass the check.
		GeometryCase{"24BYJ48_25", 1, 1, 0, 90, 0, 90, 1, 400, 0, 400, 0},
		// Gearing that overflows 32 bits in the product keeps the exact result:
		// 8 * 12 * 360 * 223 * 300 / (360 * 100 * 10) = 6422.
		GeometryCase{"35BYJ46_22P3", 100, 300, 0, 360, 0, 360, 1, 6422, 0, 6422, 0},
		GeometryCase{"24BYJ48_64", 1, 10, 0, 90, 0, 90, 1, 10240, 0, 10240, 0}));

// Parameter sets whose step values make no sane range are refused.
struct RangeCase {
	std::vector<std::pair<const char *, const char *>> params;
	const char *message;
};

class RangeTest : public MotorTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, RefusedAtLoad)
{
	for (const auto &p : GetParam().params)
		set('X', p.first, p.second);
	EXPECT_EQ(kstub_load(), -EINVAL);
	EXPECT_EQ(log_count(std::string("<3>") + GetParam().message + "\n<3>motor 0 init failed\n"),
		  1)
		<< kstub_log();
	EXPECT_FALSE(kstub_device_exists("x-motor"));
}

INSTANTIATE_TEST_SUITE_P(
	Params, RangeTest,
	::testing::Values(
		// Angle differences wider than 16 bits, a start above the end.
		RangeCase{
			{{"START_ANGLE", "32767"}},
			"motor step range error: phy min:-372929 phy max:-371677 usr max:-371791"},
		RangeCase{{{"START_ANGLE", "50"}, {"END_ANGLE", "10"}},
			  "motor step range error: phy min:-682 phy max:568 usr max:-455"},
		RangeCase{{{"START_ANGLE", "45"}, {"END_ANGLE", "45"}},
			  "motor step range error: phy min:-625 phy max:625 usr max:0"},
		// No master teeth turns every step count to 0.
		RangeCase{{{"CONSTRUCT_MASTER_TEETH", "0"}},
			  "motor step range error: phy min:0 phy max:0 usr max:0"},
		// Beyond the 16-bit step range.
		RangeCase{{{"CONSTRUCT_SLAVE_TEETH", "1000"}},
			  "motor step range error: phy min:-11377 phy max:113777 usr max:102400"},
		RangeCase{{{"PHY_START_ANGLE", "-3000"}},
			  "motor step range error: phy min:-34133 phy max:1137 usr max:1024"},
		// Speeds the signed 16-bit status speed cannot report.
		RangeCase{{{"MAX_SPEED", "32768"}}, "motor max speed 32768 above 32767"},
		RangeCase{{{"MAX_SPEED", "65535"}}, "motor max speed 65535 above 32767"},
		// Line numbers no GPIO chip can have: 0 to 511 are.
		RangeCase{{{"GPIO_A", "512"}}, "invalid motor gpio 512"},
		RangeCase{{{"GPIO_D", "-1"}}, "invalid motor gpio -1"},
		RangeCase{{{"GPIO_B", "600"}}, "invalid motor gpio 600"}));

struct AngleCheckCase {
	int start, end, phy_start, phy_end;
	bool loads;
};

class AngleCheckTest : public MotorTest, public ::testing::WithParamInterface<AngleCheckCase> {};

TEST_P(AngleCheckTest, MechanicalRangeMustHoldTheUserRange)
{
	const AngleCheckCase &c = GetParam();
	set('X', "START_ANGLE", std::to_string(c.start));
	set('X', "END_ANGLE", std::to_string(c.end));
	set('X', "PHY_START_ANGLE", std::to_string(c.phy_start));
	set('X', "PHY_END_ANGLE", std::to_string(c.phy_end));
	if (c.loads) {
		load_ok();
		return;
	}
	EXPECT_EQ(kstub_load(), -EINVAL);
	char text[160];
	std::snprintf(text, sizeof(text),
		      "<3>motor angle error: phy start:%d phy end:%d usr start:%d usr end:%d\n"
		      "<3>motor 0 init failed\n",
		      c.phy_start, c.phy_end, c.start, c.end);
	EXPECT_EQ(log_count(text), 1) << kstub_log();
}

INSTANTIATE_TEST_SUITE_P(Bounds, AngleCheckTest,
			 ::testing::Values(AngleCheckCase{0, 90, 0, 90, true},
					   AngleCheckCase{-1, 90, 0, 90, false},
					   AngleCheckCase{0, 91, 0, 90, false}));

TEST_F(MotorTest, ModelNamesMatchExactly)
{
	set('X', "MODEL", "24byj48_64");
	EXPECT_EQ(kstub_load(), -EINVAL);
	EXPECT_EQ(log_count("<3>motor model 24byj48_64 match failed\n<3>motor 0 init failed\n"), 1)
		<< kstub_log();
}

// A mistyped name is shown whole up to 63 characters, never more.
TEST_F(MotorTest, UnknownModelIsReportedWhole)
{
	for (size_t length : {48, 100}) {
		kstub_reset();
		configure('X', 10);
		std::string name;
		for (size_t i = 0; i < length; i++)
			name += static_cast<char>('a' + i % 26);
		set('X', "MODEL", name);
		EXPECT_EQ(kstub_load(), -EINVAL);
		std::string shown = name.substr(0, std::min<size_t>(length, 63));
		EXPECT_EQ(log_count("<3>motor model " + shown + " match failed\n"), 1)
			<< kstub_log();
	}
}

TEST_F(MotorTest, EveryParameterIsDescribed)
{
	ASSERT_EQ(kstub_param_count(), 38u);
	for (size_t i = 0; i < kstub_param_count(); i++) {
		const char *text = kstub_param_description(kstub_param_name(i));
		EXPECT_TRUE(text && *text) << kstub_param_name(i);
	}
}

TEST_F(MotorTest, UnsupportedAxisIsNeitherLookedUpNorChecked)
{
	set('Y', "SUPPORT", "0");
	set('Y', "MODEL", "nonsense");
	set('Y', "START_ANGLE", "-100");
	load_ok();
	EXPECT_EQ(log_count("y-motor"), 0);
	EXPECT_FALSE(kstub_device_exists("y-motor"));
}

// Step frequency of a move: without the ramp every step runs at it.
struct SpeedCase {
	const char *model;
	int master, slave;
	unsigned int max_speed, speed;
	unsigned int hz;
};

class SpeedTest : public MotorTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedTest, SpeedBecomesStepFrequency)
{
	const SpeedCase &c = GetParam();
	set('X', "MODEL", c.model);
	set('X', "CONSTRUCT_MASTER_TEETH", std::to_string(c.master));
	set('X', "CONSTRUCT_SLAVE_TEETH", std::to_string(c.slave));
	set('X', "MAX_SPEED", std::to_string(c.max_speed));
	set('X', "ACC_AND_DEC_DISABLE", "1");
	load_ok();
	kstub_file *f = open_axis(0);
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, 3, MOTOR_FLAG_WAIT, c.speed), 0);
	std::vector<unsigned int> rates = step_rates(0);
	ASSERT_EQ(rates.size(), 3u);
	for (unsigned int hz : rates)
		EXPECT_EQ(hz, c.hz);
	EXPECT_EQ(status(f).speed, static_cast<int16_t>(std::min(c.speed, c.max_speed)));
}

INSTANTIATE_TEST_SUITE_P(
	Models, SpeedTest,
	::testing::Values(SpeedCase{"24BYJ48_64", 1, 1, 900, 450, 512},
			  SpeedCase{"24BYJ48_64", 1, 1, 900, 0, 1000}, // 0: the highest frequency
			  SpeedCase{"24BYJ48_64", 1, 1, 900, 879, 1000},
			  SpeedCase{"24BYJ48_64", 1, 1, 900, 880, 1000}, // capped
			  SpeedCase{"24BYJ48_64", 1, 1, 400, 600, 455},  // at most MAX_SPEED
			  SpeedCase{"24BYJ48_64", 1, 1, 0, 300, 1000},   // MAX_SPEED 0: the highest
			  SpeedCase{"35BYJ46_30", 1, 1, 2000, 900, 360},
			  SpeedCase{"35BYJ46_30", 1, 1, 2000, 2000, 700}, // capped at response_freq
			  SpeedCase{"35BYJ46_22P3", 1, 1, 900, 600, 356},
			  // A slow positive speed runs slowly, not at full speed: S(1) = 4 steps
			  // per tenth of a degree is 0.4 Hz, the slowest rate is 1 Hz.
			  SpeedCase{"35BYJ46_30", 1, 1, 900, 1, 1},
			  SpeedCase{"24BYJ48_64", 1, 1, 900, 10, 11},
			  // The highest MAX_SPEED the status can report, and a request above it.
			  SpeedCase{"24BYJ48_64", 1, 1, 32767, 65535, 1000}));

} // namespace
