/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Weekly arming schedule: a text record of seven day sections parsed into
 * minute ranges, and a check of the current local time against them. */
#ifndef UTILS_ARMING_H
#define UTILS_ARMING_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Days of a schedule. */
#define ARMING_SCHEDULE_DAYS 7
/** Ranges kept per day. */
#define ARMING_SCHEDULE_RANGES 6
/** Bytes of one day's text slot, its NUL included. */
#define ARMING_SCHEDULE_SLOT_SIZE 338

/** Seven NUL-terminated slots, Monday first. A range is a double quote
 * directly followed by HHMM-HHMM; everything else in a slot is ignored. */
typedef struct arming_schedule_text {
	char days[ARMING_SCHEDULE_DAYS][ARMING_SCHEDULE_SLOT_SIZE]; /**< Monday first */
} arming_schedule_text;

/** Minutes since local midnight; covers start_min <= t < end_min. (0, 0) is unused. */
typedef struct arming_range {
	int32_t start_min; /**< first minute inside the range */
	int32_t end_min;   /**< first minute after it */
} arming_range;

/** The parsed schedule: up to six ranges for each day of the week. */
typedef struct arming_schedule {
	int32_t caller_field; /**< cleared by the parser, never read here */
	arming_range days[ARMING_SCHEDULE_DAYS][ARMING_SCHEDULE_RANGES]; /**< Sunday = 0 */
} arming_schedule;

/** Parses the text into schedule (at most six ranges a day; later ones are
 * ignored). 0 on success; -1 with a message on standard output for a null
 * argument or a quote and digit not followed by HHMM-HHMM. After -1 the
 * schedule is partly filled and must not be used. */
UTILS_API int transform_arming_schedule(const arming_schedule_text *text,
					arming_schedule *schedule);

/** 1 if the current local time (hour and minute) is inside one of today's
 * ranges, else 0 (also for a null schedule). */
UTILS_API int check_arming_schedule(const arming_schedule *schedule);

#ifdef __cplusplus
}
#endif

#endif
