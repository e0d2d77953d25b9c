// SPDX-License-Identifier: MIT
// System clock and RTC: set both from one moment, or the system clock from
// the RTC. The RTC holds local wall-clock time.
#include <utils/clock.h>

#include "lock.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

pthread_mutex_t date_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

static_assert(RTC_SET_TIME == 0x4024700A && RTC_RD_TIME == 0x80247009,
	      "RTC requests carry the nine-field record");

rtc_time_callbacks g_rtc_callbacks;

constexpr const char *kRtcPaths[] = {"/dev/rtc", "/dev/rtc0", "/dev/misc/rtc"};

int open_rtc(int flags)
{
	for (const char *path : kRtcPaths) {
		int fd = open(path, flags | O_CLOEXEC);
		if (fd >= 0)
			return fd;
	}
	return -1;
}

// localtime_r does not re-read the time-zone setting; tzset makes every
// conversion follow the process's current TZ, as localtime would.
bool to_local(int32_t t, struct tm *local)
{
	time_t when = t;

	tzset();
	return localtime_r(&when, local) != nullptr;
}

struct rtc_time to_rtc(const struct tm &local)
{
	struct rtc_time rtc = {};

	rtc.tm_sec = local.tm_sec;
	rtc.tm_min = local.tm_min;
	rtc.tm_hour = local.tm_hour;
	rtc.tm_mday = local.tm_mday;
	rtc.tm_mon = local.tm_mon;
	rtc.tm_year = local.tm_year;
	rtc.tm_wday = local.tm_wday;
	rtc.tm_yday = local.tm_yday;
	rtc.tm_isdst = 0;
	return rtc;
}

void from_rtc(const struct rtc_time &rtc, struct tm *local)
{
	local->tm_sec = rtc.tm_sec;
	local->tm_min = rtc.tm_min;
	local->tm_hour = rtc.tm_hour;
	local->tm_mday = rtc.tm_mday;
	local->tm_mon = rtc.tm_mon;
	local->tm_year = rtc.tm_year;
	local->tm_wday = rtc.tm_wday;
	local->tm_yday = rtc.tm_yday;
	local->tm_isdst = rtc.tm_isdst;
}

// Sets the kernel's time zone and then the clock. Current C libraries
// refuse settimeofday with both a time and a zone (EINVAL), so they go in
// two calls; the zone first, because the kernel may shift the clock on the
// first zone it is given after boot. A time the kernel refuses (before the
// epoch: an RTC at 1970-01-01 local in a zone east of UTC) is turned down
// before the zone is touched, so that a failure changes nothing.
int set_clock_and_zone(time_t seconds)
{
	if (seconds < 0)
		return -1;
	struct timezone zone = {};
	zone.tz_minuteswest = static_cast<int>(timezone / 60);
	zone.tz_dsttime = 0;
	if (settimeofday(nullptr, &zone) != 0)
		return -1;
	struct timeval tv = {};
	tv.tv_sec = seconds;
	return settimeofday(&tv, nullptr) == 0 ? 0 : -1;
}

} // namespace

extern "C" {

int torv_set_time(int32_t t)
{
	utils::Lock lock(date_mutex);

	struct timespec now = {};
	now.tv_sec = t;
	if (clock_settime(CLOCK_REALTIME, &now) != 0)
		return -1;

	struct tm local = {};
	int fd = open_rtc(O_WRONLY);
	if (fd < 0) {
		if (g_rtc_callbacks.write_rtc && to_local(t, &local))
			g_rtc_callbacks.write_rtc(&local);
		return 0;
	}
	int result = -1;
	if (to_local(t, &local)) {
		struct rtc_time rtc = to_rtc(local);
		if (ioctl(fd, RTC_SET_TIME, &rtc) == 0)
			result = 0;
	}
	close(fd);
	return result;
}

int torv_hwclock_s(void)
{
	utils::Lock lock(date_mutex);

	struct tm local = {};
	int fd = open_rtc(O_RDONLY);
	if (fd < 0) {
		if (!g_rtc_callbacks.read_rtc || g_rtc_callbacks.read_rtc(&local) != 0)
			return 0;
	} else {
		struct rtc_time rtc = {};
		int got = ioctl(fd, RTC_RD_TIME, &rtc);
		close(fd);
		if (got != 0)
			return -1;
		from_rtc(rtc, &local);
	}

	local.tm_isdst = -1;
	tzset();
	time_t seconds = mktime(&local);
	if (seconds == static_cast<time_t>(-1))
		return -1;
	return set_clock_and_zone(seconds);
}

int torv_rtc_time_callback_init(const rtc_time_callbacks *callbacks)
{
	if (!callbacks || !callbacks->write_rtc || !callbacks->read_rtc)
		return -1;
	g_rtc_callbacks = *callbacks;
	return 0;
}

} // extern "C"
