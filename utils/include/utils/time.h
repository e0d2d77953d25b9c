/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Monotonic time sources; neither jumps when the wall clock is set.
 */
#ifndef UTILS_TIME_H
#define UTILS_TIME_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Microseconds of CLOCK_MONOTONIC; 0 if the clock cannot be read. */
UTILS_API uint64_t torv_get_us(void);
/** Whole seconds since boot (sysinfo uptime); 0 if the query fails. */
UTILS_API int get_sys_uptime(void);

#ifdef __cplusplus
}
#endif

#endif
