// SPDX-License-Identifier: MIT
// Starts the event loop once per test program: inet_init cannot be undone,
// and a second loop thread would run beside the first when cases repeat.
#pragma once

#include <utils/inetd.h>

#include <gtest/gtest.h>

#include <thread>

class LoopEnvironment : public ::testing::Environment {
public:
	void SetUp() override
	{
		ASSERT_EQ(inet_init(), 0);
		std::thread(inet_start_loop).detach();
	}
};
