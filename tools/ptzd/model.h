// SPDX-License-Identifier: MIT
// An axis as the driver models it, read once from its device: positions
// in steps and in hundredths of a degree, the step rate that each speed
// setting gives, and how long a move takes on the driver's step timer.
// Integer arithmetic only: the board has no floating-point unit.
#pragma once

#include <pantilt/pantilt.h>

#include <cstdint>

namespace ptzd {

struct AxisModel {
	int16_t max_steps = 0; // the user range is steps 0 to max_steps
	int16_t phy_min = 0, phy_max = 0;
	int16_t step0_angle = 0; // degrees at step 0
	int8_t forward = 1;      // 1: angles grow with the steps, -1: they fall
	uint16_t max_speed = 0;  // the driver's cap, tenths of a degree per second
	uint32_t turn_steps = 0, turn_count = 1;
	uint16_t max_freq = 0;  // steps per second
	uint16_t ramp_freq = 0; // the top of the ramp; 0: no ramp
	bool exact = false;     // gearing from the driver, not from the range

	// From the driver's records; scale null when it reports none (an older
	// driver): the gearing then follows from the user range, and moves are
	// taken to run without a ramp.
	static AxisModel from(const motor_info &info, const motor_scale *scale);

	// Hundredths of a degree of a step, and the nearest step of an angle.
	int32_t cdeg_of(int32_t steps) const;
	int32_t steps_of(int32_t cdeg) const;
	// Steps of a distance in hundredths of a degree, rounded.
	int32_t steps_by(int32_t cdeg) const;
	// The angles of the ends of the user range, lower first.
	int32_t user_low_cdeg() const;
	int32_t user_high_cdeg() const;

	// The step rate the driver gives a speed setting (tenths of a degree
	// per second; 0 or above its cap: the cap), as it computes it.
	uint16_t driver_rate(uint16_t setting) const;
	uint16_t min_rate() const;
	uint16_t max_rate() const;
	// The step rate for a speed in units (PTZD_UNITS_); 0: the fastest.
	uint16_t rate_of(uint8_t units, uint32_t speed) const;
	// Hundredths of a degree per second of a rate, rounded.
	uint32_t cdeg_per_s(uint16_t rate) const;
	// The speed setting whose rate is the lowest at or above rate (the
	// fastest when none is).
	uint16_t setting_for(uint16_t rate) const;

	// Nanoseconds from the start of a run of distance steps at the rate of
	// setting until the driver ends it, from rest; first_hz is the rate of
	// the axis's previous run, which paces its first step.
	uint64_t move_ns(uint32_t distance, uint16_t setting, uint16_t first_hz) const;
	// The setting, not faster than cap, with which the run takes the
	// closest to ns; at_least: the fastest with which it takes ns or
	// longer (the slowest when none does).
	uint16_t setting_taking(uint32_t distance, uint64_t ns, uint16_t cap, uint16_t first_hz,
				bool at_least = false) const;

private:
	uint16_t slowest_setting() const;
};

} // namespace ptzd
