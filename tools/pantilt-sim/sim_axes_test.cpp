// SPDX-License-Identifier: GPL-2.0
// The simulated axes from threads of the host: a clock that follows the
// wall clock, calls that wait while frozen, a fresh boot at each start.
#include "sim_axes.h"

#include <pantilt/pantilt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

motor_status status(int axis)
{
	motor_status s;
	std::memset(&s, 0, sizeof(s));
	EXPECT_EQ(sim_axes::ioctl(axis, MOTOR_IOC_GET_STATUS, &s), 0);
	return s;
}

long move_to(int axis, int target, unsigned speed)
{
	motor_action a;
	std::memset(&a, 0, sizeof(a));
	a.type = MOTOR_ACTION_ABS_MOVE;
	a.speed = uint16_t(speed);
	a.value = int16_t(target);
	return sim_axes::ioctl(axis, MOTOR_IOC_ACTION, &a);
}

class SimAxes : public testing::Test {
protected:
	void SetUp() override
	{
		std::string error;
		ASSERT_TRUE(sim_axes::start(sim_axes::Options{}, &error)) << error;
	}
	void TearDown() override { sim_axes::stop(); }
};

TEST_F(SimAxes, BothAxesAnswerWithTheBoardsRanges)
{
	const int kMaxSteps[] = {1024, 267};
	for (int axis = 0; axis < 2; axis++) {
		motor_info info;
		ASSERT_EQ(sim_axes::ioctl(axis, MOTOR_IOC_GET_INFO, &info), 0);
		EXPECT_EQ(info.max_steps, kMaxSteps[axis]);
	}
	EXPECT_EQ(sim_axes::ioctl(2, MOTOR_IOC_GET_INFO, nullptr), -ENODEV);
	std::string error;
	EXPECT_FALSE(sim_axes::start(sim_axes::Options{}, &error));
}

// After a quiet while, a move starts at the wall clock's time: the quiet
// time is not made up in a burst of steps. At speed 100 (10 degrees a
// second) X makes about 114 steps a second.
TEST_F(SimAxes, AMoveRunsInRealTimeAlsoAfterAQuietWhile)
{
	std::this_thread::sleep_for(std::chrono::seconds(2));
	Clock::time_point start = Clock::now();
	ASSERT_EQ(move_to(0, 100, 100), 0);
	EXPECT_LT(status(0).steps, 50);
	while (status(0).is_rotating)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(status(0).steps, 100);
	EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(SimAxes, FrozenCallsWaitAndEachStartIsAFreshBoot)
{
	ASSERT_EQ(move_to(1, 30, 0), 0);
	while (status(1).is_rotating)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(status(1).steps, 30);
	sim_axes::freeze(true);
	motor_status s;
	std::thread caller([&] { sim_axes::ioctl(1, MOTOR_IOC_GET_STATUS, &s); });
	while (sim_axes::calls_waiting() == 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	sim_axes::freeze(false);
	caller.join();
	EXPECT_EQ(s.steps, 30);
	sim_axes::stop();
	std::string error;
	ASSERT_TRUE(sim_axes::start(sim_axes::Options{}, &error)) << error;
	EXPECT_EQ(status(1).steps, 0);
}

} // namespace
