// SPDX-License-Identifier: MIT
#include "failure_log.h"

#include <gtest/gtest.h>

namespace {

TEST(FailureLog, OneLinePerQuietTimeThenTheCountLeftOut)
{
	ptzd::FailureLog log(10000);
	unsigned left_out = 99;
	// The clock's first reading may be 0: the first line always goes out.
	EXPECT_TRUE(log.admit(0, &left_out));
	EXPECT_EQ(left_out, 0u);
	for (uint64_t t : {1, 5000, 9999})
		EXPECT_FALSE(log.admit(t, &left_out)) << t;
	EXPECT_TRUE(log.admit(10000, &left_out));
	EXPECT_EQ(left_out, 3u);
	EXPECT_FALSE(log.admit(19999, &left_out));
	EXPECT_TRUE(log.admit(60000, &left_out));
	EXPECT_EQ(left_out, 1u);
}

} // namespace
