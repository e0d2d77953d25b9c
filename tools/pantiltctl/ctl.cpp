// SPDX-License-Identifier: MIT
#include "ctl.h"

#include <cli.h>
#include <pantilt/pantilt.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <getopt.h>
#include <initializer_list>

namespace {

void usage(FILE *out)
{
	std::fprintf(
		out,
		"usage: pantiltctl [--device PATH | -x | -y] COMMAND [ARGS]\n"
		"       pantiltctl -h | --help | -V | --version\n"
		"Commands one axis of the pan-tilt head (default -x, " MOTOR_X_DEVICE ").\n"
		"  info                       axis description\n"
		"  status                     position and motion state\n"
		"  limits MIN MAX             user limits in steps (MIN = MAX: 0 to max_steps)\n"
		"  move --to POS | --by STEPS [--speed S] [--wait] [--phy] [--no-clamp]\n"
		"  run up|down [--speed S] [--wait] [--phy]   to the upper or lower bound\n"
		"  stop                       decelerate and stop\n"
		"  calibrate stay|opposite [up|down] [--wait] run against a mechanical stop\n"
		"  dump                       status dump to the kernel log\n"
		"Speeds are tenths of a degree per second (0: the motor's fastest); --phy\n"
		"bounds a move by the mechanical range instead of the user limits.\n"
		"Options take --opt VALUE or --opt=VALUE; numbers are decimal.\n"
		"SIGINT or SIGTERM during a --wait stops the axis (a calibration goes on).\n"
		"Exit status: 0 done, 1 the device refused or failed, 2 bad usage,\n"
		"130 or 143 after SIGINT or SIGTERM.\n");
}

// One ioctl and its record, built from the command line before the
// device is opened.
struct Request {
	unsigned int cmd = 0;
	// cmd decides which member is in use. The same bytes serve as input and output: the parsers
	// write limits or action, while info and status are filled by the ioctl and then printed.
	union {
		motor_info info;
		motor_status status;
		motor_limits limits;
		motor_action action;
	} record;
};

struct Ctx {
	const CtlDevice &dev;
	FILE *out, *err;
	const char *path;
	int fd;
	Request req;
	bool wait; // --wait: poll until the motion is over
};

// How often a --wait reads the status.
constexpr unsigned int kPollMs = 20;

// Returns 2 so that a parser can end with "return fail_usage(...)". what and arg are joined with
// nothing between them, so what has to bring its own space or dashes: "a value is missing after
// --" and "speed" give "--speed".
int fail_usage(Ctx &c, const char *what, const char *arg = "")
{
	std::fprintf(c.err, "pantiltctl: %s%s\nTry 'pantiltctl --help'.\n", what, arg);
	return 2;
}

// Why the last run of the axis could not start (the status's run_error).
const char *explain_run_error(int run_error)
{
	switch (run_error) {
	case -EBUSY:
		return "a line of the axis is held elsewhere (another driver, or exported in sysfs)";
	case -ENODEV:
		return "the lines of the axis cannot be used (their GPIO chip has gone or can sleep)";
	case -EIO:
		return "the step timer did not start";
	default:
		return std::strerror(-run_error);
	}
}

// cmd is needed because one errno has two meanings here: EINVAL from the limits ioctl is about the
// order of MIN and MAX, from an action about its target or direction.
const char *explain(unsigned int cmd, int error)
{
	switch (error) {
	case EBUSY:
		// Without the driver's wait, which this tool never asks for, a
		// calibration is the only reason (a held line shows in run_error).
		return "the axis is calibrating; try again when it has finished";
	case EINVAL:
		if (cmd == MOTOR_IOC_SET_LIMITS)
			return "MIN is above MAX";
		return "target outside the bounds, or no direction given";
	case EFAULT:
		return "the record could not be copied";
	case ENOTTY:
		return "not a pan-tilt motor device";
	default:
		return std::strerror(error);
	}
}

// The device table hands back -errno as its result, not through errno, so -r is the error to
// explain. Each failure becomes exit status 1.
int call(Ctx &c, unsigned int cmd, void *arg)
{
	int r = c.dev.ioctl(c.fd, cmd, arg);
	if (r >= 0)
		return 0;
	std::fprintf(c.err, "pantiltctl: %s: %s\n", c.path, explain(cmd, -r));
	return 1;
}

// A stop signal during a wait: a move is stopped (decelerating; the stop
// returns once the axis stands), a calibration cannot be and goes on.
// The signal makes the exit status (see pantiltctl()).
void interrupted(Ctx &c, bool calibrating)
{
	motor_action stop{};
	stop.type = MOTOR_ACTION_STOP;
	motor_status s{};
	if (calibrating)
		std::fprintf(
			c.err,
			"pantiltctl: interrupted: a calibration cannot be stopped; it goes on\n");
	else if (call(c, MOTOR_IOC_ACTION, &stop) == 0 && call(c, MOTOR_IOC_GET_STATUS, &s) == 0)
		std::fprintf(c.err, "pantiltctl: interrupted: stopped at step %d\n", s.steps);
}

// Polls until the motion the action started is over, or a stop signal
// comes: 1 when the run could not start, else 0.
int wait_for_motion(Ctx &c)
{
	bool calibrating = c.req.record.action.type == MOTOR_ACTION_CALIB_OPPOSITE ||
			   c.req.record.action.type == MOTOR_ACTION_CALIB_STAY;
	for (;;) {
		if (c.dev.stop_signal()) {
			interrupted(c, calibrating);
			return 0;
		}
		motor_status s{};
		if (call(c, MOTOR_IOC_GET_STATUS, &s))
			return 1;
		if ((calibrating ? s.is_calibrating : s.is_rotating) != 1) {
			if (!s.run_error)
				return 0;
			std::fprintf(c.err, "pantiltctl: %s: %s\n", c.path,
				     explain_run_error(s.run_error));
			return 1;
		}
		c.dev.sleep_ms(kPollMs);
	}
}

// Reads the record as motor_info, which holds just after a successful MOTOR_IOC_GET_INFO; run()
// checks both before calling.
void print_info(Ctx &c)
{
	const motor_info &i = c.req.record.info;
	std::fprintf(c.out,
		     "angle_range %d\nmax_speed %u\nmax_steps %d\nphy_min_steps %d\n"
		     "phy_max_steps %d\nstep0_angle %d\nforward_direction %d\n",
		     i.angle_range, i.max_speed, i.max_steps, i.phy_min_steps, i.phy_max_steps,
		     i.step0_angle, i.forward_direction);
}

void print_status(Ctx &c)
{
	const motor_status &s = c.req.record.status;
	std::fprintf(c.out,
		     "steps %d\nspeed %d\nis_rotating %d\nis_calibrating %d\ndirection %d\n"
		     "run_error %d",
		     s.steps, s.speed, s.is_rotating, s.is_calibrating, s.direction, s.run_error);
	if (s.run_error)
		std::fprintf(c.out, " (%s)", explain_run_error(s.run_error));
	std::fputc('\n', c.out);
}

// The words are positional only: a MIN of -100 is a number, not an option.
int parse_limits(Ctx &c, int argc, char **argv)
{
	// Parsed wide and range-checked first, so that the casts to int16_t below cannot wrap: 40000
	// is refused here, where a bare cast would give -25536. The order of MIN and MAX is left to
	// the driver, so "limits 200 100" exits with 1, not 2.
	long long lo, hi;
	if (argc != 2)
		return fail_usage(c, "limits takes MIN and MAX");
	if (!cli_decimal(argv[0], -32768, 32767, &lo) || !cli_decimal(argv[1], -32768, 32767, &hi))
		return fail_usage(c, "limits are steps from -32768 to 32767");
	c.req.cmd = MOTOR_IOC_SET_LIMITS;
	c.req.record.limits.limit_min = static_cast<int16_t>(lo);
	c.req.record.limits.limit_max = static_cast<int16_t>(hi);
	return 0;
}

// Stores 1 for up and -1 for down. On another word *value is left as it was and the result is 2.
int parse_direction(Ctx &c, const char *word, int16_t *value)
{
	if (!std::strcmp(word, "up"))
		*value = 1;
	else if (!std::strcmp(word, "down"))
		*value = -1;
	else
		return fail_usage(c, "direction is up or down, not ", word);
	return 0;
}

// Starts at 1000, above the character codes, so an option cannot be taken for the ':' and '?' that
// getopt_long returns on errors.
enum ActionOption : int { kWait = 1000, kPhy, kNoClamp, kSpeed, kTo, kBy };

const option kActionOptions[] = {
	{"wait", no_argument, nullptr, kWait},
	{"phy", no_argument, nullptr, kPhy},
	{"no-clamp", no_argument, nullptr, kNoClamp},
	{"speed", required_argument, nullptr, kSpeed},
	{"to", required_argument, nullptr, kTo},
	{"by", required_argument, nullptr, kBy},
	{nullptr, 0, nullptr, 0},
};

// The options each action command takes.
bool takes_option(const char *name, int code)
{
	if (!std::strcmp(name, "move"))
		return true;
	if (!std::strcmp(name, "run"))
		return code == kWait || code == kPhy || code == kSpeed;
	// Just calibrate is left here, as parse_command() sends no other names to parse_action().
	return code == kWait;
}

// move, run and calibrate: the action record from the command's words
// (argv[0] is the command). Options may come before or after the words.
int parse_action(Ctx &c, int argc, char **argv)
{
	const char *name = argv[0];
	motor_action &a = c.req.record.action;
	bool target_set = false;
	optind = 0; // a fresh scan (glibc)
	opterr = 0;
	int code;
	while ((code = getopt_long(argc, argv, ":", kActionOptions, nullptr)) != -1) {
		if (code == ':')
			return fail_usage(c, "a value is missing after --",
					  cli_option_name(kActionOptions, optopt));
		if (code == '?' || !takes_option(name, code))
			return fail_usage(c, "unexpected argument: ", argv[optind - 1]);
		long long v;
		switch (code) {
		case kWait:
			// Polled rather than the driver's wait, which no caught
			// signal ends: an interrupted wait must stop the axis.
			c.wait = true;
			break;
		case kPhy:
			a.flags |= MOTOR_FLAG_PHY_LIMITS;
			break;
		case kNoClamp:
			a.flags |= MOTOR_FLAG_NO_CLAMP;
			break;
		case kSpeed:
			if (!cli_decimal(optarg, 0, 65535, &v))
				return fail_usage(c, "speed is 0 to 65535: ", optarg);
			a.speed = static_cast<uint16_t>(v);
			break;
		default: // --to, --by
			if (target_set)
				return fail_usage(c, "move takes one of --to and --by");
			if (!cli_decimal(optarg, -32768, 32767, &v))
				return fail_usage(c, "steps are -32768 to 32767: ", optarg);
			a.type = code == kTo ? MOTOR_ACTION_ABS_MOVE : MOTOR_ACTION_REL_MOVE;
			a.value = static_cast<int16_t>(v);
			target_set = true;
		}
	}
	char **words = argv + optind;
	int count = argc - optind, allowed = 0;
	if (!std::strcmp(name, "run")) {
		if (count < 1)
			return fail_usage(c, "run takes up or down");
		a.type = MOTOR_ACTION_RUN;
		if (parse_direction(c, words[0], &a.value))
			return 2;
		allowed = 1;
	} else if (!std::strcmp(name, "calibrate")) {
		if (count < 1)
			return fail_usage(c, "calibrate takes stay or opposite");
		if (!std::strcmp(words[0], "stay"))
			a.type = MOTOR_ACTION_CALIB_STAY;
		else if (!std::strcmp(words[0], "opposite"))
			a.type = MOTOR_ACTION_CALIB_OPPOSITE;
		else
			return fail_usage(c, "calibrate takes stay or opposite, not ", words[0]);
		a.value = 1;
		if (count > 1 && parse_direction(c, words[1], &a.value))
			return 2;
		allowed = 2;
	} else {
		if (!target_set)
			return fail_usage(c, "move needs --to POS or --by STEPS");
		if ((a.flags & MOTOR_FLAG_NO_CLAMP) && a.type != MOTOR_ACTION_REL_MOVE)
			return fail_usage(c, "--no-clamp is for --by moves");
	}
	if (count > allowed)
		return fail_usage(c, "unexpected argument: ", words[allowed]);
	c.req.cmd = MOTOR_IOC_ACTION;
	return 0;
}

// Fills c.req from the command and its words (argv[0] is the command);
// 0, or 2 after a usage message.
int parse_command(Ctx &c, int argc, char **argv)
{
	const char *name = argv[0];
	// argc counts the command itself, so 1 means that nothing follows it.
	bool bare = argc == 1;
	if (!std::strcmp(name, "move") || !std::strcmp(name, "run") ||
	    !std::strcmp(name, "calibrate"))
		return parse_action(c, argc, argv);
	if (!std::strcmp(name, "limits"))
		return parse_limits(c, argc - 1, argv + 1);
	struct Plain {
		const char *name;
		unsigned int cmd;
	};
	for (const Plain &p :
	     {Plain{"info", MOTOR_IOC_GET_INFO}, Plain{"status", MOTOR_IOC_GET_STATUS},
	      Plain{"dump", MOTOR_IOC_DUMP}, Plain{"stop", MOTOR_IOC_ACTION}}) {
		if (std::strcmp(name, p.name))
			continue;
		if (!bare)
			return fail_usage(c, name, " takes no arguments");
		c.req.cmd = p.cmd;
		// stop shares its ioctl with the motions and is told apart by the type alone. The other
		// plain commands need no input in the record.
		if (p.cmd == MOTOR_IOC_ACTION)
			c.req.record.action.type = MOTOR_ACTION_STOP;
		return 0;
	}
	return fail_usage(c, "unknown command: ", name);
}

enum MainOption : int { kHelp = 'h', kVersion = 'V', kDevice = 2000 };

const option kMainOptions[] = {
	{"help", no_argument, nullptr, kHelp},
	{"version", no_argument, nullptr, kVersion},
	{"device", required_argument, nullptr, kDevice},
	{nullptr, 0, nullptr, 0},
};

int run(int argc, char **argv, const CtlDevice &device, FILE *out, FILE *err)
{
	Ctx c{device, out, err, MOTOR_X_DEVICE, -1, Request{}, false};
	std::memset(&c.req.record, 0, sizeof(c.req.record));
	optind = 0; // a fresh scan (glibc): the tests call this more than once
	opterr = 0;
	int code;
	while ((code = getopt_long(argc, argv, "+:hVxy", kMainOptions, nullptr)) != -1) {
		switch (code) {
		case kHelp:
			usage(out);
			return 0;
		case kVersion:
			cli_print_version("pantiltctl", out);
			return 0;
		case 'x':
			c.path = MOTOR_X_DEVICE;
			break;
		case 'y':
			c.path = MOTOR_Y_DEVICE;
			break;
		case kDevice:
			c.path = optarg;
			break;
		case ':':
			return fail_usage(c, "a value is missing after --",
					  cli_option_name(kMainOptions, optopt));
		default:
			return fail_usage(c, "unknown option: ", argv[optind - 1]);
		}
	}
	if (optind >= argc)
		return fail_usage(c, "no command given");
	// Every word is checked before the device is touched.
	if (parse_command(c, argc - optind, argv + optind))
		return 2;
	// Read-only: the driver refuses read-write opens.
	c.fd = device.open(c.path);
	if (c.fd < 0) {
		std::fprintf(err, "pantiltctl: cannot open %s: %s%s\n", c.path,
			     std::strerror(-c.fd),
			     c.fd == -ENOENT ? " (is the pantilt module loaded?)" : "");
		return 1;
	}
	int rc = call(c, c.req.cmd, c.req.cmd == MOTOR_IOC_DUMP ? nullptr : &c.req.record);
	if (rc == 0 && c.wait)
		rc = wait_for_motion(c);
	device.close(c.fd);
	if (rc == 0 && c.req.cmd == MOTOR_IOC_GET_INFO)
		print_info(c);
	if (rc == 0 && c.req.cmd == MOTOR_IOC_GET_STATUS)
		print_status(c);
	return rc;
}

} // namespace

int pantiltctl(int argc, char **argv, const CtlDevice &device, FILE *out, FILE *err)
{
	int rc = run(argc, argv, device, out, err);
	// A status nobody could read is no success.
	if (!cli_output_flushed("pantiltctl", out, err) && rc == 0)
		rc = 1;
	// After a stop signal, whether or not there was a wait to end.
	if (int sig = device.stop_signal())
		rc = 128 + sig;
	return rc;
}
