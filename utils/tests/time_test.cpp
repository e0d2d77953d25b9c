// SPDX-License-Identifier: MIT
#include <utils/time.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

// The test binary interposes clock_gettime for the library's calls: the
// monotonic reading is whatever the test put into fake_now.
static struct timespec fake_now;
// Shared by all tests in the binary, so a test that sets it has to clear it again.
static bool fake_fails;

extern "C" int clock_gettime(clockid_t clock, struct timespec *ts)
{
	// Other clocks fail too, so a library reading the wrong clock would not get the fake time.
	if (clock != CLOCK_MONOTONIC || fake_fails) {
		errno = EINVAL;
		return -1;
	}
	*ts = fake_now;
	return 0;
}

namespace {

struct ClockCase {
	long long sec;
	long nsec;
	// Whole seconds times 1000000 plus nsec / 1000: 1 s and 1000 ns give 1000001.
	uint64_t us;
};

class TorvGetUs : public ::testing::TestWithParam<ClockCase> {};

TEST_P(TorvGetUs, ConvertsInSixtyFourBits)
{
	fake_fails = false;
	fake_now.tv_sec = static_cast<time_t>(GetParam().sec);
	fake_now.tv_nsec = GetParam().nsec;
	EXPECT_EQ(torv_get_us(), GetParam().us);
}

INSTANTIATE_TEST_SUITE_P(
	Readings, TorvGetUs,
	::testing::Values(ClockCase{0, 0, 0},
			  ClockCase{0, 999999999, 999999}, // truncates, no rounding
			  ClockCase{1, 1000, 1000001},
			  ClockCase{4295, 0, 4295000000ull}, // past 2^32 microseconds (~71 min)
			  ClockCase{2147483647, 999999999, 2147483647999999ull}));

TEST(TorvGetUs, FailedReadGivesZero)
{
	fake_fails = true;
	EXPECT_EQ(torv_get_us(), 0u);
	fake_fails = false;
}

TEST(GetSysUptime, MatchesSysinfoWithinASecond)
{
	struct timespec boot;
	// The direct system call goes past the fake clock_gettime, which would refuse CLOCK_BOOTTIME.
	ASSERT_EQ(syscall(SYS_clock_gettime, CLOCK_BOOTTIME, &boot), 0);
	int up = get_sys_uptime();
	EXPECT_GE(up, 0);
	// The two readings are taken at different moments, so a second may tick over between them.
	EXPECT_LE(std::llabs(up - static_cast<long long>(boot.tv_sec)), 1);
}

} // namespace
