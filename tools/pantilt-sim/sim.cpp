// SPDX-License-Identifier: GPL-2.0
#include "sim.h"

#include "kstub.h"

#include <pantilt/pantilt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

// Coil lines A to D get GPIOs 10 to 13: configure() hands them to the driver and collect_steps()
// subtracts this base to get back 0 to 3.
const int kFirstGpio = 10;

// One motor step as seen on the coil lines; position is counted from the start of the motion, and
// hz stays 0 when no rate was recorded after the step.
struct Step {
	uint64_t ns;
	int position;
	unsigned int hz;
	int level[4];
};

// Finds the coil pattern in the half-step cycle, where one coil and two neighbouring coils
// alternate and adjacent rows differ in a single coil. Returns -1 for a pattern outside the cycle,
// such as all coils off.
int phase_row(const int level[4])
{
	static const int rows[8][4] = {
		{1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 1, 0},
		{0, 0, 1, 0}, {0, 0, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 1},
	};
	for (int r = 0; r < 8; r++)
		if (!std::memcmp(level, rows[r], sizeof(rows[r])))
			return r;
	return -1;
}

// Builds the parameter name from the axis in upper case: 'x' and "MODEL" give
// CONFIG_X_MOTOR_MODEL. *error is written only on failure.
bool set_param(char axis, const char *suffix, const std::string &value, std::string *error)
{
	std::string name =
		std::string("CONFIG_") + static_cast<char>(axis - 'a' + 'A') + "_MOTOR_" + suffix;
	if (kstub_set_param(name.c_str(), value.c_str()) == 0)
		return true;
	*error = "bad value for " + name + ": " + value;
	return false;
}

// Must run before kstub_load(), which judges the values set here. The && chain stops at the first
// rejected parameter, so *error names that one. The other axis is switched off, leaving one motor
// to record.
bool configure(const SimOptions &o, std::string *error)
{
	char other = o.axis == 'x' ? 'y' : 'x';
	const std::string gpio[4] = {"GPIO_A", "GPIO_B", "GPIO_C", "GPIO_D"};
	bool ok =
		set_param(other, "SUPPORT", "0", error) &&
		set_param(o.axis, "SUPPORT", "1", error) &&
		set_param(o.axis, "MODEL", o.model, error) &&
		set_param(o.axis, "CONSTRUCT_MASTER_TEETH", std::to_string(o.master_teeth),
			  error) &&
		set_param(o.axis, "CONSTRUCT_SLAVE_TEETH", std::to_string(o.slave_teeth), error) &&
		set_param(o.axis, "START_ANGLE", std::to_string(o.start_angle), error) &&
		set_param(o.axis, "END_ANGLE", std::to_string(o.end_angle), error) &&
		set_param(o.axis, "PHY_START_ANGLE", std::to_string(o.phy_start), error) &&
		set_param(o.axis, "PHY_END_ANGLE", std::to_string(o.phy_end), error) &&
		set_param(o.axis, "MAX_SPEED", std::to_string(o.max_speed), error) &&
		set_param(o.axis, "DIRECTION", "1", error) &&
		set_param(o.axis, "ACC_AND_DEC_DISABLE", o.no_ramp ? "1" : "0", error);
	for (int i = 0; ok && i < 4; i++)
		ok = set_param(o.axis, gpio[i].c_str(), std::to_string(kFirstGpio + i), error);
	return ok;
}

// Returns the driver's answer, 0 or a negative errno. The value field means a step count, a target
// position or a calibration direction, depending on the type.
long start_motion(kstub_file *f, const SimOptions &o)
{
	motor_action a;
	std::memset(&a, 0, sizeof(a));
	a.speed = static_cast<uint16_t>(o.speed);
	a.value = static_cast<int16_t>(o.value);
	switch (o.kind) {
	case SimOptions::BY:
		a.type = MOTOR_ACTION_REL_MOVE;
		break;
	case SimOptions::TO:
		a.type = MOTOR_ACTION_ABS_MOVE;
		a.flags = MOTOR_FLAG_PHY_LIMITS;
		break;
	case SimOptions::CALIBRATE_STAY:
		a.type = MOTOR_ACTION_CALIB_STAY;
		break;
	case SimOptions::CALIBRATE_OPPOSITE:
		a.type = MOTOR_ACTION_CALIB_OPPOSITE;
		break;
	}
	return kstub_ioctl(f, MOTOR_IOC_ACTION, &a);
}

// One entry per step: the lines after the step and the rate set after it.
std::vector<Step> collect_steps()
{
	const kstub_gpio_write *w;
	size_t nw = kstub_gpio_writes(&w);
	const kstub_rate *r;
	size_t nr = kstub_rates(&r);
	std::vector<unsigned int> rates;
	// A rate marked as a start belongs to no step. Without those, the rate at index n is the one
	// set after step n.
	for (size_t i = 0; i < nr; i++)
		if (!r[i].start)
			rates.push_back(r[i].hz);
	std::vector<Step> steps;
	int level[4] = {0, 0, 0, 0};
	// Counting assumes the motor rests at row 0, so a first pattern of row 1 counts as +1 and one
	// of row 7 as -1.
	int row = 0, position = 0;
	for (size_t i = 0; i < nw; i++) {
		int line = static_cast<int>(w[i].gpio) - kFirstGpio;
		if (line < 0 || line > 3)
			continue;
		level[line] = w[i].value;
		// The pattern is judged only once line D is written, which relies on the driver writing A
		// to D in order. From row 1 to row 2 the write to A alone already forms the new pattern;
		// checking at every write would count a step more than once.
		int now = line == 3 ? phase_row(level) : -1;
		if (now < 0)
			continue;
		// The difference is taken modulo 8 so the cycle can wrap: from row 7 to row 0 gives (0 - 7
		// + 8) % 8 = 1, a step forward, while 0 to 7 gives 7, a step back.
		position += ((now - row + 8) % 8) == 1 ? 1 : -1;
		row = now;
		Step s{w[i].ns, position, 0, {level[0], level[1], level[2], level[3]}};
		// Before the push, steps.size() is the index of this step. A last step with no rate after
		// it keeps 0.
		if (steps.size() < rates.size())
			s.hz = rates[steps.size()];
		steps.push_back(s);
	}
	return steps;
}

bool write_csv(const std::string &path, const std::vector<Step> &steps)
{
	FILE *out = std::fopen(path.c_str(), "w");
	if (!out)
		return false;
	std::fprintf(out, "time_ms,step,position,rate_hz,A,B,C,D\n");
	for (size_t i = 0; i < steps.size(); i++) {
		const Step &s = steps[i];
		std::fprintf(out, "%.3f,%zu,%d,%u,%d,%d,%d,%d\n", static_cast<double>(s.ns) / 1e6,
			     i + 1, s.position, s.hz, s.level[0], s.level[1], s.level[2],
			     s.level[3]);
	}
	// Buffered lines may reach the disk only at the close, so a full disk can first show up here.
	return std::fclose(out) == 0;
}

bool have_gnuplot()
{
	return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

// Writes a script beside the image, runs gnuplot on it and removes the script whether or not the
// drawing worked. The column numbers follow write_csv(): 1 time, 3 position, 4 rate, 5 to 8 coils
// A to D.
bool plot(const std::string &csv, const std::string &png, const std::string &title)
{
	std::string script = png + ".gp";
	FILE *gp = std::fopen(script.c_str(), "w");
	if (!gp)
		return false;
	// The coil traces are stacked by adding 6, 4, 2 and 0, so A swings between 6 and 7 and its
	// label sits at 6.5. The noenhanced setting keeps the underscores in model names from turning
	// into subscripts.
	std::fprintf(gp,
		     "set terminal pngcairo noenhanced size 1000,900 font 'sans,10'\n"
		     "set output '%s'\n"
		     "set datafile separator ','\n"
		     "set key off\n"
		     "set grid\n"
		     "set multiplot layout 3,1 title '%s'\n"
		     "set ylabel 'steps from the start'\n"
		     "plot '%s' using 1:3 with lines lw 2\n"
		     "set ylabel 'step rate (Hz)'\n"
		     "plot '%s' using 1:4 with steps lw 2\n"
		     "set ylabel 'coils D C B A'\n"
		     "set xlabel 'time (ms)'\n"
		     "set ytics ('D' 0.5, 'C' 2.5, 'B' 4.5, 'A' 6.5)\n"
		     "set yrange [-0.5:8]\n"
		     "plot '%s' using 1:($5+6) with steps, '' using 1:($6+4) with steps, "
		     "'' using 1:($7+2) with steps, '' using 1:8 with steps\n"
		     "unset multiplot\n",
		     png.c_str(), title.c_str(), csv.c_str(), csv.c_str(), csv.c_str());
	std::fclose(gp);
	std::string cmd = "gnuplot '" + script + "' 2>&1";
	int rc = std::system(cmd.c_str());
	std::remove(script.c_str());
	return rc == 0;
}

std::string describe(const SimOptions &o)
{
	char text[200];
	const char *what = o.kind == SimOptions::BY   ? "move by"
			   : o.kind == SimOptions::TO ? "move to"
			   : o.kind == SimOptions::CALIBRATE_STAY
				   ? "calibrate (stay), direction"
				   : "calibrate (opposite), direction";
	std::snprintf(text, sizeof(text), "%c-motor %s: %s %d, speed %u%s", o.axis, o.model.c_str(),
		      what, o.value, o.speed, o.no_ramp ? ", no ramp" : "");
	return text;
}

} // namespace

// Any axis other than 'y' gets the pan values; main() lets only x and y through. The mechanical
// range reaches 5 degrees past the user range at both ends, and equal tooth counts mean 1:1
// gearing.
SimOptions sim_defaults(char axis)
{
	SimOptions o;
	o.axis = axis;
	o.angles_set = true;
	if (axis == 'y') {
		// Tilt: the geared 22.3:1 motor over 90 degrees.
		o.model = "35BYJ46_22P3";
		o.master_teeth = o.slave_teeth = 10;
		o.start_angle = 0, o.end_angle = 90, o.phy_start = -5, o.phy_end = 95;
		o.max_speed = 1500;
		o.value = 300;
	} else {
		// Pan: the 64:1 motor over 350 degrees.
		o.model = "24BYJ48_64";
		o.master_teeth = o.slave_teeth = 10;
		o.start_angle = 0, o.end_angle = 350, o.phy_start = -5, o.phy_end = 355;
		o.max_speed = 600;
		o.value = 400;
	}
	return o;
}

bool sim_run(const SimOptions &options, SimResult *result)
{
	*result = SimResult();
	kstub_reset();
	if (!configure(options, &result->error))
		return false;
	if (kstub_load() != 0) {
		result->error =
			std::string("the driver refused the configuration:\n") + kstub_log();
		kstub_reset();
		return false;
	}
	kstub_file *f = nullptr;
	unsigned int minor = options.axis == 'x' ? 0 : 1;
	if (kstub_open(MOTOR_MAJOR, minor, O_RDONLY, &f) != 0) {
		result->error = "the axis has no device:\n" + std::string(kstub_log());
		kstub_unload();
		kstub_reset();
		return false;
	}
	// Drops what loading and opening recorded, so that collect_steps() sees this motion alone.
	kstub_clear_records();
	long r = start_motion(f, options);
	// A stop is sent only if the motion was accepted. Its result replaces r, so a refused stop is
	// reported as a refused motion too.
	if (r == 0 && options.stop_after_ms >= 0) {
		kstub_sleep_ms(static_cast<unsigned int>(options.stop_after_ms));
		motor_action stop;
		std::memset(&stop, 0, sizeof(stop));
		stop.type = MOTOR_ACTION_STOP;
		r = kstub_ioctl(f, MOTOR_IOC_ACTION, &stop);
	}
	kstub_settle();
	motor_status st;
	std::memset(&st, 0, sizeof(st));
	kstub_ioctl(f, MOTOR_IOC_GET_STATUS, &st);
	std::vector<Step> steps = collect_steps();
	kstub_close(f);
	kstub_unload();
	kstub_reset();
	// Checked only now so that a refusal goes through the same close, unload and reset as a
	// success.
	if (r != 0) {
		result->error = std::string("the driver refused the motion: ") +
				std::strerror(static_cast<int>(-r));
		return false;
	}
	result->steps = static_cast<int>(steps.size());
	// This is the driver's own count from its status, whereas the positions in the CSV are worked
	// out from the coil lines.
	result->final_position = st.steps;
	// Measured from the first step to the last, so a single step lasts 0 ns.
	if (!steps.empty())
		result->duration_ns = steps.back().ns - steps.front().ns;
	for (const Step &s : steps)
		result->peak_hz = std::max(result->peak_hz, s.hz);
	result->csv = options.out_prefix + ".csv";
	if (!write_csv(result->csv, steps)) {
		result->error = "cannot write " + result->csv + ": " + std::strerror(errno);
		return false;
	}
	// A missing gnuplot is still a success: the CSV is complete and png stays empty, which main()
	// reports.
	if (!have_gnuplot())
		return true;
	std::string png = options.out_prefix + ".png";
	if (!plot(result->csv, png, describe(options))) {
		result->error = "gnuplot failed to draw " + png;
		return false;
	}
	result->png = png;
	return true;
}
