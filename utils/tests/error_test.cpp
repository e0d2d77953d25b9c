// SPDX-License-Identifier: MIT
#include <utils/dns.h>
#include <utils/error.h>
#include <utils/ringbuffer.h>

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

namespace {

const int kCodes[] = {
	0,
	-1,
	RINGBUFFER_ERR_PARAM,
	RINGBUFFER_ERR_NO_NEWER,
	RINGBUFFER_ERR_NO_UNIT,
	RINGBUFFER_ERR_NO_SPACE,
	RINGBUFFER_ERR_DESTROYED,
	DNS_ERR_NO_MEMORY,
	DNS_ERR_NO_SERVER,
	DNS_ERR_PARAM,
	DNS_ERR_RECV,
	DNS_ERR_REFUSED,
	DNS_ERR_NO_ADDRESS,
	DNS_ERR_TIMEOUT,
	DNS_ERR_SEND,
	DNS_ERR_ADD_SOCKET,
	DNS_ERR_ADD_TIMER,
};

const std::string kUnknown = torv_strerror(INT_MIN);

// The two families share no text, so a caller that logs the text of a
// code can tell which facility it came from.
TEST(TorvStrerror, every_code_has_a_text_of_its_own)
{
	std::set<std::string> texts;
	for (int code : kCodes) {
		std::string text = torv_strerror(code);
		EXPECT_NE(text, kUnknown) << code;
		EXPECT_FALSE(text.empty()) << code;
		EXPECT_TRUE(texts.insert(text).second) << code << " shares its text: " << text;
	}
}

TEST(TorvStrerror, values_next_to_the_families_are_unknown)
{
	EXPECT_EQ(kUnknown, "unknown result code");
	for (int code : {1, -2, -10085, -10091, 999, 1010, INT_MAX})
		EXPECT_EQ(torv_strerror(code), kUnknown) << code;
}

} // namespace
