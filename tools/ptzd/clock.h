// SPDX-License-Identifier: MIT
// The monotonic clock of the workers' waits: set time cannot shorten or
// stretch a poll, a save interval or a log pause.
#pragma once

#include <cstdint>
#include <ctime>
#include <pthread.h>

namespace ptzd {

inline uint64_t monotonic_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec / 1000000);
}

inline timespec monotonic_deadline(uint64_t ms)
{
	timespec ts;
	ts.tv_sec = time_t(ms / 1000u);
	ts.tv_nsec = long(ms % 1000u) * 1000000;
	return ts;
}

// A condition whose timed waits take monotonic_deadline() times.
inline bool monotonic_cond_init(pthread_cond_t *cond)
{
	pthread_condattr_t ca;
	pthread_condattr_init(&ca);
	pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
	int rc = pthread_cond_init(cond, &ca);
	pthread_condattr_destroy(&ca);
	return rc == 0;
}

} // namespace ptzd
