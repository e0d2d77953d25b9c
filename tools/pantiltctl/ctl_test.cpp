// SPDX-License-Identifier: MIT
// pantiltctl on the driver's code: the kernel stand-in serves the devices.
#include "ctl.h"
#include "motor_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<int, kstub_file *> open_files;

int stand_in_open(const char *path)
{
	std::string p = path;
	unsigned int minor = p == MOTOR_X_DEVICE ? 0 : p == MOTOR_Y_DEVICE ? 1 : 99;
	if (minor == 99)
		return -ENOENT;
	kstub_file *f;
	int r = kstub_open(MOTOR_MAJOR, minor, O_RDONLY, &f);
	if (r)
		return r == -ENXIO ? -ENOENT : r;
	int fd = static_cast<int>(open_files.size()) + 3;
	open_files[fd] = f;
	return fd;
}

int stand_in_ioctl(int fd, unsigned int cmd, void *arg)
{
	return static_cast<int>(kstub_ioctl(open_files.at(fd), cmd, arg));
}

void stand_in_close(int fd)
{
	kstub_close(open_files.at(fd));
	open_files.erase(fd);
}

const CtlDevice kStandIn{stand_in_open, stand_in_ioctl, stand_in_close};

struct CtlRun {
	int rc;
	std::string out, err;
};

// The tool's stdout goes to a memory stream, or to out when one is given.
CtlRun ctl(std::vector<const char *> args, FILE *out = nullptr)
{
	args.insert(args.begin(), "pantiltctl");
	char *out_text = nullptr, *err_text = nullptr;
	size_t out_len = 0, err_len = 0;
	FILE *to = out ? out : open_memstream(&out_text, &out_len);
	FILE *err = open_memstream(&err_text, &err_len);
	int rc = pantiltctl(static_cast<int>(args.size()), const_cast<char **>(args.data()),
			    kStandIn, to, err);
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
	EXPECT_TRUE(open_files.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, CtlTest, ::testing::Values(
	CtlCase{{"--help"}, 0, "usage: pantiltctl", ""},
	CtlCase{{"info"}, 0, "max_steps 1024\nphy_min_steps -113\nphy_max_steps 1137\n", ""},
	CtlCase{{"-x", "status"}, 0, "steps 0\nspeed 900\nis_rotating 0\n", ""},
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
		FILE *full = std::fopen("/dev/full", "w");
		ASSERT_TRUE(full);
		CtlRun r = ctl(c.args, full);
		EXPECT_EQ(r.rc, c.rc) << c.args[0];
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
	EXPECT_NE(s.out.find("steps 50\nspeed 440\n"), std::string::npos) << s.out;
	EXPECT_EQ(ctl({"run", "up", "--phy", "--wait"}).rc, 0);
	EXPECT_NE(ctl({"status"}).out.find("steps 1137\n"), std::string::npos);
	EXPECT_EQ(ctl({"calibrate", "opposite", "down"}).rc, 0);
	CtlRun busy = ctl({"stop"});
	EXPECT_EQ(busy.rc, 1);
	EXPECT_NE(busy.err.find("the axis is calibrating"), std::string::npos) << busy.err;
	kstub_settle();
	EXPECT_NE(ctl({"status"}).out.find("steps 1137\n"), std::string::npos);
}

} // namespace
