// SPDX-License-Identifier: MIT
#include "model.h"

#include "ptzd.h"

#include <algorithm>
#include <cstdint>

namespace ptzd {

namespace {

// The driver's acceleration curve: percent of the ramp rate, one entry
// per step up the ramp.
constexpr uint8_t kRamp[] = {
	10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 14,
	14, 14, 15, 15, 16, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 28, 29,
	31, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 53, 56, 59, 62, 65, 67, 69, 71,
	73, 75, 77, 79, 81, 83, 85, 86, 87, 88, 89, 90, 90, 91, 92, 93, 93, 94, 94,
	95, 95, 96, 96, 96, 97, 97, 97, 98, 98, 98, 98, 99, 99, 99, 99, 99, 99,
};
constexpr int kRampLen = int(sizeof(kRamp));

// Rounded to the nearest, halves away from zero.
int64_t divide_rounded(int64_t n, int64_t d)
{
	if (d < 0)
		n = -n, d = -d;
	return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// The step timer's interval at hz; a rate of 0 waits a millisecond.
uint64_t interval_ns(unsigned hz)
{
	return hz ? 1000000000u / hz : 1000000u;
}

} // namespace

AxisModel AxisModel::from(const motor_info &info, const motor_scale *scale)
{
	AxisModel m;
	m.max_steps = info.max_steps;
	m.phy_min = info.phy_min_steps;
	m.phy_max = info.phy_max_steps;
	m.step0_angle = info.step0_angle;
	m.forward = info.forward_direction == 1 ? 1 : -1;
	m.max_speed = info.max_speed;
	if (scale && scale->turn_steps && scale->turn_count) {
		m.turn_steps = scale->turn_steps;
		m.turn_count = scale->turn_count;
		m.max_freq = scale->max_freq;
		m.ramp_freq = scale->ramp_freq;
		m.exact = true;
	} else {
		// max_steps is the range's angle in steps, truncated: within a step.
		m.turn_steps = uint32_t(std::max<int>(info.max_steps, 1)) * 360u;
		m.turn_count = uint32_t(std::max<int>(info.angle_range, 1));
		m.max_freq = 0xffff;
	}
	return m;
}

int32_t AxisModel::cdeg_of(int32_t steps) const
{
	int64_t delta = divide_rounded(int64_t(steps) * 36000 * turn_count, turn_steps);
	return int32_t(step0_angle * 100 + forward * delta);
}

int32_t AxisModel::steps_by(int32_t cdeg) const
{
	int64_t steps = divide_rounded(int64_t(cdeg) * turn_steps, int64_t(36000) * turn_count);
	return int32_t(std::min<int64_t>(std::max<int64_t>(steps, INT32_MIN), INT32_MAX));
}

int32_t AxisModel::steps_of(int32_t cdeg) const
{
	return steps_by(forward * (cdeg - step0_angle * 100));
}

int32_t AxisModel::user_low_cdeg() const
{
	return std::min(cdeg_of(0), cdeg_of(max_steps));
}

int32_t AxisModel::user_high_cdeg() const
{
	return std::max(cdeg_of(0), cdeg_of(max_steps));
}

uint16_t AxisModel::driver_rate(uint16_t setting) const
{
	uint16_t speed = std::min(setting, max_speed);
	int64_t steps = int64_t(turn_steps) * int16_t(speed) / (int64_t(360) * turn_count);
	steps = std::min<int64_t>(steps, 32767);
	int freq = int(steps) / 10;
	if (freq > 0 && freq <= max_freq)
		return uint16_t(freq);
	if (freq == 0 && steps > 0)
		return 1;
	return max_freq;
}

// The lowest setting the driver does not take as "the fastest".
uint16_t AxisModel::slowest_setting() const
{
	if (!max_speed)
		return 0;
	uint64_t s = (uint64_t(360) * turn_count + turn_steps - 1) / turn_steps;
	return uint16_t(std::min<uint64_t>(std::max<uint64_t>(s, 1), max_speed));
}

uint16_t AxisModel::min_rate() const
{
	return driver_rate(slowest_setting());
}

uint16_t AxisModel::max_rate() const
{
	return driver_rate(max_speed);
}

uint16_t AxisModel::rate_of(uint8_t units, uint32_t speed) const
{
	if (!speed)
		return max_rate();
	uint64_t rate = speed;
	if (units == PTZD_UNITS_CENTIDEGREES)
		rate = std::max<uint64_t>(1, uint64_t(divide_rounded(int64_t(speed) * turn_steps,
								     int64_t(36000) * turn_count)));
	return uint16_t(std::min<uint64_t>(rate, max_rate()));
}

uint32_t AxisModel::cdeg_per_s(uint16_t rate) const
{
	return uint32_t(divide_rounded(int64_t(rate) * 36000 * turn_count, turn_steps));
}

uint16_t AxisModel::setting_for(uint16_t rate) const
{
	uint16_t lo = slowest_setting(), hi = max_speed;
	if (!lo || driver_rate(hi) < rate)
		return hi;
	// The rate grows with the setting: the first setting that reaches it.
	while (lo < hi) {
		uint16_t mid = uint16_t(lo + (hi - lo) / 2);
		if (driver_rate(mid) >= rate)
			hi = mid;
		else
			lo = uint16_t(mid + 1);
	}
	return lo;
}

// The driver's tick: a step, then the rate of the next interval. Up the
// ramp while below the move's rate (at most to the middle of the move),
// cruising, and down the ramp over as many steps as it went up.
uint64_t AxisModel::move_ns(uint32_t distance, uint16_t setting, uint16_t first_hz) const
{
	const int rate = driver_rate(setting);
	uint64_t ns = interval_ns(first_hz);
	const int ramp_min = ramp_freq * kRamp[0] / 100;
	if (!ramp_freq || rate <= ramp_min)
		return ns + uint64_t(distance) * interval_ns(unsigned(rate));
	auto ramp_rate = [&](int index) { return ramp_freq * kRamp[index] / 100; };
	enum { accel, cruise, decel } state = accel;
	int peak = int(std::min<uint32_t>(distance / 2, kRampLen - 1));
	int index = 0, current = 0;
	for (uint32_t step = 1; step <= distance; step++) {
		uint32_t left = distance - step;
		switch (state) {
		case accel:
			current = ramp_rate(index);
			if (current < rate) {
				if (index + 1 < kRampLen)
					index++;
				if (index >= peak)
					state = left <= uint32_t(peak) ? decel : cruise;
			} else {
				current = rate;
				peak = index;
				state = left <= uint32_t(peak) ? decel : cruise;
			}
			break;
		case cruise:
			// Every step until the last peak steps at the same rate.
			if (left > uint32_t(peak)) {
				uint32_t steps = left - uint32_t(peak);
				ns += uint64_t(steps) * interval_ns(unsigned(current));
				step += steps;
			}
			state = decel;
			break;
		case decel:
			if (index > 0)
				index--;
			current = std::min(ramp_rate(index), rate);
			break;
		}
		ns += interval_ns(unsigned(current));
	}
	return ns;
}

uint16_t AxisModel::setting_taking(uint32_t distance, uint64_t ns, uint16_t cap, uint16_t first_hz,
				   bool at_least) const
{
	uint16_t lo = slowest_setting(), hi = std::min(cap, max_speed);
	if (!lo || lo >= hi)
		return hi;
	// The time falls as the setting grows: the first setting that is fast
	// enough, or the one before it when that comes closer (or when it
	// must not be faster).
	while (lo < hi) {
		uint16_t mid = uint16_t(lo + (hi - lo) / 2);
		if (move_ns(distance, mid, first_hz) <= ns)
			hi = mid;
		else
			lo = uint16_t(mid + 1);
	}
	if (at_least)
		return lo > slowest_setting() && move_ns(distance, lo, first_hz) < ns
			       ? uint16_t(lo - 1)
			       : lo;
	if (lo > slowest_setting()) {
		uint64_t fast = move_ns(distance, lo, first_hz);
		uint64_t slow = move_ns(distance, uint16_t(lo - 1), first_hz);
		if (fast < ns && slow - ns < ns - fast)
			return uint16_t(lo - 1);
	}
	return lo;
}

} // namespace ptzd
