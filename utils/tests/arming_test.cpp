// SPDX-License-Identifier: MIT
#include <utils/arming.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

// The test binary interposes time(): the check reads the moment the test
// chose, in the time zone the test set.
static time_t fake_now;
// While this is false the real clock is used, so only the part of a test that sets it sees
// fake_now.
static bool fake_active;

extern "C" time_t time(time_t *out)
{
	// RTLD_NEXT finds the next definition after this one, the C library's; a plain call to time
	// would come back here. The static keeps the pointer, so the lookup runs once.
	static auto real_time = reinterpret_cast<time_t (*)(time_t *)>(dlsym(RTLD_NEXT, "time"));
	if (!fake_active)
		return real_time(out);
	// Keeps the contract of time(): the value is also stored through out unless that is null.
	if (out)
		*out = fake_now;
	return fake_now;
}

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// Slots in text order, Monday first.
std::unique_ptr<arming_schedule_text> make_text(const std::vector<std::string> &slots)
{
	// Days without a given slot stay all zero, that is, empty text. The number of slots is not
	// checked against the size of days. strncpy leaves no NUL when a slot's text fills it
	// completely.
	auto text = std::make_unique<arming_schedule_text>();
	memset(text.get(), 0, sizeof(*text));
	for (size_t i = 0; i < slots.size(); ++i)
		strncpy(text->days[i], slots[i].c_str(), ARMING_SCHEDULE_SLOT_SIZE);
	return text;
}

// weekday counts from Sunday = 0, like tm_wday. An entry with both ends 0 counts as unused, so a
// range 0000-0000 would not show up here.
Ranges used_ranges(const arming_schedule &s, int weekday)
{
	Ranges out;
	for (const arming_range &r : s.days[weekday])
		if (r.start_min || r.end_min)
			out.emplace_back(r.start_min, r.end_min);
	return out;
}

// One Monday text with the expected return value, the ranges left in the schedule and the exact
// text on stdout, which is empty for a successful parse.
struct ParseCase {
	const char *name;
	std::string monday;
	int result;
	Ranges ranges; // of Monday (weekday 1)
	const char *output;
};

class ParseDay : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDay, FillsMondayRanges)
{
	const ParseCase &c = GetParam();
	auto text = make_text({c.monday});
	arming_schedule schedule;
	// The junk fill shows whether the parse clears the whole record: an entry it left alone would
	// turn up in used_ranges as an extra range, and caller_field would not be 0.
	memset(&schedule, 0x5a, sizeof(schedule));
	::testing::internal::CaptureStdout();
	EXPECT_EQ(transform_arming_schedule(text.get(), &schedule), c.result);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
	EXPECT_EQ(schedule.caller_field, 0);
	EXPECT_EQ(used_ranges(schedule, 1), c.ranges);
}

// Complete stdout of a parse that fails on Monday. It is shared by the table below and the test of
// an unterminated slot.
const char kMondayFailed[] =
	"arming_schedule parse error\nparse_rec_plan_section day monday failed\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, ParseDay, ::testing::Values(
	ParseCase{"Valid", R"(["0800-1200","1330-1730"])", 0, {{480, 720}, {810, 1050}}, ""},
	ParseCase{"WholeDay", R"("0000-2400")", 0, {{0, 1440}}, ""},
	ParseCase{"Overlapping", R"("0800-1200","1000-1400")", 0, {{480, 720}, {600, 840}}, ""},
	ParseCase{"OutOfRangeKept", R"("2575-9999")", 0, {{1575, 6039}}, ""},
	ParseCase{"SevenKeepsSix",
		  R"("0000-0100","0100-0200","0200-0300","0300-0400","0400-0500","0500-0600","0600-0700")",
		  0, {{0, 60}, {60, 120}, {120, 180}, {180, 240}, {240, 300}, {300, 360}}, ""},
	ParseCase{"Empty", "", 0, {}, ""},
	ParseCase{"NoQuotes", "0800-1200", 0, {}, ""},
	ParseCase{"QuoteNotFollowedByDigit", R"(" 0800-1200", "x")", 0, {}, ""},
	ParseCase{"Malformed", R"("8:00-12:00")", -1, {}, kMondayFailed},
	ParseCase{"RangesBeforeTheBadOneStay", R"("0800-1200","0900")", -1, {{480, 720}}, kMondayFailed}),
	[](const auto &info) { return info.param.name; });
// clang-format on

TEST(TransformArmingSchedule, SlotsMapMondayFirstToSundayFirst)
{
	// Slot i holds a range starting at hour i.
	std::vector<std::string> slots;
	// For i = 3 the text is "0300-2000", that is, minutes 180 to 1200, so the start alone tells
	// which slot a range came from.
	for (int i = 0; i < 7; ++i)
		slots.push_back("\"0" + std::to_string(i) + "00-2000\"");
	auto text = make_text(slots);
	arming_schedule schedule;
	ASSERT_EQ(transform_arming_schedule(text.get(), &schedule), 0);
	// Slot 0, Monday, lands in weekday 1, and slot 6, Sunday, wraps to (6 + 1) % 7 = 0.
	for (int slot = 0; slot < 7; ++slot)
		EXPECT_EQ(used_ranges(schedule, (slot + 1) % 7), (Ranges{{slot * 60, 1200}}))
			<< slot;
}

TEST(TransformArmingSchedule, StopsAtTheFirstBadDay)
{
	// Wednesday has a good range before the broken one, and Thursday's text is valid. An empty
	// Thursday therefore shows that parsing stopped, while 300 to 360 on Wednesday shows that
	// ranges read before the error are kept.
	auto text = make_text(
		{R"("0100-0200")", R"("0300-0400")", R"("0500-0600","1:")", R"("0700-0800")"});
	arming_schedule schedule;
	::testing::internal::CaptureStdout();
	EXPECT_EQ(transform_arming_schedule(text.get(), &schedule), -1);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(),
		  "arming_schedule parse error\nparse_rec_plan_section day wednesday failed\n");
	EXPECT_EQ(used_ranges(schedule, 1), (Ranges{{60, 120}}));
	EXPECT_EQ(used_ranges(schedule, 2), (Ranges{{180, 240}}));
	EXPECT_EQ(used_ranges(schedule, 3), (Ranges{{300, 360}}));
	EXPECT_EQ(used_ranges(schedule, 4), Ranges{});
}

TEST(TransformArmingSchedule, UnterminatedSlotEndsAtItsBound)
{
	// Monday is full to its last byte without a NUL; Tuesday's range must
	// not be read into Monday.
	auto text = make_text({"", R"("0800-1200")"});
	// With no quote in the slot nothing starts a range, so the result is 0 even though the text
	// has no end.
	memset(text->days[0], 'x', ARMING_SCHEDULE_SLOT_SIZE);
	arming_schedule schedule;
	ASSERT_EQ(transform_arming_schedule(text.get(), &schedule), 0);
	EXPECT_EQ(used_ranges(schedule, 1), Ranges{});
	EXPECT_EQ(used_ranges(schedule, 2), (Ranges{{480, 720}}));

	// A range cut by the slot's end is malformed, not continued next door.
	memcpy(text->days[0] + ARMING_SCHEDULE_SLOT_SIZE - 3, "\"08", 3);
	// Across the slot boundary the bytes now spell "0800-1200" in quotes. A parser that ran on
	// into Tuesday would accept it and return 0; one that stops at the bound sees a quote, two
	// digits and nothing more. The 9 bytes include the closing NUL.
	memcpy(text->days[1], "00-1200\"", 9);
	::testing::internal::CaptureStdout();
	EXPECT_EQ(transform_arming_schedule(text.get(), &schedule), -1);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), kMondayFailed);
}

TEST(TransformArmingSchedule, UnterminatedLastSlotStaysInsideTheRecord)
{
	// Exactly one record on the heap: reading past it is caught by ASan.
	auto *text = static_cast<arming_schedule_text *>(malloc(sizeof(arming_schedule_text)));
	// A quote makes the parser look at the byte after it for a digit. With quotes everywhere, the
	// last byte of the last slot tempts it to look one past the record. No quote is followed by a
	// digit, so the parse still succeeds.
	memset(text, '"', sizeof(*text));
	arming_schedule schedule;
	EXPECT_EQ(transform_arming_schedule(text, &schedule), 0);
	free(text);
}

TEST(TransformArmingSchedule, NullArguments)
{
	auto text = make_text({});
	arming_schedule schedule;
	::testing::internal::CaptureStdout();
	// The message names the schedule whichever of the two pointers is null, so the same line is
	// expected twice.
	EXPECT_EQ(transform_arming_schedule(nullptr, &schedule), -1);
	EXPECT_EQ(transform_arming_schedule(text.get(), nullptr), -1);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(),
		  "Parameter p_ppd_arming_schedule should not be NULL.\n"
		  "Parameter p_ppd_arming_schedule should not be NULL.\n");
}

// A local wall-clock moment in the zone tz and the expected answer of check_arming_schedule. In
// POSIX zone strings the sign is reversed: CST-8 is eight hours ahead of UTC and EST5 five hours
// behind.
struct CheckCase {
	const char *name;
	const char *tz;
	int day_of_2024; // 0 = Monday 1 January 2024, local date
	int hour, minute, second;
	int armed;
};

class CheckArming : public ::testing::TestWithParam<CheckCase> {
protected:
	// The clock switch and TZ belong to the whole process, so they are put back even when an
	// assertion ended the test early.
	void TearDown() override
	{
		fake_active = false;
		setenv("TZ", "UTC0", 1);
		tzset();
	}
};

TEST_P(CheckArming, MatchesTodaysRanges)
{
	const CheckCase &c = GetParam();
	auto text = make_text({
		R"("0800-1200")", // Monday
		R"("0000-2400")", // Tuesday: whole day
		R"("2200-0200")", // Wednesday: runs past midnight, never matches
		R"("1200-0800")", // Thursday: end before start
		"",               // Friday
		R"("0000-0001")", // Saturday: first minute only
		R"("2300-2400")", // Sunday
	});
	arming_schedule schedule;
	ASSERT_EQ(transform_arming_schedule(text.get(), &schedule), 0);

	// The zone must be set before mktime below, which reads the broken-down time as local time in
	// that zone.
	setenv("TZ", c.tz, 1);
	tzset();
	struct tm local = {};
	// tm_year counts from 1900, and tm_mon stays 0 for January. Day 6 thus becomes 7 January 2024,
	// a Sunday.
	local.tm_year = 124;
	local.tm_mday = 1 + c.day_of_2024;
	local.tm_hour = c.hour;
	local.tm_min = c.minute;
	local.tm_sec = c.second;
	// A negative value makes mktime work out daylight saving time itself.
	local.tm_isdst = -1;
	// Monday 08:00 in CST-8 is 00:00 UTC, so a check that used UTC would miss the 0800-1200 range
	// and fail the first case.
	fake_now = mktime(&local);
	fake_active = true;
	EXPECT_EQ(check_arming_schedule(&schedule), c.armed);
}

INSTANTIATE_TEST_SUITE_P(
	Times, CheckArming,
	::testing::Values(CheckCase{"MondayStartInclusive", "CST-8", 0, 8, 0, 0, 1},
			  CheckCase{"MondayBeforeStart", "CST-8", 0, 7, 59, 59, 0},
			  CheckCase{"MondayLastMinute", "CST-8", 0, 11, 59, 59, 1},
			  CheckCase{"MondayEndExclusive", "CST-8", 0, 12, 0, 0, 0},
			  CheckCase{"TuesdayMidnight", "CST-8", 1, 0, 0, 0, 1},
			  CheckCase{"TuesdayLastMinute", "CST-8", 1, 23, 59, 59, 1},
			  CheckCase{"WednesdayLate", "CST-8", 2, 23, 0, 0, 0},
			  CheckCase{"WednesdayEarly", "CST-8", 2, 1, 0, 0, 0},
			  CheckCase{"ThursdayInverted", "CST-8", 3, 10, 0, 0, 0},
			  CheckCase{"FridayEmpty", "CST-8", 4, 10, 0, 0, 0},
			  CheckCase{"SaturdaySecondsIgnored", "CST-8", 5, 0, 0, 59, 1},
			  CheckCase{"SaturdaySecondMinute", "CST-8", 5, 0, 1, 0, 0},
			  CheckCase{"SundayReadsLastSlot", "CST-8", 6, 23, 30, 0, 1},
			  CheckCase{"SundayNotMondaysRange", "CST-8", 6, 8, 30, 0, 0},
			  CheckCase{"WestOfUtc", "EST5", 0, 8, 0, 0, 1},
			  CheckCase{"UtcMonday", "UTC0", 0, 9, 0, 0, 1}),
	[](const auto &info) { return info.param.name; });

// The same instant is checked in two zones: 08:00 is inside the Monday range, 16:00 is not.
TEST(CheckArmingSchedule, FollowsTheProcessTimeZone)
{
	auto text = make_text({R"("0800-1200")"});
	arming_schedule schedule;
	ASSERT_EQ(transform_arming_schedule(text.get(), &schedule), 0);
	fake_now = 1704096000; // Monday 2024-01-01 08:00 UTC = 16:00 in CST-8
	fake_active = true;
	// There is no tzset after this setenv or the next one: the check has to pick up the changed
	// zone by itself.
	setenv("TZ", "UTC0", 1);
	EXPECT_EQ(check_arming_schedule(&schedule), 1);
	setenv("TZ", "CST-8", 1);
	EXPECT_EQ(check_arming_schedule(&schedule), 0);
	// This test has no fixture to restore the clock and the zone, so it does so here.
	fake_active = false;
	setenv("TZ", "UTC0", 1);
	tzset();
}

TEST(CheckArmingSchedule, NullScheduleIsNotArmed)
{
	::testing::internal::CaptureStdout();
	// A null schedule gives 0, the same as not armed, rather than an error code. Unlike the
	// message of transform_arming_schedule, this one ends without a newline.
	EXPECT_EQ(check_arming_schedule(nullptr), 0);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(),
		  "Parameter p_ppd_arming_schedule should not be NULL.");
}

} // namespace
