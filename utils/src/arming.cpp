// SPDX-License-Identifier: MIT
// Weekly arming schedule: parse the day sections, check the local time.
#include <utils/arming.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

static_assert(sizeof(arming_schedule_text) == 2366, "text record is 7 slots of 338 bytes");
static_assert(sizeof(arming_schedule) == 340, "binary record is 340 bytes");

const char kNullMessage[] = "Parameter p_ppd_arming_schedule should not be NULL.";

constexpr const char *kDayNames[ARMING_SCHEDULE_DAYS] = {
	"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
};

// Parses one slot. The slot is copied with its bound and terminated, so a
// slot without a NUL never runs into the next day or past the record.
bool parse_day(const char (&slot)[ARMING_SCHEDULE_SLOT_SIZE],
	       arming_range (&ranges)[ARMING_SCHEDULE_RANGES])
{
	char text[ARMING_SCHEDULE_SLOT_SIZE + 1];
	memcpy(text, slot, sizeof(slot));
	text[ARMING_SCHEDULE_SLOT_SIZE] = '\0';

	const char *cursor = text;
	int count = 0;
	while (count < ARMING_SCHEDULE_RANGES) {
		const char *quote = strchr(cursor, '"');
		if (!quote)
			break;
		cursor = quote + 1;
		if (*cursor < '0' || *cursor > '9')
			continue;
		int start_hour, start_minute, end_hour, end_minute;
		if (sscanf(cursor, "%02d%02d-%02d%02d", &start_hour, &start_minute, &end_hour,
			   &end_minute) < 4) {
			printf("arming_schedule parse error\n");
			return false;
		}
		ranges[count].start_min = start_hour * 60 + start_minute;
		ranges[count].end_min = end_hour * 60 + end_minute;
		++count;
	}
	return true;
}

} // namespace

extern "C" {

int transform_arming_schedule(const arming_schedule_text *text, arming_schedule *schedule)
{
	if (!text || !schedule) {
		printf("%s\n", kNullMessage);
		return -1;
	}
	memset(schedule, 0, sizeof(*schedule));
	for (int slot = 0; slot < ARMING_SCHEDULE_DAYS; ++slot) {
		// Slots run Monday to Sunday; days are indexed from Sunday.
		int weekday = (slot + 1) % ARMING_SCHEDULE_DAYS;
		if (!parse_day(text->days[slot], schedule->days[weekday])) {
			printf("parse_rec_plan_section day %s failed\n", kDayNames[slot]);
			return -1;
		}
	}
	return 0;
}

int check_arming_schedule(const arming_schedule *schedule)
{
	if (!schedule) {
		printf("%s", kNullMessage);
		return 0;
	}
	// localtime_r does not re-read the time-zone setting by itself.
	tzset();
	time_t now = time(nullptr);
	struct tm local;
	if (!localtime_r(&now, &local) || local.tm_wday < 0 ||
	    local.tm_wday >= ARMING_SCHEDULE_DAYS)
		return 0;
	int minute = local.tm_hour * 60 + local.tm_min;
	for (const arming_range &range : schedule->days[local.tm_wday]) {
		if (range.start_min <= minute && minute < range.end_min)
			return 1;
	}
	return 0;
}

} // extern "C"
