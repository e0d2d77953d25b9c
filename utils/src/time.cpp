// SPDX-License-Identifier: MIT
// Monotonic time sources.
#include <utils/time.h>

#include <sys/sysinfo.h>
#include <time.h>

extern "C" {

uint64_t torv_get_us(void)
{
	struct timespec now = {};

	clock_gettime(CLOCK_MONOTONIC, &now);
	// time_t is 32 bits on the board: widen before multiplying. tv_nsec is
	// below 10^9, so a 32-bit division (a multiply by the reciprocal)
	// serves where a 64-bit one would be a library call on the board.
	return static_cast<uint64_t>(now.tv_sec) * 1000000u +
	       static_cast<uint32_t>(now.tv_nsec) / 1000u;
}

int get_sys_uptime(void)
{
	struct sysinfo info = {};

	if (sysinfo(&info) != 0)
		return 0;
	return static_cast<int>(info.uptime);
}

} // extern "C"
