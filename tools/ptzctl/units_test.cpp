// SPDX-License-Identifier: MIT
#include "units.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs tables of good and bad texts through the two parsers, and a few values through the
// formatter; a row's number counts only where the text is accepted.
struct HundredthsCase {
	const char *text;
	bool ok;
	int64_t value;
};

// With the limits of 9000 either way, 90.01 parses to 9001 and fails on range alone. The twenty
// nines are refused while reading digits, before the sum can overflow.
const HundredthsCase kHundredths[] = {
	{"10.5", true, 1050},
	{"-3", true, -300},
	{"0.05", true, 5},
	{"-0.25", true, -25},
	{"90", true, 9000},
	{"007.10", true, 710},
	{"", false, 0},
	{"-", false, 0},
	{".5", false, 0},
	{"5.", false, 0},
	{"1.234", false, 0},
	{"+1", false, 0},
	{"1e2", false, 0},
	{" 1", false, 0},
	{"1 ", false, 0},
	{"1,5", false, 0},
	{"90.01", false, 0},
	{"-90.01", false, 0},
	{"99999999999999999999", false, 0},
};

TEST(Units, DegreesAsHundredths)
{
	for (const HundredthsCase &c : kHundredths) {
		int64_t v = -1;
		EXPECT_EQ(parse_hundredths(c.text, -9000, 9000, &v), c.ok) << c.text;
		if (c.ok) {
			EXPECT_EQ(v, c.value) << c.text;
		}
	}
}

struct DurationCase {
	const char *text;
	bool ok;
	uint64_t ms;
};

// 86401s is 86401000 ms, one second past the limit given below.
const DurationCase kDurations[] = {
	{"2s", true, 2000},   {"1.5s", true, 1500}, {"500ms", true, 500},  {"2", true, 2000},
	{"0.001s", true, 1},  {"0", true, 0},       {"s", false, 0},       {"2m", false, 0},
	{"1.5ms", false, 0},  {"-1s", false, 0},    {"1.0001s", false, 0}, {"2ss", false, 0},
	{"86401s", false, 0},
};

TEST(Units, Durations)
{
	for (const DurationCase &c : kDurations) {
		uint64_t v = 7;
		EXPECT_EQ(parse_duration_ms(c.text, 86400000, &v), c.ok) << c.text;
		if (c.ok) {
			EXPECT_EQ(v, c.ms) << c.text;
		}
	}
}

TEST(Units, Formatting)
{
	char buf[24];
	const struct {
		int64_t value;
		// -5 / 100 is 0 and would lose its sign, so the minus is printed apart from the magnitude.
		const char *text;
	} cases[] = {{1050, "10.50"}, {-5, "-0.05"}, {0, "0.00"}, {-9993, "-99.93"}, {100, "1.00"}};
	for (const auto &c : cases)
		EXPECT_STREQ(format_hundredths(c.value, buf, sizeof(buf)), c.text) << c.value;
}

} // namespace
