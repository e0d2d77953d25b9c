/* SPDX-License-Identifier: MIT */
/**
 * @file
 * System clock and real-time clock (RTC) helpers. The RTC keeps local time.
 */
#ifndef UTILS_CLOCK_H
#define UTILS_CLOCK_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Serialises the clock operations below; callers that change the clock by
 * other means may take it too. Not recursive. */
UTILS_API extern pthread_mutex_t date_mutex;

/** Stand-ins for the RTC device on boards that have none. Both run with
 * date_mutex held and must not call the clock operations. */
typedef struct rtc_time_callbacks {
	/** Receives the local broken-down time to store; its result is ignored. */
	int (*write_rtc)(struct tm *local);
	/** Fills a zeroed broken-down local time; 0 on success, non-zero on failure. */
	int (*read_rtc)(struct tm *local);
} rtc_time_callbacks;

/** Sets the system time to t (seconds since the epoch, UTC) and writes the
 * same moment as local time to the RTC ("/dev/rtc", "/dev/rtc0",
 * "/dev/misc/rtc", first that opens), or hands it to write_rtc when no
 * device opens. 0, or -1 if the system time could not be set or the RTC
 * write failed (the system time stays set then). No RTC is not an error. */
UTILS_API int torv_set_time(int32_t t);

/** Sets the system time from the RTC (or read_rtc when no device opens) and
 * the kernel's time zone from the process's. 0 also when there is no RTC or
 * read_rtc fails (clock unchanged); -1 if the RTC read, the conversion or
 * setting the clock failed. */
UTILS_API int torv_hwclock_s(void);

/** Registers the callback pair, replacing an earlier one. -1 (nothing
 * changes) if callbacks or either function is null. Call at start-up: it is
 * not synchronised with the clock operations. */
UTILS_API int torv_rtc_time_callback_init(const rtc_time_callbacks *callbacks);

#ifdef __cplusplus
}
#endif

#endif
