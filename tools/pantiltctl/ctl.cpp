#include "ctl.h"

#include <pantilt/pantilt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

void usage(FILE *out)
{
	std::fprintf(out,
		"usage: pantiltctl [--device PATH | -x | -y] COMMAND [ARGS]\n"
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
		"Exit status: 0 done, 1 the device refused or failed, 2 bad usage.\n");
}

struct Ctx {
	const CtlDevice &dev;
	FILE *out, *err;
	const char *path;
	int fd;
};

int fail_usage(Ctx &c, const char *what, const char *arg = "")
{
	std::fprintf(c.err, "pantiltctl: %s%s\nTry 'pantiltctl --help'.\n", what, arg);
	return 2;
}

const char *explain(unsigned int cmd, int error)
{
	switch (error) {
	case EBUSY:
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

int call(Ctx &c, unsigned int cmd, void *arg)
{
	int r = c.dev.ioctl(c.fd, cmd, arg);
	if (r >= 0)
		return 0;
	std::fprintf(c.err, "pantiltctl: %s: %s\n", c.path, explain(cmd, -r));
	return 1;
}

bool parse_number(const char *text, long lo, long hi, long *value)
{
	char *end;
	errno = 0;
	long v = std::strtol(text, &end, 0);
	if (end == text || *end || errno || v < lo || v > hi)
		return false;
	*value = v;
	return true;
}

int cmd_info(Ctx &c)
{
	motor_info i;
	if (call(c, MOTOR_IOC_GET_INFO, &i))
		return 1;
	std::fprintf(c.out,
		"angle_range %d\nmax_speed %u\nmax_steps %d\nphy_min_steps %d\n"
		"phy_max_steps %d\nstep0_angle %d\nforward_direction %d\n",
		i.angle_range, i.max_speed, i.max_steps, i.phy_min_steps, i.phy_max_steps,
		i.step0_angle, i.forward_direction);
	return 0;
}

int cmd_status(Ctx &c)
{
	motor_status s;
	if (call(c, MOTOR_IOC_GET_STATUS, &s))
		return 1;
	std::fprintf(c.out, "steps %d\nspeed %d\nis_rotating %d\nis_calibrating %d\ndirection %d\n",
		     s.steps, s.speed, s.is_rotating, s.is_calibrating, s.direction);
	return 0;
}

int cmd_limits(Ctx &c, int argc, char **argv)
{
	long lo, hi;
	if (argc != 2)
		return fail_usage(c, "limits takes MIN and MAX");
	if (!parse_number(argv[0], -32768, 32767, &lo) || !parse_number(argv[1], -32768, 32767, &hi))
		return fail_usage(c, "limits are steps from -32768 to 32767");
	motor_limits l;
	std::memset(&l, 0, sizeof(l));
	l.limit_min = static_cast<int16_t>(lo);
	l.limit_max = static_cast<int16_t>(hi);
	return call(c, MOTOR_IOC_SET_LIMITS, &l);
}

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

// move, run and calibrate: the action record from the words after the command.
int cmd_action(Ctx &c, const char *name, int argc, char **argv)
{
	motor_action a;
	std::memset(&a, 0, sizeof(a));
	bool target_set = false;
	int first = 0;
	if (!std::strcmp(name, "run")) {
		a.type = MOTOR_ACTION_RUN;
		if (argc < 1 || parse_direction(c, argv[0], &a.value))
			return argc < 1 ? fail_usage(c, "run takes up or down") : 2;
		target_set = true;
		first = 1;
	} else if (!std::strcmp(name, "calibrate")) {
		if (argc < 1)
			return fail_usage(c, "calibrate takes stay or opposite");
		if (!std::strcmp(argv[0], "stay"))
			a.type = MOTOR_ACTION_CALIB_STAY;
		else if (!std::strcmp(argv[0], "opposite"))
			a.type = MOTOR_ACTION_CALIB_OPPOSITE;
		else
			return fail_usage(c, "calibrate takes stay or opposite, not ", argv[0]);
		a.value = 1;
		first = 1;
		if (argc > 1 && argv[1][0] != '-') {
			if (parse_direction(c, argv[1], &a.value))
				return 2;
			first = 2;
		}
		target_set = true;
	} else {
		a.type = MOTOR_ACTION_ABS_MOVE;
	}
	for (int i = first; i < argc; i++) {
		const char *opt = argv[i];
		long v;
		if (!std::strcmp(opt, "--wait")) {
			a.flags |= MOTOR_FLAG_WAIT;
		} else if (!std::strcmp(opt, "--phy") && a.type <= MOTOR_ACTION_REL_MOVE) {
			a.flags |= MOTOR_FLAG_PHY_LIMITS;
		} else if (!std::strcmp(opt, "--no-clamp") && a.type >= MOTOR_ACTION_ABS_MOVE &&
			   a.type <= MOTOR_ACTION_REL_MOVE) {
			a.flags |= MOTOR_FLAG_NO_CLAMP;
		} else if (!std::strcmp(opt, "--speed") && i + 1 < argc && a.type <= MOTOR_ACTION_REL_MOVE) {
			if (!parse_number(argv[++i], 0, 65535, &v))
				return fail_usage(c, "speed is 0 to 65535: ", argv[i]);
			a.speed = static_cast<uint16_t>(v);
		} else if ((!std::strcmp(opt, "--to") || !std::strcmp(opt, "--by")) && i + 1 < argc &&
			   !std::strcmp(name, "move") && !target_set) {
			if (!parse_number(argv[++i], -32768, 32767, &v))
				return fail_usage(c, "steps are -32768 to 32767: ", argv[i]);
			a.type = opt[2] == 't' ? MOTOR_ACTION_ABS_MOVE : MOTOR_ACTION_REL_MOVE;
			a.value = static_cast<int16_t>(v);
			target_set = true;
		} else {
			return fail_usage(c, "unexpected argument: ", opt);
		}
	}
	if (!target_set)
		return fail_usage(c, "move needs --to POS or --by STEPS");
	if ((a.flags & MOTOR_FLAG_NO_CLAMP) && a.type != MOTOR_ACTION_REL_MOVE)
		return fail_usage(c, "--no-clamp is for --by moves");
	return call(c, MOTOR_IOC_ACTION, &a);
}

int run_command(Ctx &c, const char *name, int argc, char **argv)
{
	bool bare = argc == 0;
	if (!std::strcmp(name, "info"))
		return bare ? cmd_info(c) : fail_usage(c, "info takes no arguments");
	if (!std::strcmp(name, "status"))
		return bare ? cmd_status(c) : fail_usage(c, "status takes no arguments");
	if (!std::strcmp(name, "dump"))
		return bare ? call(c, MOTOR_IOC_DUMP, nullptr) : fail_usage(c, "dump takes no arguments");
	if (!std::strcmp(name, "stop")) {
		if (!bare)
			return fail_usage(c, "stop takes no arguments");
		motor_action a;
		std::memset(&a, 0, sizeof(a));
		a.type = MOTOR_ACTION_STOP;
		return call(c, MOTOR_IOC_ACTION, &a);
	}
	if (!std::strcmp(name, "limits"))
		return cmd_limits(c, argc, argv);
	if (!std::strcmp(name, "move") || !std::strcmp(name, "run") || !std::strcmp(name, "calibrate"))
		return cmd_action(c, name, argc, argv);
	return fail_usage(c, "unknown command: ", name);
}

bool known_command(const char *name)
{
	for (const char *n : {"info", "status", "limits", "move", "run", "stop", "calibrate", "dump"})
		if (!std::strcmp(name, n))
			return true;
	return false;
}

} // namespace

int pantiltctl(int argc, char **argv, const CtlDevice &device, FILE *out, FILE *err)
{
	Ctx c{device, out, err, MOTOR_X_DEVICE, -1};
	int i = 1;
	for (; i < argc && argv[i][0] == '-'; i++) {
		if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
			usage(out);
			return 0;
		} else if (!std::strcmp(argv[i], "-x")) {
			c.path = MOTOR_X_DEVICE;
		} else if (!std::strcmp(argv[i], "-y")) {
			c.path = MOTOR_Y_DEVICE;
		} else if (!std::strcmp(argv[i], "--device") && i + 1 < argc) {
			c.path = argv[++i];
		} else {
			return fail_usage(c, "unknown option: ", argv[i]);
		}
	}
	if (i >= argc)
		return fail_usage(c, "no command given");
	if (!known_command(argv[i]))
		return fail_usage(c, "unknown command: ", argv[i]);
	// Read-only: the driver refuses read-write opens.
	c.fd = device.open(c.path);
	if (c.fd < 0) {
		std::fprintf(err, "pantiltctl: cannot open %s: %s%s\n", c.path, std::strerror(-c.fd),
			     c.fd == -ENOENT ? " (is the pantilt module loaded?)" : "");
		return 1;
	}
	int rc = run_command(c, argv[i], argc - i - 1, argv + i + 1);
	device.close(c.fd);
	return rc;
}
