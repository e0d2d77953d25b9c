// SPDX-License-Identifier: GPL-2.0
// The control device: opens, command checks, user copies and records.
#include "motor_fixture.h"

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The record size is part of each command number, in bits 16 and up, so a struct that grows or
// shrinks changes the commands that carry it.
static_assert(sizeof(motor_info) == 16 && sizeof(motor_status) == 16 &&
		      sizeof(motor_limits) == 16 && sizeof(motor_action) == 16 &&
		      sizeof(motor_scale) == 16,
	      "16-byte records");
// Direction in the top two bits, then size, type 0xde and number. GET_INFO is 2 << 30 | 16 << 16 |
// 0xde << 8 | 0 = 0x8010de00. SET_LIMITS and ACTION have direction 1 (0x4010...), and DUMP carries
// no record, so its direction and size are 0.
static_assert(MOTOR_IOC_GET_INFO == 0x8010de00u && MOTOR_IOC_GET_STATUS == 0x8010de01u &&
		      MOTOR_IOC_SET_LIMITS == 0x4010de02u && MOTOR_IOC_ACTION == 0x4010de03u &&
		      MOTOR_IOC_DUMP == 0x0000de04u && MOTOR_IOC_GET_SCALE == 0x8010de05u,
	      "command values");
// The size check alone would miss two fields swapped within a record, so the layout is pinned here
// as well.
static_assert(offsetof(motor_action, speed) == 8 && offsetof(motor_action, value) == 10 &&
		      offsetof(motor_info, forward_direction) == 12 &&
		      offsetof(motor_status, direction) == 6 &&
		      offsetof(motor_status, run_error) == 7,
	      "field offsets");

// Only O_RDWR is refused. The access mode doesn't restrict the commands: the write-only file reads
// the info and the read-only one starts a move. Both files reach the same axis, so the move made
// through one shows in the status of the other.
TEST_F(MotorTest, ReadWriteOpenIsRefused)
{
	load_ok();
	kstub_file *f = nullptr;
	EXPECT_EQ(kstub_open(MOTOR_MAJOR, 0, O_RDWR, &f), -EACCES);
	EXPECT_EQ(log_count("<d>You can't open the RO devices RW!\n"), 1);
	kstub_file *wo = open_axis(0, O_WRONLY);
	EXPECT_EQ(info(wo).max_steps, 1024);
	kstub_file *ro = open_axis(0, O_RDONLY);
	EXPECT_EQ(action(ro, MOTOR_ACTION_REL_MOVE, 3, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(wo).steps, 3);
}

struct CommandCase {
	unsigned int cmd;
	long result;
	const char *message;
};

class CommandTest : public MotorTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, CommandsAreCheckedBeforeUse)
{
	load_ok();
	kstub_file *f = open_axis(0);
	// Drops what loading and opening logged, so the count below covers this one command.
	kstub_clear_log();
	unsigned char record[16] = {};
	EXPECT_EQ(kstub_ioctl(f, GetParam().cmd, record), GetParam().result);
	EXPECT_EQ(log_count(GetParam().message), 1) << kstub_log();
}

// Each refused value is wrong in its own way: number 6 is past the last command, 0xdf is another
// type, 0x8008de00 has a size of 8 instead of 16, 0x4010de00 and 0x8010de03 have the direction
// reversed, and 0x0000de05 lacks both direction and size. The last case is MOTOR_IOC_DUMP itself,
// which must pass.
INSTANTIATE_TEST_SUITE_P(
	Values, CommandTest,
	::testing::Values(CommandCase{0x0000de06, -ENOTTY, "<3>gpio motors cmd NR error!\n"},
			  CommandCase{0x0000df00, -ENOTTY, "<3>gpio motors cmd type error!\n"},
			  CommandCase{0x8008de00, -ENOTTY, "<3>unsupported gpio motors cmd\n"},
			  CommandCase{0x4010de00, -ENOTTY, "<3>unsupported gpio motors cmd\n"},
			  CommandCase{0x8010de03, -ENOTTY, "<3>unsupported gpio motors cmd\n"},
			  CommandCase{0x0000de05, -ENOTTY, "<3>unsupported gpio motors cmd\n"},
			  CommandCase{0x0000de04, 0,
				      "-------------------------------------------\n"}));

struct CopyFaultCase {
	unsigned int cmd;
	kstub_fault fault; // KSTUB_FAULTS: a null address
};

class CopyFaultTest : public MotorTest, public ::testing::WithParamInterface<CopyFaultCase> {};

TEST_P(CopyFaultTest, FaultingCopyGivesEfaultAndDoesNothing)
{
	load_ok();
	kstub_file *f = open_axis(0);
	motor_action a{};
	// A valid run request, so that an action carried out in spite of the fault would move the
	// motor and show in the status.
	a.type = MOTOR_ACTION_RUN;
	a.value = 1;
	void *arg = &a;
	// KSTUB_FAULTS is the end marker of the enum, not a fault that can be injected, which leaves
	// it free to select the null address.
	if (GetParam().fault == KSTUB_FAULTS)
		arg = nullptr;
	else
		kstub_fail(GetParam().fault, 1);
	EXPECT_EQ(kstub_ioctl(f, GetParam().cmd, arg), -EFAULT);
	// Lets any move that was started by mistake run to its end before the position is read. The
	// injected fault covers one call only, so the status commands below copy normally.
	kstub_settle();
	EXPECT_EQ(status(f).steps, 0);
	EXPECT_EQ(status(f).is_rotating, 0);
}

INSTANTIATE_TEST_SUITE_P(
	Copies, CopyFaultTest,
	::testing::Values(CopyFaultCase{MOTOR_IOC_ACTION, KSTUB_FAULTS},
			  CopyFaultCase{MOTOR_IOC_ACTION, KSTUB_FAIL_USER_COPY},
			  CopyFaultCase{MOTOR_IOC_ACTION, KSTUB_FAIL_ACCESS_OK},
			  CopyFaultCase{MOTOR_IOC_SET_LIMITS, KSTUB_FAIL_USER_COPY},
			  CopyFaultCase{MOTOR_IOC_SET_LIMITS, KSTUB_FAIL_ACCESS_OK},
			  CopyFaultCase{MOTOR_IOC_GET_INFO, KSTUB_FAULTS},
			  CopyFaultCase{MOTOR_IOC_GET_INFO, KSTUB_FAIL_ACCESS_OK},
			  CopyFaultCase{MOTOR_IOC_GET_STATUS, KSTUB_FAIL_USER_COPY},
			  CopyFaultCase{MOTOR_IOC_GET_STATUS, KSTUB_FAULTS}));

TEST_F(MotorTest, FaultingLimitsCopyLeavesTheLimits)
{
	load_ok();
	kstub_file *f = open_axis(0);
	ASSERT_EQ(set_limits(f, 100, 200), 0);
	kstub_fail(KSTUB_FAIL_USER_COPY, 1);
	EXPECT_EQ(set_limits(f, 300, 400), -EFAULT);
	// The run ends at the upper limit in force: 200 shows that the first limits survived, 400
	// would mean that the failed call took effect.
	ASSERT_EQ(action(f, MOTOR_ACTION_RUN, 1, MOTOR_FLAG_WAIT), 0);
	EXPECT_EQ(status(f).steps, 200);
}

TEST_F(MotorTest, ReservedBytesAreZero)
{
	load_ok();
	kstub_file *f = open_axis(0);
	motor_status s = status(f);
	motor_info i = info(f);
	// Must be at least as long as the larger reserved array, since memcmp() reads that many bytes
	// from it.
	unsigned char zero[9] = {};
	EXPECT_EQ(std::memcmp(s.reserved, zero, sizeof(s.reserved)), 0);
	EXPECT_EQ(std::memcmp(i.reserved, zero, sizeof(i.reserved)), 0);
	// No move has been made yet, so these are the values an axis has after loading: forward, at
	// the maximum speed of 900.
	EXPECT_EQ(s.direction, 1);
	EXPECT_EQ(s.speed, 900);
	EXPECT_EQ(s.run_error, 0);
}

struct ScaleCase {
	const char *what;
	std::vector<std::pair<const char *, const char *>> params; // over configure()'s
	motor_scale want;
};

class ScaleTest : public MotorTest, public ::testing::WithParamInterface<ScaleCase> {};

// The gearing gives the driver's own step counts: the user range in steps
// is its angle range converted so, truncated.
TEST_P(ScaleTest, GearingAndRatesAsLoaded)
{
	// Set before loading, because the scale is worked out from the parameters at load.
	for (const auto &p : GetParam().params)
		set('X', p.first, p.second);
	load_ok();
	kstub_file *f = open_axis(0);
	motor_scale s;
	// A non-zero fill, so that a field the driver leaves unwritten can't pass for a 0, such as the
	// ramp_freq of the "no ramp" case.
	std::memset(&s, 0xa5, sizeof(s));
	ASSERT_EQ(kstub_ioctl(f, MOTOR_IOC_GET_SCALE, &s), 0);
	const motor_scale &w = GetParam().want;
	EXPECT_EQ(s.turn_steps, w.turn_steps);
	EXPECT_EQ(s.turn_count, w.turn_count);
	EXPECT_EQ(s.phy_start_angle, w.phy_start_angle);
	EXPECT_EQ(s.phy_end_angle, w.phy_end_angle);
	EXPECT_EQ(s.max_freq, w.max_freq);
	EXPECT_EQ(s.ramp_freq, w.ramp_freq);
	motor_info i = info(f);
	// Plain case: 90 * 40960 / (360 * 10) = 1024 steps. Geared case: 90 * 1284480 / (360 * 200) =
	// 1605.6, truncated to 1605. The 64-bit casts keep the products from overflowing an int.
	EXPECT_EQ(int64_t(i.angle_range) * s.turn_steps / (360 * int64_t(s.turn_count)),
		  i.max_steps);
}

INSTANTIATE_TEST_SUITE_P(
	Values, ScaleTest,
	::testing::Values(ScaleCase{"plain", {}, {40960, 10, -10, 100, 1000, 1000}},
			  ScaleCase{"no ramp",
				    {{"ACC_AND_DEC_DISABLE", "1"}},
				    {40960, 10, -10, 100, 1000, 0}},
			  ScaleCase{"geared 22P3",
				    {{"MODEL", "35BYJ46_22P3"},
				     {"CONSTRUCT_MASTER_TEETH", "20"},
				     {"CONSTRUCT_SLAVE_TEETH", "60"},
				     {"PHY_START_ANGLE", "-5"}},
				    {1284480, 200, -5, 100, 1200, 1200}}),
	[](const ::testing::TestParamInfo<ScaleCase> &i) {
		std::string name = i.param.what;
		// GoogleTest accepts only letters, digits and underscores in a parameter name, so "no
		// ramp" becomes "no_ramp". The results must stay distinct within the suite.
		for (char &c : name)
			if (!std::isalnum(static_cast<unsigned char>(c)))
				c = '_';
		return name;
	});

TEST_F(MotorTest, SupportIsTakenAtLoad)
{
	load_ok();
	kstub_file *f = open_axis(0);
	set('X', "SUPPORT", "0");
	// The axis still answers with its full range, although its SUPPORT parameter has been 0 since
	// the line above.
	EXPECT_EQ(info(f).max_steps, 1024);
}

TEST_F(MotorTest, DumpPrintsTheAxis)
{
	load_ok();
	kstub_file *f = open_axis(0);
	// NO_CLAMP lets the move go below limit_min 0, to -3. Speed is in tenths of a degree per
	// second: 44 degrees are 44 * 1024 / 90 = 500.6 steps, hence step_freq 500 in the dump.
	ASSERT_EQ(action(f, MOTOR_ACTION_REL_MOVE, -3, MOTOR_FLAG_WAIT | MOTOR_FLAG_NO_CLAMP, 440),
		  0);
	kstub_clear_log();
	ASSERT_EQ(kstub_ioctl(f, MOTOR_IOC_DUMP, nullptr), 0);
	// The whole log is compared, so a change to any field or its order shows up here. rotate_index
	// 5 is -3 modulo the 8 beats, and phy_min_steps is -10 * 1024 / 90 = -113.8 truncated towards
	// zero.
	EXPECT_STREQ(
		kstub_log(),
		"<d>name:x-motor, steps:-3 speed:440 step_freq:500 curr_freq:100 is_rotating:0 "
		"is_calibrating:0 rotate_steps:0 rotate_index:5 direction:-1\n"
		"<d>start_angle:0 end_angle:90 max_steps:1024 limit_min:0 limit_max:1024 "
		"forward_direction:1 step0_angle:0 max_speed:900\n"
		"<d>model: name:24BYJ48_64 phase:4 teeth:8 r_ration:64 r_ration_div:1 beats:8 "
		"start_freq:500 response_freq:1000\n"
		"<d>construct: phy_min_steps:-113 phy_max_steps:1137 phy_start_angle:-10 "
		"phy_end_angle:100 master teeth:10 slave teeth:10\n"
		"<d>-------------------------------------------\n");
}

} // namespace
