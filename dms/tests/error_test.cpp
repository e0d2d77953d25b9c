// SPDX-License-Identifier: MIT
#include <dms/dms.h>

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

namespace {

struct Code {
	int code;
	int value; // what callers have always seen
};

const Code kCodes[] = {
	{DMS_OK, 0},
	{DMS_ERR_FAIL, -1},
	{DMS_ERR_PARAM, -2},
	{DMS_ERR_EXISTS, -3},
	{DMS_ERR_NO_MEMORY, -4},
	{DMS_ERR_NO_MESSAGE, -6},
	{DMS_ERR_TOO_LONG, -7},
	{DMS_ERR_FORMAT, -8},
	{DMS_ERR_CRC, -9},
	{DMS_ERR_RESERVED, -12},
};

const std::string kUnknown = dms_strerror(INT_MIN);

TEST(DmsStrerror, every_code_keeps_its_value_and_has_a_text_of_its_own)
{
	std::set<std::string> texts;
	for (const Code &c : kCodes) {
		EXPECT_EQ(c.code, c.value);
		std::string text = dms_strerror(c.code);
		EXPECT_NE(text, kUnknown) << c.value;
		EXPECT_FALSE(text.empty()) << c.value;
		EXPECT_TRUE(texts.insert(text).second) << c.value << " shares its text: " << text;
	}
}

TEST(DmsStrerror, codes_the_library_never_returns_are_unknown)
{
	EXPECT_EQ(kUnknown, "unknown result code");
	for (int code : {-5, -10, -11, -13, 1, 40, INT_MAX})
		EXPECT_EQ(dms_strerror(code), kUnknown) << code;
}

} // namespace
