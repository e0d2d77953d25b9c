/* SPDX-License-Identifier: GPL-2.0 */
// Motion simulator: one move of one axis of the real driver code on the
// host kernel stand-in, written out as a CSV of every step and a PNG plot
// of position, step rate and coil pattern over time.
#pragma once

#include <cstdint>
#include <string>

struct SimOptions {
	char axis = 'x';                       // 'x' (pan) or 'y' (tilt)
	std::string model;                     // empty: the axis's default model
	int master_teeth = 0, slave_teeth = 0; // 0: the axis's default
	bool angles_set = false;
	int start_angle = 0, end_angle = 0, phy_start = 0, phy_end = 0;
	int max_speed = -1; // -1: the axis's default
	enum Kind { BY, TO, CALIBRATE_STAY, CALIBRATE_OPPOSITE } kind = BY;
	int value = 0; // steps, target, or calibration direction
	bool value_set = false;
	unsigned int speed = 0; // tenths of a degree per second, 0: fastest
	bool no_ramp = false;
	int stop_after_ms = -1;                 // stop the move this long after it starts
	std::string out_prefix = "pantilt-sim"; // writes PREFIX.csv, PREFIX.png
};

struct SimResult {
	std::string csv, png; // png empty when gnuplot is missing
	int steps = 0;        // steps made
	int final_position = 0;
	uint64_t duration_ns = 0; // first step to last step
	unsigned int peak_hz = 0;
	std::string error; // set when the simulation could not run
};

// The built-in defaults of an axis, after which options are applied.
SimOptions sim_defaults(char axis);
bool sim_run(const SimOptions &options, SimResult *result);
