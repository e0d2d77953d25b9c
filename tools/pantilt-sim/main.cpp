// pantilt-sim: runs one move of the pan-tilt driver on the host kernel
// stand-in and writes every step to a CSV file and a plot.
#include "sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage(FILE *out)
{
	std::fprintf(out,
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
		"  --help                this text\n"
		"Exit status: 0 done, 1 the simulation failed, 2 bad usage.\n");
}

bool parse_int(const char *text, int *value)
{
	char *end;
	long v = std::strtol(text, &end, 0);
	if (end == text || *end || v < -100000 || v > 100000)
		return false;
	*value = static_cast<int>(v);
	return true;
}

bool parse_pair(const char *text, int *a, int *b)
{
	char extra;
	return std::sscanf(text, "%d:%d%c", a, b, &extra) == 2;
}

int bad_usage(const char *fmt, const char *arg)
{
	std::fprintf(stderr, "pantilt-sim: ");
	std::fprintf(stderr, fmt, arg);
	std::fprintf(stderr, "\nTry 'pantilt-sim --help'.\n");
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	char axis = 'x';
	for (int i = 1; i + 1 < argc; i++)
		if (!std::strcmp(argv[i], "--axis"))
			axis = argv[i + 1][0];
	if ((axis != 'x' && axis != 'y'))
		return bad_usage("--axis takes x or y, not '%c'", &axis);
	SimOptions o = sim_defaults(axis);
	for (int i = 1; i < argc; i++) {
		const char *opt = argv[i];
		if (!std::strcmp(opt, "--help") || !std::strcmp(opt, "-h")) {
			usage(stdout);
			return 0;
		}
		if (!std::strcmp(opt, "--no-ramp")) {
			o.no_ramp = true;
			continue;
		}
		if (i + 1 >= argc)
			return bad_usage("unknown option or missing value: %s", opt);
		const char *arg = argv[++i];
		int v;
		if (!std::strcmp(opt, "--axis")) {
			continue;
		} else if (!std::strcmp(opt, "--by") || !std::strcmp(opt, "--to")) {
			if (!parse_int(arg, &v))
				return bad_usage("not a step count: %s", arg);
			o.kind = opt[2] == 'b' ? SimOptions::BY : SimOptions::TO;
			o.value = v;
		} else if (!std::strcmp(opt, "--calibrate")) {
			std::string kind = arg;
			o.value = 1;
			size_t colon = kind.find(':');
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
		} else if (!std::strcmp(opt, "--model")) {
			o.model = arg;
		} else if (!std::strcmp(opt, "--teeth")) {
			if (!parse_pair(arg, &o.master_teeth, &o.slave_teeth))
				return bad_usage("--teeth takes MASTER:SLAVE: %s", arg);
		} else if (!std::strcmp(opt, "--angles")) {
			char extra;
			if (std::sscanf(arg, "%d:%d:%d:%d%c", &o.start_angle, &o.end_angle,
					&o.phy_start, &o.phy_end, &extra) != 4)
				return bad_usage("--angles takes START:END:PHY_START:PHY_END: %s", arg);
		} else if (!std::strcmp(opt, "--max-speed") || !std::strcmp(opt, "--speed")) {
			if (!parse_int(arg, &v) || v < 0 || v > 65535)
				return bad_usage("not a speed: %s", arg);
			if (opt[2] == 'm')
				o.max_speed = v;
			else
				o.speed = static_cast<unsigned int>(v);
		} else if (!std::strcmp(opt, "--stop-after")) {
			if (!parse_int(arg, &v) || v < 0)
				return bad_usage("not a time in ms: %s", arg);
			o.stop_after_ms = v;
		} else if (!std::strcmp(opt, "--out")) {
			o.out_prefix = arg;
		} else {
			return bad_usage("unknown option: %s", opt);
		}
	}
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
