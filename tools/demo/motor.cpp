// SPDX-License-Identifier: MIT
// The pan-tilt driver's own code on the host kernel stand-in: a pan move
// and a tilt calibration, each written out as a CSV of every step and a
// plot of position, step rate (the S-shaped ramp) and coil pattern.
#include "demo.h"

#include "sim.h"

#include <string>

namespace {

bool simulate(SimOptions options, const char *name)
{
	options.out_prefix = std::string(demo_output_dir()) + "/" + name;
	SimResult r;
	if (!sim_run(options, &r)) {
		demo_log("%s: %s", name, r.error.c_str());
		return false;
	}
	demo_log("%c-motor (%s): %d steps in %.1f ms of simulated time, peak %u Hz, "
		 "final position %d",
		 options.axis, options.model.c_str(), r.steps,
		 static_cast<double>(r.duration_ns) / 1e6, r.peak_hz, r.final_position);
	if (r.png.empty())
		demo_log("csv: %s (no plot: gnuplot is not installed)", r.csv.c_str());
	else
		demo_log("plot: %s (csv: %s)", r.png.c_str(), r.csv.c_str());
	return true;
}

int run()
{
	SimOptions pan = sim_defaults('x');
	pan.kind = SimOptions::BY;
	pan.value = 400;
	demo_log("x-motor: relative move of 400 half steps at full speed");
	bool ok = simulate(pan, "motor-pan-move");

	SimOptions tilt = sim_defaults('y');
	tilt.kind = SimOptions::CALIBRATE_OPPOSITE;
	tilt.value = 1;
	demo_log("y-motor: calibration, against the upper stop and back to the lower end");
	ok = simulate(tilt, "motor-tilt-calibration") && ok;
	return ok ? 0 : 1;
}

} // namespace

DEMO_SECTION(30, motor, "Pan-tilt stepper driver on the kernel stand-in", run);
