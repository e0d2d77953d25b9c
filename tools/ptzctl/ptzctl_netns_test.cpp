// SPDX-License-Identifier: MIT
// ptzctl as people run it: its options and usage errors, and its commands
// against ptzd --sim on the usersock bus, in a network namespace of the
// test's own.
#include "test_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using ptzd_test::Daemon;
using ptzd_test::Ran;

// Runs the built ptzctl as a child process and judges it by its exit status and the text it
// printed. The usage table covers command lines that need no ptzd. Each command test starts a ptzd
// of its own on an empty preset directory, so no position or preset passes from one test to the
// next. Within a test the order matters: later checks rely on the positions and presets that
// earlier commands left, and --wait holds a step until its motion is over.
Ran ptzctl(std::vector<std::string> args)
{
	// ptzctl takes its own options before the command, so these go in front.
	args.insert(args.begin(), {"--transport", "usersock"});
	return ptzd_test::run(PTZCTL_PATH, args);
}

bool has(const Ran &r, const std::string &text)
{
	return r.output.find(text) != std::string::npos;
}

struct UsageCase {
	std::vector<std::string> args;
	int code;
	const char *shows;
};

// Exit status 0 is for help and version, 2 for a command line refused as wrong, 1 for a good one
// whose request failed. Several rows sit just past a limit: preset 32 where 31 is the last, a name
// of 32 bytes, nine patrol entries, a third decimal in 10.555.
const UsageCase kUsage[] = {
	{{"--help"}, 0, "ptzctl [OPTIONS] COMMAND"},
	{{"-h"}, 0, "continuous [--pan V] [--tilt V] [--for TIME]"},
	{{"--version"}, 0, "ptzctl 1.0.0"},
	{{"-V"}, 0, "ptzctl "},
	{{}, 2, "ptzctl: no command"},
	{{"dance"}, 2, "ptzctl: unknown command dance"},
	{{"move"}, 2, "move needs --pan, --tilt or both"},
	{{"move", "--pan"}, 2, "option needs a value: --pan"},
	{{"move", "--pan", "10.555"}, 2, "bad position: 10.555"},
	{{"move", "--pan", "1", "now"}, 2, "move: unexpected argument now"},
	{{"move", "--pan", "1", "--fast"}, 2, "move: unknown option --fast"},
	{{"continuous", "--pan", "5", "--for", "2m"}, 2, "bad time (2s, 1.5s, 500ms): 2m"},
	{{"preset", "save"}, 2, "which preset?"},
	{{"preset", "save", "32"}, 2, "a preset is 0 to 31 or home, not 32"},
	{{"preset", "save", "1", "--name", std::string(32, 'n')}, 2, "a name is at most 31 bytes"},
	{{"preset", "save", "1", "--name", "a\x01"}, 2, "UTF-8 text without control characters"},
	{{"preset", "rename"}, 2, "preset save, goto, delete or list, not rename"},
	{{"patrol", "start"}, 2, "patrol start takes 1 to 8 presets"},
	{{"patrol", "start", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, 2, "1 to 8 presets"},
	{{"patrol", "start", "1:soon"}, 2, "bad dwell time"},
	{{"--ptzd", "0", "status"}, 2, "a module id is 1 to 2147483647, not 0"},
	{{"--transport", "pigeon", "status"}, 2, "unknown transport"},
	// Nobody is module 4999 in this namespace.
	{{"--ptzd", "4999", "status"}, 1, "ptzctl: request not sent"},
};

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ExitStatusAndText)
{
	const UsageCase &c = GetParam();
	// A row that names a transport runs as it is, so that pigeon is the only one ptzctl sees and
	// not a second after usersock.
	bool own_transport = std::find(c.args.begin(), c.args.end(), "--transport") != c.args.end();
	Ran r = own_transport ? ptzd_test::run(PTZCTL_PATH, c.args) : ptzctl(c.args);
	EXPECT_EQ(r.code, c.code) << r.output;
	EXPECT_TRUE(has(r, c.shows)) << c.shows << " in\n" << r.output;
}

INSTANTIATE_TEST_SUITE_P(Ptzctl, Usage, testing::ValuesIn(kUsage));

class Commands : public testing::Test {
protected:
	void SetUp() override
	{
		// An array, not a pointer to a literal: mkdtemp writes the name it chose over the X's.
		char tmpl[] = "/tmp/ptzctl_test_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		ptzd_.reset(new Daemon(PTZD_PATH, {"--sim", "--transport", "usersock", "--presets",
						   dir_ + "/presets"}));
		// No command may run before ptzd is up; a fatal failure here makes gtest skip the test
		// body.
		ASSERT_TRUE(ptzd_->wait_output("no preset file yet")) << ptzd_->output();
	}
	void TearDown() override
	{
		ptzd_->signal(SIGTERM);
		// 143 is 128 + 15, the number of SIGTERM. Once ptzd is gone it cannot write the preset
		// file again, so the removal below is final.
		EXPECT_EQ(ptzd_->wait(), 143);
		// The file goes first, as rmdir takes only an empty directory. A test that saved no preset
		// has no file, so the result is not checked.
		unlink((dir_ + "/presets").c_str());
		rmdir(dir_.c_str());
	}
	// Runs ptzctl and expects it to succeed.
	Ran ok(const std::vector<std::string> &args)
	{
		Ran r = ptzctl(args);
		EXPECT_EQ(r.code, 0) << r.output;
		return r;
	}

	std::string dir_;
	std::unique_ptr<Daemon> ptzd_;
};

TEST_F(Commands, MovesInDegreesAndSteps)
{
	// Degrees go to the nearest whole step and the report converts back: 10.5 * 4096 / 360 =
	// 119.47, so 119 steps, which is 10.46 degrees.
	Ran r = ok({"move", "--pan", "10.5", "--tilt", "3", "--wait"});
	EXPECT_TRUE(has(r, "pan: arrived at 10.46 deg (119 steps)")) << r.output;
	EXPECT_TRUE(has(r, "tilt: arrived at 3.03 deg (18 steps)")) << r.output;
	// Relative and in steps: 119 - 100 = 19.
	r = ok({"move", "--pan", "-100", "--by", "--steps", "--apart", "--wait"});
	EXPECT_TRUE(has(r, "pan: arrived at 1.67 deg (19 steps)")) << r.output;
	// -3 is a well-formed number, so the refusal comes from ptzd's range check and the status is
	// 1, not 2.
	r = ptzctl({"move", "--tilt", "-3"});
	EXPECT_EQ(r.code, 1);
	EXPECT_TRUE(has(r, "move refused: position outside the user range")) << r.output;
	r = ok({"status"});
	EXPECT_TRUE(has(r, "pan: at 1.67 deg (19 steps)")) << r.output;
	// This is the tilt range: 267 steps make 44.90 degrees there, but would make 23.47 at pan's
	// 4096 steps a turn.
	EXPECT_TRUE(has(r, "range 0.00..44.90 deg (0..267 steps)")) << r.output;
	EXPECT_TRUE(has(r, "speed 0.09..87.89 deg/s (1..1000 steps/s), 4096.00 steps a turn"))
		<< r.output;
	EXPECT_TRUE(has(r, "patrol: none")) << r.output;
	r = ok({"info"});
	EXPECT_TRUE(has(r, "protocols: 1 2")) << r.output;
	EXPECT_TRUE(has(r, "presets: 32 and home")) << r.output;
}

TEST_F(Commands, PresetsWithNames)
{
	ok({"move", "--pan", "30", "--tilt", "10", "--wait"});
	Ran r = ok({"preset", "save", "3", "--name", "door"});
	EXPECT_TRUE(has(r, "saved 3 \"door\" pan 29.97 deg (341 steps) tilt 9.92 deg (59 steps)"))
		<< r.output;
	ok({"preset", "save", "home"});
	r = ok({"preset", "list"});
	EXPECT_TRUE(has(r, "3 \"door\" pan 29.97 deg")) << r.output;
	EXPECT_TRUE(has(r, "home pan 29.97 deg")) << r.output;
	// Moves away first, so that the arrival at 341 steps shows the go-to really moved the axis.
	ok({"move", "--pan", "0", "--tilt", "0", "--wait"});
	r = ok({"preset", "goto", "3", "--wait"});
	EXPECT_TRUE(has(r, "pan: arrived at 29.97 deg (341 steps)")) << r.output;
	r = ok({"preset", "delete", "3"});
	EXPECT_TRUE(has(r, "deleted 3 \"door\"")) << r.output;
	r = ptzctl({"preset", "goto", "3"});
	EXPECT_EQ(r.code, 1);
	EXPECT_TRUE(has(r, "preset go-to refused: preset not set")) << r.output;
	r = ok({"home", "--wait"});
	EXPECT_TRUE(has(r, "tilt: arrived at 9.92 deg (59 steps)")) << r.output;
}

TEST_F(Commands, AContinuousMoveForATime)
{
	// The axis must still be running after 1 s: one that has already reached the end of its range
	// ends as arrived, not as timed out.
	Ran r = ok({"continuous", "--pan", "20", "--for", "1s"});
	EXPECT_TRUE(has(r, "pan: timed out at")) << r.output;
	r = ok({"status"});
	EXPECT_FALSE(has(r, "moving")) << r.output;
	// Speed 0: the axis stands, and ptzctl has nothing to wait for.
	r = ok({"continuous", "--pan", "0"});
	EXPECT_TRUE(has(r, "pan: at")) << r.output;
}

// Killed, ptzctl sends no more: ptzd stops the axis at the last time-out,
// at most 3 s after.
TEST_F(Commands, AKilledContinuousMoveStopsAtItsTimeOut)
{
	Daemon client(PTZCTL_PATH,
		      {"--transport", "usersock", "continuous", "--pan", "2", "--for", "60s"});
	ASSERT_TRUE(client.wait_output("pan: at")) << client.output();
	usleep(1500000);
	client.signal(SIGKILL);
	EXPECT_EQ(client.wait(), -1);
	Ran r = ok({"status"});
	// The client is dead but its last time-out has not passed, so the axis still runs.
	EXPECT_TRUE(has(r, "pan: at") && has(r, "moving, continuous")) << r.output;
	sleep(4);
	r = ok({"status"});
	EXPECT_FALSE(has(r, "moving")) << r.output;
	// An axis at the end of its range would not be moving either, so ptzd's own message is checked
	// too.
	EXPECT_NE(ptzd_->output().find("continuous move for module"), std::string::npos)
		<< ptzd_->output();
}

// ^C during a wait stops what ptzctl started.
TEST_F(Commands, AnInterruptedWaitStopsTheMotion)
{
	// Slow and far, so the move cannot end by itself before the signal comes.
	Daemon client(PTZCTL_PATH,
		      {"--transport", "usersock", "move", "--pan", "80", "--speed", "1", "--wait"});
	ASSERT_TRUE(client.wait_output("expected")) << client.output();
	client.signal(SIGINT);
	// 130 is 128 + 2, the number of SIGINT.
	EXPECT_EQ(client.wait(), 130) << client.output();
	Ran r = ok({"status"});
	EXPECT_FALSE(has(r, "moving")) << r.output;
}

TEST_F(Commands, APatrolAndACalibration)
{
	ok({"move", "--pan", "5", "--tilt", "5", "--wait"});
	ok({"preset", "save", "1"});
	ok({"move", "--pan", "15", "--tilt", "15", "--wait"});
	ok({"preset", "save", "2"});
	// Both dwell times are 100 ms, written in the two forms the parser takes.
	Ran r = ok({"patrol", "start", "1:100ms", "2:0.1s", "--rounds", "1", "--wait"});
	EXPECT_TRUE(has(r, "patrol: at preset 1 (entry 1, round 1)")) << r.output;
	EXPECT_TRUE(has(r, "patrol: at preset 2 (entry 2, round 1)")) << r.output;
	EXPECT_TRUE(has(r, "patrol ended: ok")) << r.output;
	r = ok({"calibrate", "--tilt", "--down", "--wait"});
	EXPECT_TRUE(has(r, "tilt: arrived at 0.00 deg (0 steps)")) << r.output;
	r = ok({"status"});
	EXPECT_TRUE(has(r, "tilt: at 0.00 deg (0 steps), calibrated")) << r.output;
	// The patrol ended at preset 2 and only tilt was calibrated since, so pan still stands at 15
	// degrees, rounded to 171 steps.
	r = ok({"stop"});
	EXPECT_TRUE(has(r, "pan: at 15.03 deg (171 steps)")) << r.output;
}

} // namespace
