// SPDX-License-Identifier: MIT
// pantiltctl on the driver's code: the kernel stand-in serves the devices.
#include "ctl.h"
#include "motor_fixture.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Files the tool holds open, by the descriptor it was given. Shared by the open, ioctl and close
// functions below; a test can check that it is empty to see that the tool closed what it opened.
std::map<int, kstub_file *> open_files;

int stand_in_open(const char *path)
{
	std::string p = path;
	unsigned int minor = p == MOTOR_X_DEVICE ? 0 : p == MOTOR_Y_DEVICE ? 1 : 99;
	if (minor == 99)
		return -ENOENT;
	kstub_file *f;
	int r = kstub_open(MOTOR_MAJOR, minor, O_RDONLY, &f);
	// An axis with no device behind it is reported as a missing node, because the tool adds its
	// hint about the module for -ENOENT alone.
	if (r)
		return r == -ENXIO ? -ENOENT : r;
	// Numbers start at 3, after the standard streams. They come from the count of open files, so
	// they are unique only while files close in the reverse order of opening; the tool holds one
	// at a time.
	int fd = static_cast<int>(open_files.size()) + 3;
	open_files[fd] = f;
	return fd;
}

int stand_in_ioctl(int fd, unsigned int cmd, void *arg)
{
	// at() throws for a descriptor that is not open, so a call after close fails the test instead
	// of going unnoticed.
	return static_cast<int>(kstub_ioctl(open_files.at(fd), cmd, arg));
}

void stand_in_close(int fd)
{
	kstub_close(open_files.at(fd));
	open_files.erase(fd);
}

// A stop signal that arrives during the nth sleep of a wait (0: at once).
struct SignalPlan {
	int sleeps;
	int sig;
};
// Set afresh by each ctl() call and counted down by stand_in_sleep(), so a plan does not carry
// over into the next run.
SignalPlan signal_plan;
int signal_pending;

void stand_in_sleep(unsigned int ms)
{
	kstub_sleep_ms(ms);
	// The signal becomes pending after the sleep has run in full, so the wait loop sees it at the
	// top of its next turn, before another status read. The count rests at 0 afterwards, which
	// keeps the signal from being raised twice.
	if (signal_plan.sleeps > 0 && --signal_plan.sleeps == 0)
		signal_pending = signal_plan.sig;
}

int stand_in_stop_signal()
{
	// Reading does not clear the signal: the wait loop reads it to stop the axis, and pantiltctl()
	// reads it again for the exit status.
	return signal_pending;
}

const CtlDevice kStandIn{stand_in_open, stand_in_ioctl, stand_in_close, stand_in_sleep,
			 stand_in_stop_signal};

// What one run of the tool left: its exit status and the text of both streams. The out text stays
// empty when the caller supplied the stream.
struct CtlRun {
	int rc;
	std::string out, err;
};

// The tool's stdout goes to a memory stream, or to out when one is given.
CtlRun ctl(std::vector<const char *> args, FILE *out = nullptr, SignalPlan plan = {0, 0})
{
	signal_plan = plan;
	// With no sleeps to count, the signal is pending before the tool starts: {0, SIGTERM} is seen
	// at once, {5, SIGINT} after the fifth sleep, {0, 0} never.
	signal_pending = plan.sleeps ? 0 : plan.sig;
	args.insert(args.begin(), "pantiltctl");
	char *out_text = nullptr, *err_text = nullptr;
	size_t out_len = 0, err_len = 0;
	FILE *to = out ? out : open_memstream(&out_text, &out_len);
	FILE *err = open_memstream(&err_text, &err_len);
	// The option scan may reorder the argument pointers, but not the text they point to. As args
	// is a copy, the caller's list keeps its order.
	int rc = pantiltctl(static_cast<int>(args.size()), const_cast<char **>(args.data()),
			    kStandIn, to, err);
	// A memory stream's buffer and length are settled only by a flush or close, so both streams
	// are closed before their text is read. This also closes a stream passed in as out; the caller
	// must not use it again.
	std::fclose(to);
	std::fclose(err);
	CtlRun r{rc, out_text ? out_text : "", err_text};
	std::free(out_text);
	std::free(err_text);
	return r;
}

struct CtlCase {
	std::vector<const char *> args;
	int rc;
	// This and err are searched for as substrings, so text around them goes unchecked.
	const char *out; // expected in stdout
	const char *err; // expected in stderr
};

class CtlTest : public MotorTest, public ::testing::WithParamInterface<CtlCase> {};

TEST_P(CtlTest, CommandLine)
{
	load_ok();
	const CtlCase &c = GetParam();
	CtlRun r = ctl(c.args);
	EXPECT_EQ(r.rc, c.rc) << r.err;
	EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
	EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
	// Holds for failures too: the tool closes the device after a refused ioctl, and a usage error
	// returns before the open.
	EXPECT_TRUE(open_files.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, CtlTest, ::testing::Values(
	CtlCase{{"--help"}, 0, "usage: pantiltctl", ""},
	CtlCase{{"info"}, 0, "max_steps 1024\nphy_min_steps -113\nphy_max_steps 1137\n", ""},
	CtlCase{{"-x", "status"}, 0, "steps 0\nspeed 900\nis_rotating 0\nis_calibrating 0\ndirection 1\nrun_error 0\n", ""},
	CtlCase{{"-y", "info"}, 1, "", "cannot open /dev/y-motor: No such file or directory (is the pantilt module loaded?)"},
	CtlCase{{"--device", "/dev/null", "dump"}, 1, "", "cannot open /dev/null"},
	CtlCase{{"move", "--to", "1025"}, 1, "", "target outside the bounds"},
	CtlCase{{"move", "--to", "1137", "--phy"}, 0, "", ""},
	CtlCase{{"limits", "200", "100"}, 1, "", "MIN is above MAX"},
	CtlCase{{"limits", "100", "200"}, 0, "", ""},
	CtlCase{{"calibrate", "stay", "sideways"}, 2, "", "direction is up or down"},
	CtlCase{{"move"}, 2, "", "move needs --to POS or --by STEPS"},
	CtlCase{{"move", "--to", "5", "--no-clamp"}, 2, "", "--no-clamp is for --by moves"},
	CtlCase{{"move", "--by", "99999"}, 2, "", "steps are -32768 to 32767"},
	CtlCase{{"limits", "1"}, 2, "", "limits takes MIN and MAX"},
	CtlCase{{"run", "left"}, 2, "", "direction is up or down"},
	CtlCase{{"spin"}, 2, "", "unknown command: spin"},
	CtlCase{{}, 2, "", "no command given"},
	CtlCase{{"--version"}, 0, "pantiltctl " TORV_VERSION "\n", ""},
	CtlCase{{"-V"}, 0, "pantiltctl " TORV_VERSION "\n", ""},
	CtlCase{{"--device"}, 2, "", "a value is missing after --device"},
	CtlCase{{"--colour", "info"}, 2, "", "unknown option: --colour"},
	CtlCase{{"move", "--speed"}, 2, "", "a value is missing after --speed"},
	CtlCase{{"move", "--to=1137", "--phy"}, 0, "", ""},
	CtlCase{{"move", "--by", " 7"}, 2, "", "steps are -32768 to 32767:  7"},
	CtlCase{{"move", "--by", "0x10"}, 2, "", "steps are -32768 to 32767: 0x10"},
	CtlCase{{"move", "--to", "5", "--by", "5"}, 2, "", "move takes one of --to and --by"},
	CtlCase{{"move", "--by", "5", "left"}, 2, "", "unexpected argument: left"},
	CtlCase{{"run", "up", "--no-clamp"}, 2, "", "unexpected argument: --no-clamp"},
	CtlCase{{"calibrate", "--wait", "stay", "up"}, 0, "", ""},
	CtlCase{{"limits", "-100", "100"}, 0, "", ""},
	CtlCase{{"limits", "-100", "+100"}, 2, "", "limits are steps from -32768 to 32767"},
	// Usage errors come before the device is opened, even a missing one.
	CtlCase{{"-y", "move"}, 2, "", "move needs --to POS or --by STEPS"},
	CtlCase{{"--device=/nonexistent", "limits", "1"}, 2, "", "limits takes MIN and MAX"},
	CtlCase{{"-y", "status", "now"}, 2, "", "status takes no arguments"}));
// clang-format on

// Output that cannot be written turns a success into a failure; a usage
// error stays one.
TEST_F(MotorTest, CtlOutputThatCannotBeWrittenFails)
{
	load_ok();
	struct Case {
		std::vector<const char *> args;
		int rc;
	};
	for (const Case &c : {Case{{"status"}, 1}, Case{{"--version"}, 1}, Case{{"--help"}, 1},
			      Case{{"spin"}, 2}}) {
		// Writes to /dev/full fail with ENOSPC. Short output sits in the stream's buffer, so the
		// error may surface only when the tool flushes at its end.
		FILE *full = std::fopen("/dev/full", "w");
		ASSERT_TRUE(full);
		CtlRun r = ctl(c.args, full);
		EXPECT_EQ(r.rc, c.rc) << c.args[0];
		// An unknown command prints to err alone and keeps its 2, so no write error is looked for
		// there.
		if (c.rc == 1) {
			EXPECT_NE(r.err.find("pantiltctl: write error: No space left on device"),
				  std::string::npos)
				<< r.err;
		}
	}
}

TEST_F(MotorTest, CtlDrivesTheAxis)
{
	load_ok();
	// 010 is ten steps, not octal eight.
	EXPECT_EQ(ctl({"move", "--by=010", "--wait"}).rc, 0);
	EXPECT_EQ(ctl({"move", "--by", "40", "--speed=440", "--wait"}).rc, 0);
	CtlRun s = ctl({"status"});
	// 10 + 40 steps from 0 give 50.
	EXPECT_NE(s.out.find("steps 50\nspeed 440\n"), std::string::npos) << s.out;
	// With --phy the run ends at the mechanical bound, 1137, beyond the user range's 1024.
	EXPECT_EQ(ctl({"run", "up", "--phy", "--wait"}).rc, 0);
	EXPECT_NE(ctl({"status"}).out.find("steps 1137\n"), std::string::npos);
	// No --wait, so the tool returns while the calibration still runs and the stop after it meets
	// -EBUSY.
	EXPECT_EQ(ctl({"calibrate", "opposite", "down"}).rc, 0);
	CtlRun busy = ctl({"stop"});
	EXPECT_EQ(busy.rc, 1);
	EXPECT_NE(busy.err.find("the axis is calibrating"), std::string::npos) << busy.err;
	kstub_settle();
	EXPECT_NE(ctl({"status"}).out.find("steps 1137\n"), std::string::npos);
}

// A run that cannot start: the wait says why, and so does the status.
TEST_F(MotorTest, CtlTellsAHeldLineFromACalibration)
{
	load_ok();
	// The failure stays in force over several runs, until the call with 0 below lifts it.
	kstub_fail(KSTUB_FAIL_GPIO_REQUEST, -1);
	CtlRun held = ctl({"move", "--by", "10", "--wait"});
	EXPECT_EQ(held.rc, 1);
	// The action itself was accepted; the reason comes from the status's run_error. An -EBUSY from
	// the ioctl would have been explained as a calibration instead.
	EXPECT_NE(held.err.find("a line of the axis is held elsewhere"), std::string::npos)
		<< held.err;
	CtlRun s = ctl({"status"});
	EXPECT_NE(s.out.find("steps 0\n"), std::string::npos) << s.out;
	EXPECT_NE(s.out.find("\nrun_error -16 (a line of the axis is held elsewhere"),
		  std::string::npos)
		<< s.out;
	EXPECT_EQ(ctl({"calibrate", "stay", "--wait"}).rc, 1);
	kstub_fail(KSTUB_FAIL_GPIO_REQUEST, 0);
	ASSERT_EQ(ctl({"calibrate", "stay"}).rc, 0);
	CtlRun busy = ctl({"move", "--by", "10", "--wait"});
	EXPECT_EQ(busy.rc, 1);
	// Here the ioctl itself is refused, so the tool reports the calibration and never begins to
	// poll.
	EXPECT_NE(busy.err.find("the axis is calibrating"), std::string::npos) << busy.err;
	kstub_settle();
	EXPECT_NE(ctl({"status"}).out.find("\nrun_error 0\n"), std::string::npos);
}

struct SignalCase {
	int sig, rc;
};

class CtlSignalTest : public MotorTest, public ::testing::WithParamInterface<SignalCase> {};

// A stop signal during a wait stops the move, coming down the ramp, and
// ends the tool with 128 + the signal.
TEST_P(CtlSignalTest, InterruptedWaitStopsTheAxis)
{
	load_ok();
	// Leaves only this move's records, so that the rates read below belong to it.
	kstub_clear_records();
	// The signal comes after 25 polls of 20 ms, about half a second into the move. The bounds of
	// 100 and 700 below show that the axis was well under way and still short of its 800 steps.
	CtlRun r = ctl({"move", "--by", "800", "--wait"}, nullptr, {25, GetParam().sig});
	EXPECT_EQ(r.rc, GetParam().rc);
	kstub_file *f = open_axis(0);
	motor_status s = status(f);
	EXPECT_EQ(s.is_rotating, 0);
	EXPECT_GT(s.steps, 100);
	EXPECT_LT(s.steps, 700);
	EXPECT_NE(r.err.find("interrupted: stopped at step " + std::to_string(s.steps) + "\n"),
		  std::string::npos)
		<< r.err;
	kstub_settle();
	// Nothing was left to run: the axis already stood when the tool printed its step.
	EXPECT_EQ(status(f).steps, s.steps);
	// Decelerated: the rate falls over the last steps.
	std::vector<unsigned int> rates = step_rates(0);
	// Keeps the index size - 20 below within the list.
	ASSERT_GT(rates.size(), 20u);
	EXPECT_LT(rates.back(), rates[rates.size() - 20]);
}

// 128 + 2 for SIGINT, 128 + 15 for SIGTERM.
INSTANTIATE_TEST_SUITE_P(Signals, CtlSignalTest,
			 ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}));

// A calibration cannot be stopped: the tool says so, leaves, and it ends.
TEST_F(MotorTest, CtlInterruptedCalibrationGoesOn)
{
	load_ok();
	CtlRun r = ctl({"calibrate", "stay", "--wait"}, nullptr, {5, SIGINT});
	// The interrupted wait itself returns 0; pantiltctl() then replaces that with 128 + 2.
	EXPECT_EQ(r.rc, 130);
	EXPECT_NE(r.err.find("a calibration cannot be stopped; it goes on"), std::string::npos)
		<< r.err;
	kstub_settle();
	// With no direction given, calibrate uses up, so it ends at the upper mechanical bound.
	EXPECT_NE(ctl({"status"}).out.find("steps 1137\n"), std::string::npos);
}

// A command with nothing to wait for finishes, and the signal still counts.
TEST_F(MotorTest, CtlSignalDuringAQuickCommandCounts)
{
	load_ok();
	// Without --wait nothing looks at the signal until the command is done, so the status is
	// printed in full before 143 replaces its 0.
	CtlRun r = ctl({"status"}, nullptr, {0, SIGTERM});
	EXPECT_EQ(r.rc, 143);
	EXPECT_NE(r.out.find("steps 0\n"), std::string::npos) << r.out;
}

} // namespace
