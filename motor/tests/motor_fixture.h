/* SPDX-License-Identifier: GPL-2.0 */
// Fixture of the module tests: the module on the kernel stand-in, with one
// 90-degree axis X ready to load, and helpers to read what it did.
#pragma once

#include "kstub.h"

#include <pantilt/pantilt.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <vector>

// Line levels after each complete write of an axis's four lines.
struct Pattern {
	uint64_t ns;
	int level[4];
};

class MotorTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Sets CONFIG_<axis>_MOTOR_<suffix>; fails the test if refused.
	void set(char axis, const char *suffix, const std::string &value);
	// Supported axis: 24BYJ48_64 geared 1:1, user 0..90, mechanical
	// -10..100 degrees, lines first_gpio..first_gpio+3, max speed 900.
	void configure(char axis, int first_gpio);
	void load_ok();
	kstub_file *open_axis(unsigned int minor, int flags = O_RDONLY);
	void close_axis(kstub_file *file);

	long action(kstub_file *file, int type, int value, unsigned int flags = 0,
		    unsigned int speed = 0);
	motor_status status(kstub_file *file);
	motor_info info(kstub_file *file);
	long set_limits(kstub_file *file, int lower, int upper);

	// Occurrences of text in the kernel log.
	int log_count(const std::string &text) const;

	std::vector<kstub_file *> files_;
};

// Four-line snapshots of lines first..first+3, one per write of line D.
std::vector<Pattern> patterns(unsigned int first_gpio);
// Row of the half-step table these levels show (inverted when opp), or -1.
int phase_row(const Pattern &pattern, bool opp = false);
// Snapshots that energise some coil: one per step.
std::vector<Pattern> steps_of(unsigned int first_gpio, bool opp = false);
// Rates given by set-rate calls of one timer (one per step), in order.
std::vector<unsigned int> step_rates(int timer);
