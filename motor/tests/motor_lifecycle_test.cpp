// SPDX-License-Identifier: GPL-2.0
// Loading and unloading: each failure unwinds its axis, and unloading stops
// whatever still runs.
#include "motor_fixture.h"

namespace {

class LifecycleTest : public MotorTest {
protected:
	void SetUp() override
	{
		MotorTest::SetUp();
		configure('Y', 20);
	}

	// The struct keyword is needed: a function of the same name hides the type.
	static struct kstub_usage usage()
	{
		struct kstub_usage u;
		kstub_usage(&u);
		return u;
	}

	// One sum covers all the counters, so a failure shows the total but not which resource leaked.
	// Armed timers are not part of it.
	static void expect_nothing_registered()
	{
		struct kstub_usage u = usage();
		EXPECT_EQ(u.regions + u.cdevs + u.classes + u.devices + u.allocations + u.timers +
				  u.gpios_requested + u.works_busy,
			  0);
	}

	// Expects exactly one of each resource, so anything left over from X shows up as a 2. Opening
	// minor 0 must fail too, since Y does not move into the free number.
	static void expect_only_y()
	{
		struct kstub_usage u = usage();
		EXPECT_EQ(u.regions, 1);
		EXPECT_EQ(u.cdevs, 1);
		EXPECT_EQ(u.classes, 1);
		EXPECT_EQ(u.devices, 1);
		EXPECT_EQ(u.allocations, 1);
		EXPECT_EQ(u.timers, 1);
		EXPECT_FALSE(kstub_device_exists("x-motor"));
		EXPECT_TRUE(kstub_device_exists("y-motor"));
		kstub_file *f = nullptr;
		EXPECT_EQ(kstub_open(MOTOR_MAJOR, 0, O_RDONLY, &f), -ENXIO);
	}
};

struct SkipCase {
	kstub_fault fault; // KSTUB_FAULTS: none, the parameter below instead
	const char *interface;
	const char *message;
};

class SkipTest : public LifecycleTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipTest, FailedAxisLeavesNothingAndTheOtherLoads)
{
	const SkipCase &c = GetParam();
	// The fault is armed for one failure. X is set up first and uses it up, so Y loads untouched.
	if (c.fault != KSTUB_FAULTS)
		kstub_fail(c.fault, 1);
	set('X', "INTERFACE", c.interface);
	ASSERT_EQ(kstub_load(), 0);
	// An empty message means that no particular log text is expected.
	if (*c.message) {
		EXPECT_EQ(log_count(c.message), 1) << kstub_log();
	}
	EXPECT_EQ(log_count("Registered character driver"), 1);
	expect_only_y();
	kstub_file *y = open_axis(1);
	EXPECT_EQ(action(y, MOTOR_ACTION_REL_MOVE, 5, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(y).steps, 5);
}

INSTANTIATE_TEST_SUITE_P(
	Steps, SkipTest,
	::testing::Values(SkipCase{KSTUB_FAIL_KZALLOC, "0", ""},
			  SkipCase{KSTUB_FAIL_REGION, "0",
				   "<3>can't get major 151 for gpio motor\n"},
			  SkipCase{KSTUB_FAIL_TIMER_INIT, "0", "<3>failed to init motor hw\n"},
			  SkipCase{KSTUB_FAIL_CDEV_ADD, "0", "<3>Error -12 adding x-motor dev\n"},
			  SkipCase{KSTUB_FAIL_CLASS, "0", "<3>failed in creating class.\n"},
			  SkipCase{KSTUB_FAIL_DEVICE, "0", "<3>failed in creating device.\n"},
			  // No interface there: the empty slot, and numbers outside the table.
			  SkipCase{KSTUB_FAULTS, "1", "<3>failed to init motor hw\n"},
			  SkipCase{KSTUB_FAULTS, "2", "<3>failed to init motor hw\n"},
			  SkipCase{KSTUB_FAULTS, "-1", "<3>failed to init motor hw\n"}));

TEST_F(LifecycleTest, DefaultParametersDoNotLoad)
{
	// Drops the parameters SetUp gave, so axis 0 has no model to match.
	kstub_reset();
	EXPECT_EQ(kstub_load(), -EINVAL);
	EXPECT_STREQ(kstub_log(), "<3>motor model (null) match failed\n<3>motor 0 init failed\n");
	expect_nothing_registered();
}

TEST_F(LifecycleTest, NoAxisLoadsQuietly)
{
	set('X', "SUPPORT", "0");
	set('Y', "SUPPORT", "0");
	// With no axis asked for, an empty load succeeds; it is an error only when supported axes were
	// all skipped.
	ASSERT_EQ(kstub_load(), 0);
	EXPECT_STREQ(kstub_log(), "");
	expect_nothing_registered();
}

TEST_F(LifecycleTest, OnlyYGetsMinorOne)
{
	set('X', "SUPPORT", "0");
	load_ok();
	EXPECT_STREQ(kstub_log(), "<6>Registered character driver y-motor\n");
	expect_only_y();
}

// X is already set up when Y's model is rejected, so the failing load has to take a working axis
// down again.
TEST_F(LifecycleTest, BadSecondAxisUnwindsTheFirst)
{
	set('Y', "MODEL", "NEMA17");
	EXPECT_EQ(kstub_load(), -EINVAL);
	EXPECT_EQ(log_count("<3>motor model NEMA17 match failed\n<3>motor 1 init failed\n"), 1);
	expect_nothing_registered();
}

struct NoAxisCase {
	const char *name;
	void (*arrange)();
	const char *message;
	// For example, a chip covering 480 to 511 serves neither axis, which gives 2.
	int count; // of the message: once per axis
};

class NoAxisTest : public LifecycleTest, public ::testing::WithParamInterface<NoAxisCase> {};

// A load that would leave no device fails instead, and leaves nothing.
TEST_P(NoAxisTest, LoadWithEveryAxisSkippedFails)
{
	const NoAxisCase &c = GetParam();
	c.arrange();
	EXPECT_EQ(kstub_load(), -ENODEV);
	EXPECT_EQ(log_count(c.message), c.count) << kstub_log();
	EXPECT_EQ(log_count("<3>no motor axis could be set up\n"), 1) << kstub_log();
	EXPECT_EQ(log_count("Registered"), 0);
	expect_nothing_registered();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Causes, NoAxisTest, ::testing::Values(
	NoAxisCase{"major_taken", [] { kstub_occupy_major(MOTOR_MAJOR); },
		   "<3>can't get major 151 for gpio motor\n", 2},
	NoAxisCase{"lines_sleep", [] {
			   kstub_set_param("CONFIG_Y_MOTOR_SUPPORT", "0");
			   kstub_gpio_can_sleep(12);
		   }, "<3>x-motor line x_C (gpio 12) can sleep: refused\n", 1},
	NoAxisCase{"no_chip", [] { kstub_gpio_chip_only(480, 32); },
		   "is on no GPIO chip: refused\n<3>failed to init motor hw\n", 2}),
	[](const ::testing::TestParamInfo<NoAxisCase> &i) { return std::string(i.param.name); });
// clang-format on

TEST_F(LifecycleTest, ReloadAfterCalibrationAndMoves)
{
	load_ok();
	kstub_file *x = open_axis(0);
	kstub_file *y = open_axis(1);
	ASSERT_EQ(action(y, MOTOR_ACTION_CALIB_STAY, 1, MOTOR_FLAG_WAIT), 0);
	ASSERT_EQ(action(x, MOTOR_ACTION_REL_MOVE, 40, MOTOR_FLAG_WAIT), 0);
	ASSERT_EQ(action(y, MOTOR_ACTION_ABS_MOVE, 500, MOTOR_FLAG_WAIT), 0);
	close_axis(x);
	close_axis(y);
	ASSERT_EQ(kstub_unload(), 0);
	expect_nothing_registered();
	load_ok();
	// Y stood at 500 before the unload, so 0 shows that no position survives a reload.
	EXPECT_EQ(status(open_axis(1)).steps, 0);
}

struct UnloadCase {
	int type, value;
};

class UnloadTest : public LifecycleTest, public ::testing::WithParamInterface<UnloadCase> {};

// Nothing of the axis runs once its record is freed: the stand-in refuses
// to free a queued or running work item, and ASan sees any later access.
TEST_P(UnloadTest, UnloadStopsMotionUnderWay)
{
	load_ok();
	kstub_file *x = open_axis(0);
	kstub_file *y = open_axis(1);
	// No wait flag: the call returns while the motion is still to come.
	ASSERT_EQ(action(x, GetParam().type, GetParam().value), 0);
	ASSERT_EQ(action(y, MOTOR_ACTION_RUN, 1), 0);
	// Long enough for the run to start and far too short to end it: 1000 steps at no more than 990
	// Hz take over a second.
	kstub_sleep_ms(200);
	ASSERT_EQ(status(x).is_rotating, 1);
	// Closing does not end a run, so stopping it is left to the unload.
	close_axis(x);
	close_axis(y);
	ASSERT_EQ(kstub_unload(), 0);
	expect_nothing_registered();
	EXPECT_EQ(usage().timers_armed, 0);
	// Any later tick would write the lines and raise this count during the extra second.
	size_t writes = patterns(10).size() + patterns(20).size();
	kstub_sleep_ms(1000);
	EXPECT_EQ(patterns(10).size() + patterns(20).size(), writes);
}

INSTANTIATE_TEST_SUITE_P(Motions, UnloadTest,
			 ::testing::Values(UnloadCase{MOTOR_ACTION_REL_MOVE, 1000},
					   UnloadCase{MOTOR_ACTION_CALIB_OPPOSITE, 1},
					   UnloadCase{MOTOR_ACTION_CALIB_STAY, -1}));

} // namespace
