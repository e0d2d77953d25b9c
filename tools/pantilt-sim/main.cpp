// SPDX-License-Identifier: GPL-2.0
// pantilt-sim: runs one move of the pan-tilt driver on the host kernel
// stand-in and writes every step to a CSV file and a plot.
#include "sim.h"

#include <cli.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <initializer_list>
#include <string>

namespace {

void usage(FILE *out)
{
	std::fprintf(
		out,
		"usage: pantilt-sim [--axis x|y] [MOTION] [OPTIONS]\n"
		"Runs the pan-tilt driver's own code on a simulated kernel with a virtual\n"
		"clock and writes PREFIX.csv (one line per step: time, position, step rate,\n"
		"coil levels) and PREFIX.png (position, rate and coils over time; needs\n"
		"gnuplot). Check the acceleration curve by eye.\n"
		"Motion (default: --by 400 on x, --by 300 on y):\n"
		"  --by STEPS            relative move\n"
		"  --to POSITION         absolute move within the mechanical range\n"
		"  --calibrate stay|opposite[:-1]  calibration run (direction +1 or -1)\n"
		"Options:\n"
		"  --axis x|y            x: 24BYJ48_64 over 0..350 degrees (default),\n"
		"                        y: 35BYJ46_22P3 over 0..90 degrees\n"
		"  --model NAME          24BYJ48_64, 35BYJ46_30, 24BYJ48_25, 24BYJ48_32, 35BYJ46_22P3\n"
		"  --teeth MASTER:SLAVE  external gearing\n"
		"  --angles START:END:PHY_START:PHY_END  user and mechanical range, degrees\n"
		"  --max-speed S         axis speed limit, tenths of a degree per second\n"
		"  --speed S             speed of the move (0: the model's fastest)\n"
		"  --no-ramp             constant rate, no acceleration\n"
		"  --stop-after MS       issue a stop this long after the start\n"
		"  --out PREFIX          output files (default pantilt-sim)\n"
		"  -h, --help            this text\n"
		"  -V, --version         the program's version\n"
		"Options take --opt VALUE or --opt=VALUE; numbers are decimal.\n"
		"Exit status: 0 done, 1 the simulation failed, 2 bad usage.\n");
}

// Leaves *value alone on failure. The limits of 100000 either way fit an int, so the cast loses
// nothing.
bool parse_int(const char *text, int *value)
{
	long long v;
	if (!cli_decimal(text, -100000, 100000, &v))
		return false;
	*value = static_cast<int>(v);
	return true;
}

// Decimal numbers separated by colons, exactly count of them.
bool parse_ints(const char *text, std::initializer_list<int *> values)
{
	std::string rest = text;
	size_t n = 0;
	for (int *v : values) {
		size_t colon = rest.find(':');
		// The last number must have no colon after it and each earlier one must have one. With two
		// values, "10:20" passes, "10" fails at the first number and "10:20:30" at the second.
		// Values are stored as they are parsed, so a failure can leave the earlier ones changed;
		// main() then exits without using them.
		bool last = ++n == values.size();
		if (last != (colon == std::string::npos))
			return false;
		if (!parse_int(rest.substr(0, colon).c_str(), v))
			return false;
		rest = last ? "" : rest.substr(colon + 1);
	}
	return true;
}

// fmt must hold exactly one %s, which takes arg. The 2 it returns travels through apply() or
// main() to become the exit status.
int bad_usage(const char *fmt, const char *arg)
{
	std::fprintf(stderr, "pantilt-sim: ");
	std::fprintf(stderr, fmt, arg);
	std::fprintf(stderr, "\nTry 'pantilt-sim --help'.\n");
	return 2;
}

enum Code : int {
	kHelp = 'h',
	kVersion = 'V',
	kAxis = 1000,
	kBy,
	kTo,
	kCalibrate,
	kModel,
	kTeeth,
	kAngles,
	kMaxSpeed,
	kSpeed,
	kNoRamp,
	kStopAfter,
	kOut,
};

// With a null flag pointer getopt_long returns the code in the last column; the all-zero row ends
// the table.
const option kOptions[] = {
	{"help", no_argument, nullptr, kHelp},
	{"version", no_argument, nullptr, kVersion},
	{"axis", required_argument, nullptr, kAxis},
	{"by", required_argument, nullptr, kBy},
	{"to", required_argument, nullptr, kTo},
	{"calibrate", required_argument, nullptr, kCalibrate},
	{"model", required_argument, nullptr, kModel},
	{"teeth", required_argument, nullptr, kTeeth},
	{"angles", required_argument, nullptr, kAngles},
	{"max-speed", required_argument, nullptr, kMaxSpeed},
	{"speed", required_argument, nullptr, kSpeed},
	{"no-ramp", no_argument, nullptr, kNoRamp},
	{"stop-after", required_argument, nullptr, kStopAfter},
	{"out", required_argument, nullptr, kOut},
	{nullptr, 0, nullptr, 0},
};

// One option onto o; 0, or 2 after a usage message.
int apply(SimOptions &o, int code, const char *arg)
{
	int v;
	switch (code) {
	case kAxis:
		return 0; // taken before the defaults
	case kNoRamp:
		o.no_ramp = true;
		return 0;
	// A step count or a position goes into the same field, and kind tells them apart. Each motion
	// option overwrites both, so the last one on the command line wins.
	case kBy:
	case kTo:
		if (!parse_int(arg, &v))
			return bad_usage("not a step count: %s", arg);
		o.kind = code == kBy ? SimOptions::BY : SimOptions::TO;
		o.value = v;
		return 0;
	case kCalibrate: {
		std::string kind = arg;
		// Without a suffix the direction is +1; this also replaces the step count that
		// sim_defaults() put in value.
		o.value = 1;
		size_t colon = kind.find(':');
		// For "opposite:-1" the colon is at index 8: "-1" is parsed from index 9 and becomes the
		// value, then kind is cut to "opposite" for the comparison below.
		if (colon != std::string::npos) {
			if (!parse_int(kind.c_str() + colon + 1, &v) || (v != 1 && v != -1))
				return bad_usage("calibration direction is 1 or -1: %s", arg);
			o.value = v;
			kind.resize(colon);
		}
		if (kind == "stay")
			o.kind = SimOptions::CALIBRATE_STAY;
		else if (kind == "opposite")
			o.kind = SimOptions::CALIBRATE_OPPOSITE;
		else
			return bad_usage("--calibrate takes stay or opposite: %s", arg);
		return 0;
	}
	case kModel:
		o.model = arg;
		return 0;
	case kTeeth:
		if (!parse_ints(arg, {&o.master_teeth, &o.slave_teeth}))
			return bad_usage("--teeth takes MASTER:SLAVE: %s", arg);
		return 0;
	case kAngles:
		if (!parse_ints(arg, {&o.start_angle, &o.end_angle, &o.phy_start, &o.phy_end}))
			return bad_usage("--angles takes START:END:PHY_START:PHY_END: %s", arg);
		return 0;
	case kMaxSpeed:
	case kSpeed:
		// The upper limit is that of the 16-bit speed field which start_motion() fills.
		if (!parse_int(arg, &v) || v < 0 || v > 65535)
			return bad_usage("not a speed: %s", arg);
		if (code == kMaxSpeed)
			o.max_speed = v;
		else
			o.speed = static_cast<unsigned int>(v);
		return 0;
	case kStopAfter:
		// Negative times are refused because sim_run() reads a negative stop_after_ms as no stop
		// at all. 0 is valid and asks for a stop straight after the start.
		if (!parse_int(arg, &v) || v < 0)
			return bad_usage("not a time in ms: %s", arg);
		o.stop_after_ms = v;
		return 0;
	default: // kOut
		o.out_prefix = arg;
		return 0;
	}
}

} // namespace

int main(int argc, char **argv)
{
	// Two scans: the axis chooses the defaults that the other options change.
	char axis = 'x';
	opterr = 0;
	int code;
	while ((code = getopt_long(argc, argv, ":hV", kOptions, nullptr)) != -1) {
		if (code == kHelp) {
			usage(stdout);
			return 0;
		}
		if (code == kVersion) {
			cli_print_version("pantilt-sim", stdout);
			return 0;
		}
		if (code == ':' || code == '?')
			return bad_usage("unknown option or missing value: %s", argv[optind - 1]);
		if (code == kAxis &&
		    (std::strlen(optarg) != 1 || (*optarg != 'x' && *optarg != 'y')))
			return bad_usage("--axis takes x or y, not '%s'", optarg);
		if (code == kAxis)
			axis = *optarg;
	}
	if (optind < argc)
		return bad_usage("unexpected argument: %s", argv[optind]);
	SimOptions o = sim_defaults(axis);
	optind = 0;
	while ((code = getopt_long(argc, argv, ":hV", kOptions, nullptr)) != -1)
		if (apply(o, code, optarg))
			return 2;
	SimResult r;
	if (!sim_run(o, &r)) {
		std::fprintf(stderr, "pantilt-sim: %s\n", r.error.c_str());
		return 1;
	}
	std::printf("%c-motor %s: %d steps in %.1f ms, peak %u Hz, final position %d\n", o.axis,
		    o.model.c_str(), r.steps, static_cast<double>(r.duration_ns) / 1e6, r.peak_hz,
		    r.final_position);
	std::printf("csv: %s\n", r.csv.c_str());
	if (r.png.empty())
		std::printf("plot: not drawn (gnuplot is not installed)\n");
	else
		std::printf("plot: %s\n", r.png.c_str());
	return 0;
}
