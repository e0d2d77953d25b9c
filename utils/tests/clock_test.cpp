// SPDX-License-Identifier: MIT
#include <utils/clock.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/rtc.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// The test binary interposes the calls through which the library touches
// the clocks: clock_settime, settimeofday, and open and ioctl for the RTC
// nodes. None of them reaches the host's clock or RTC; on top of that the
// process gives up CAP_SYS_TIME before any test runs.
namespace {

struct Seam {
	std::set<std::string> rtc_nodes; // nodes that "exist"
	std::vector<std::string> opened; // "path:w" or "path:r"
	int rtc_fd = -1;                 // descriptor handed out for the RTC
	struct rtc_time rtc = {};        // what the RTC holds
	int rtc_writes = 0;
	bool fail_rtc_ioctl = false;
	bool fail_clock = false;
	bool fail_settimeofday = false;
	std::vector<long long> clock_sets; // clock_settime(CLOCK_REALTIME) seconds
	std::vector<long long> tv_sets;    // settimeofday times
	std::vector<struct timezone> tz_sets;
};
Seam seam;

template <typename Fn> Fn next(const char *name)
{
	return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool is_rtc_path(const char *path)
{
	return !strcmp(path, "/dev/rtc") || !strcmp(path, "/dev/rtc0") ||
	       !strcmp(path, "/dev/misc/rtc");
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
	mode_t mode = 0;
	if (flags & O_CREAT) {
		va_list ap;
		va_start(ap, flags);
		mode = static_cast<mode_t>(va_arg(ap, int));
		va_end(ap);
	}
	static auto real_open = next<int (*)(const char *, int, ...)>("open");
	if (!is_rtc_path(path))
		return real_open(path, flags, mode);
	if (!seam.rtc_nodes.count(path)) {
		errno = ENOENT;
		return -1;
	}
	seam.opened.push_back(std::string(path) + ((flags & O_ACCMODE) == O_WRONLY ? ":w" : ":r"));
	seam.rtc_fd = real_open("/dev/null", O_RDONLY);
	return seam.rtc_fd;
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
	va_list ap;
	va_start(ap, request);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (fd != seam.rtc_fd || seam.rtc_fd < 0) {
		static auto real_ioctl = next<int (*)(int, unsigned long, void *)>("ioctl");
		return real_ioctl(fd, request, arg);
	}
	if (seam.fail_rtc_ioctl) {
		errno = EIO;
		return -1;
	}
	if (request == RTC_SET_TIME) {
		memcpy(&seam.rtc, arg, sizeof(seam.rtc));
		++seam.rtc_writes;
		return 0;
	}
	if (request == RTC_RD_TIME) {
		memcpy(arg, &seam.rtc, sizeof(seam.rtc));
		return 0;
	}
	errno = ENOTTY;
	return -1;
}

extern "C" int clock_settime(clockid_t clock, const struct timespec *ts)
{
	if (clock != CLOCK_REALTIME || seam.fail_clock) {
		errno = EPERM;
		return -1;
	}
	seam.clock_sets.push_back(ts->tv_sec);
	return 0;
}

extern "C" int settimeofday(const struct timeval *tv, const struct timezone *tz)
{
	if (seam.fail_settimeofday) {
		errno = EPERM;
		return -1;
	}
	// Like current C libraries: a time and a zone together are refused;
	// like the kernel: a time before the epoch too.
	if ((tv && tz) || (tv && tv->tv_sec < 0)) {
		errno = EINVAL;
		return -1;
	}
	if (tv)
		seam.tv_sets.push_back(tv->tv_sec);
	if (tz)
		seam.tz_sets.push_back(*tz);
	return 0;
}

namespace {

// Should a seam ever be bypassed, the host's clock still stays untouched.
class DropSysTime : public ::testing::Environment {
	void SetUp() override
	{
		struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
		struct __user_cap_data_struct data[2] = {};
		ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
		for (auto &d : data) {
			d.effective &= ~(1u << CAP_SYS_TIME);
			d.permitted &= ~(1u << CAP_SYS_TIME);
		}
		ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
		ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
		ASSERT_EQ(data[0].effective & (1u << CAP_SYS_TIME), 0u);
	}
};
const auto *const drop_sys_time = ::testing::AddGlobalTestEnvironment(new DropSysTime);

class Clock : public ::testing::Test {
protected:
	void SetUp() override
	{
		seam = Seam();
		set_zone("UTC0");
	}
	void TearDown() override { set_zone("UTC0"); }
	static void set_zone(const char *tz)
	{
		setenv("TZ", tz, 1);
		tzset();
	}
};

constexpr int32_t kMoment = 1700000000; // 2023-11-14 22:13:20 UTC, a Tuesday

struct tm g_written;
int g_writes, g_reads, g_read_result;
bool g_mutex_held_in_callback;
struct tm g_to_read;

bool date_mutex_held()
{
	if (pthread_mutex_trylock(&date_mutex) != 0)
		return true;
	pthread_mutex_unlock(&date_mutex);
	return false;
}

int record_write(struct tm *local)
{
	g_written = *local;
	++g_writes;
	g_mutex_held_in_callback = date_mutex_held();
	return 0;
}

int serve_read(struct tm *local)
{
	++g_reads;
	g_mutex_held_in_callback = date_mutex_held();
	EXPECT_EQ(local->tm_year, 0) << "read_rtc gets a zeroed record";
	*local = g_to_read;
	return g_read_result;
}

int other_write(struct tm *)
{
	return 0;
}
int other_read(struct tm *)
{
	return 1;
}

// Callbacks cannot be unregistered: once a case of this process has
// registered some, this case cannot run here; ctest runs it alone as well
// (clock_test.cmake). Cases register through register_callbacks.
bool g_callbacks_registered;

int register_callbacks(const rtc_time_callbacks *callbacks)
{
	int result = torv_rtc_time_callback_init(callbacks);
	g_callbacks_registered |= result == 0;
	return result;
}

TEST_F(Clock, NoDeviceAndNoCallbacksOnlySetsTheSystemTime)
{
	if (g_callbacks_registered)
		GTEST_SKIP() << "callbacks were registered earlier in this process";
	EXPECT_EQ(torv_set_time(kMoment), 0);
	EXPECT_EQ(seam.clock_sets, std::vector<long long>{kMoment});
	EXPECT_EQ(torv_hwclock_s(), 0);
	EXPECT_TRUE(seam.tv_sets.empty());
	EXPECT_TRUE(seam.tz_sets.empty());
}

// An RTC at the first minute of 1970 in local time east of UTC is before
// the epoch: the call fails and sets neither the clock nor the zone.
TEST_F(Clock, RtcTimeBeforeTheEpochChangesNothing)
{
	set_zone("CST-8");
	seam.rtc_nodes = {"/dev/rtc"};
	seam.rtc = {0, 0, 0, 1, 0, 70, 4, 0, 0};
	EXPECT_EQ(torv_hwclock_s(), -1);
	EXPECT_TRUE(seam.tv_sets.empty());
	EXPECT_TRUE(seam.tz_sets.empty());
	seam.rtc.tm_hour = 8; // 00:00 UTC: the epoch itself is fine
	EXPECT_EQ(torv_hwclock_s(), 0);
	EXPECT_EQ(seam.tv_sets, std::vector<long long>{0});
	EXPECT_EQ(seam.tz_sets.size(), 1u);
}

struct NodeCase {
	std::set<std::string> present;
	const char *chosen;
};

class ClockNodes : public Clock, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(ClockNodes, FirstNodeThatOpensIsUsedBothWays)
{
	seam.rtc_nodes = GetParam().present;
	ASSERT_EQ(torv_set_time(kMoment), 0);
	ASSERT_EQ(torv_hwclock_s(), 0);
	std::string chosen = GetParam().chosen;
	EXPECT_EQ(seam.opened, (std::vector<std::string>{chosen + ":w", chosen + ":r"}));
	EXPECT_EQ(seam.tv_sets, std::vector<long long>{kMoment});
	EXPECT_EQ(fcntl(seam.rtc_fd, F_GETFD), -1) << "the RTC is closed after use";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Order, ClockNodes, ::testing::Values(
	NodeCase{{"/dev/rtc", "/dev/rtc0", "/dev/misc/rtc"}, "/dev/rtc"},
	NodeCase{{"/dev/rtc0", "/dev/misc/rtc"}, "/dev/rtc0"},
	NodeCase{{"/dev/rtc0"}, "/dev/rtc0"},
	NodeCase{{"/dev/misc/rtc"}, "/dev/misc/rtc"}));
// clang-format on

struct ZoneCase {
	const char *name;
	const char *tz;
	int32_t t;
	struct rtc_time rtc; // local wall clock of t, daylight flag 0
	int minutes_west;
};

class ClockZones : public Clock, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ClockZones, RtcHoldsLocalTimeAndReadsBackToTheSameMoment)
{
	const ZoneCase &c = GetParam();
	set_zone(c.tz);
	seam.rtc_nodes = {"/dev/rtc0"};
	ASSERT_EQ(torv_set_time(c.t), 0);
	EXPECT_EQ(seam.clock_sets, std::vector<long long>{c.t});
	const struct rtc_time &r = seam.rtc;
	EXPECT_EQ(std::vector<int>({r.tm_sec, r.tm_min, r.tm_hour, r.tm_mday, r.tm_mon, r.tm_year,
				    r.tm_wday, r.tm_yday, r.tm_isdst}),
		  std::vector<int>({c.rtc.tm_sec, c.rtc.tm_min, c.rtc.tm_hour, c.rtc.tm_mday,
				    c.rtc.tm_mon, c.rtc.tm_year, c.rtc.tm_wday, c.rtc.tm_yday, 0}));

	ASSERT_EQ(torv_hwclock_s(), 0);
	EXPECT_EQ(seam.tv_sets, std::vector<long long>{c.t});
	ASSERT_EQ(seam.tz_sets.size(), 1u);
	EXPECT_EQ(seam.tz_sets[0].tz_minuteswest, c.minutes_west);
	EXPECT_EQ(seam.tz_sets[0].tz_dsttime, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Zones, ClockZones, ::testing::Values(
	ZoneCase{"Utc", "UTC0", kMoment, {20, 13, 22, 14, 10, 123, 2, 317, 0}, 0},
	ZoneCase{"EastOfUtc", "CST-8", kMoment, {20, 13, 6, 15, 10, 123, 3, 318, 0}, -480},
	ZoneCase{"HalfHourEast", "IST-5:30", kMoment, {20, 43, 3, 15, 10, 123, 3, 318, 0}, -330},
	// 2023-07-01 12:00:00 UTC in summer time: the RTC gets the daylight
	// wall clock with the flag cleared, and the read-back lets the zone
	// rules decide again.
	ZoneCase{"WestInSummer", "EST5EDT,M3.2.0,M11.1.0", 1688212800,
		 {0, 0, 8, 1, 6, 123, 6, 181, 0}, 300}),
	[](const auto &info) { return info.param.name; });
// clang-format on

TEST_F(Clock, FailedClockSetLeavesTheRtcAlone)
{
	seam.rtc_nodes = {"/dev/rtc"};
	seam.fail_clock = true;
	EXPECT_EQ(torv_set_time(kMoment), -1);
	EXPECT_TRUE(seam.opened.empty());
	EXPECT_EQ(seam.rtc_writes, 0);
}

TEST_F(Clock, FailedRtcRequestsAreFailures)
{
	seam.rtc_nodes = {"/dev/rtc"};
	seam.fail_rtc_ioctl = true;
	EXPECT_EQ(torv_set_time(kMoment), -1);
	EXPECT_EQ(seam.clock_sets, std::vector<long long>{kMoment}) << "the system time stays set";
	EXPECT_EQ(torv_hwclock_s(), -1);
	EXPECT_TRUE(seam.tv_sets.empty());
}

TEST_F(Clock, FailedSettimeofdayIsAFailure)
{
	seam.rtc_nodes = {"/dev/rtc"};
	ASSERT_EQ(torv_set_time(kMoment), 0);
	seam.fail_settimeofday = true;
	EXPECT_EQ(torv_hwclock_s(), -1);
}

TEST_F(Clock, CallbacksStandInForAMissingDevice)
{
	const rtc_time_callbacks callbacks = {record_write, serve_read};
	ASSERT_EQ(register_callbacks(&callbacks), 0);
	set_zone("CST-8");
	g_writes = g_reads = 0;

	ASSERT_EQ(torv_set_time(kMoment), 0);
	ASSERT_EQ(g_writes, 1);
	EXPECT_TRUE(g_mutex_held_in_callback);
	EXPECT_EQ(g_written.tm_hour, 6);
	EXPECT_EQ(g_written.tm_mday, 15);

	// A failing read_rtc leaves the clock alone and is not an error.
	g_to_read = g_written;
	g_read_result = 1;
	EXPECT_EQ(torv_hwclock_s(), 0);
	EXPECT_EQ(g_reads, 1);
	EXPECT_TRUE(seam.tv_sets.empty());

	g_read_result = 0;
	g_mutex_held_in_callback = false;
	EXPECT_EQ(torv_hwclock_s(), 0);
	EXPECT_TRUE(g_mutex_held_in_callback);
	EXPECT_EQ(seam.tv_sets, std::vector<long long>{kMoment});
}

TEST_F(Clock, DeviceWinsOverCallbacks)
{
	const rtc_time_callbacks callbacks = {record_write, serve_read};
	ASSERT_EQ(register_callbacks(&callbacks), 0);
	seam.rtc_nodes = {"/dev/rtc"};
	g_writes = 0;
	ASSERT_EQ(torv_set_time(kMoment), 0);
	EXPECT_EQ(g_writes, 0);
	EXPECT_EQ(seam.rtc_writes, 1);
}

TEST_F(Clock, IncompleteCallbackPairKeepsThePreviousOne)
{
	const rtc_time_callbacks good = {record_write, serve_read};
	ASSERT_EQ(register_callbacks(&good), 0);
	const rtc_time_callbacks half_write = {other_write, nullptr};
	const rtc_time_callbacks half_read = {nullptr, other_read};
	EXPECT_EQ(register_callbacks(nullptr), -1);
	EXPECT_EQ(register_callbacks(&half_write), -1);
	EXPECT_EQ(register_callbacks(&half_read), -1);
	g_writes = 0;
	ASSERT_EQ(torv_set_time(kMoment), 0);
	EXPECT_EQ(g_writes, 1);
}

} // namespace
