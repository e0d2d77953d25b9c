// SPDX-License-Identifier: MIT
// GB2312 <-> UTF-8 against glibc iconv (EUC-CN). iconv numbers a row's
// characters by the code chart's cells; ours by their position among the
// row's characters, so the k-th character iconv finds in a row must be
// ours at trail byte 0xA1 + k.
#include <utils/gb2312.h>

#include "charset_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using charset_test::Iconv;

std::string ours_to_utf8(const std::string &gb)
{
	char out[512];
	const int n =
		charsetGB2312ToUTF8String(out, sizeof out, gb.data(), static_cast<int>(gb.size()));
	return n > 0 ? std::string(out, n - 1) : std::string("<none>");
}

std::string ours_to_gb(const std::string &utf8)
{
	char out[512];
	const int n = charsetUTF8ToGB2312String(out, sizeof out, utf8.c_str(),
						static_cast<int>(utf8.size()));
	return n > 0 ? std::string(out, n - 1) : std::string("<none>");
}

TEST(Gb2312Iconv, EveryCharacterMatchesIconvByPosition)
{
	Iconv decode("UTF-8", "EUC-CN");
	Iconv encode("EUC-CN", "UTF-8");
	ASSERT_TRUE(decode.ok() && encode.ok());
	int total = 0;
	for (unsigned lead = 0xA1; lead <= 0xF7; lead++) {
		// Row text of the chart (iconv's codes) and of ours, same characters.
		std::string chart_row, our_row, utf8_row;
		int pos = 0;
		for (unsigned cell = 0xA1; cell <= 0xFE; cell++) {
			const std::string chart{static_cast<char>(lead), static_cast<char>(cell)};
			std::string utf8;
			if (!decode.convert(chart, &utf8))
				continue;
			const std::string ours{static_cast<char>(lead),
					       static_cast<char>(0xA1 + pos)};
			ASSERT_EQ(ours_to_utf8(ours), utf8) << std::hex << lead << " cell " << cell;
			ASSERT_EQ(ours_to_gb(utf8), ours) << std::hex << lead << " cell " << cell;
			chart_row += chart;
			our_row += ours;
			utf8_row += utf8;
			pos++;
		}
		total += pos;
		if (pos == 0)
			continue;
		// Whole rows (at most 94 characters, below the 127 that pass).
		EXPECT_EQ(ours_to_utf8("x" + our_row + "y"), "x" + utf8_row + "y")
			<< std::hex << lead;
		std::string iconv_gb;
		ASSERT_TRUE(encode.convert(utf8_row, &iconv_gb));
		EXPECT_EQ(iconv_gb, chart_row);
		if (chart_row == our_row) {
			EXPECT_EQ(ours_to_gb(utf8_row), iconv_gb) << std::hex << lead;
		}
	}
	EXPECT_EQ(total, 7445);
}

TEST(Gb2312Iconv, CharactersOutsideGb2312)
{
	Iconv encode("EUC-CN", "UTF-8");
	ASSERT_TRUE(encode.ok());
	for (const char *utf8 : {"\xE2\x82\xAC", "\xC3\x80", "\xE4\xB8\x82", "\xEF\xBF\xBF"}) {
		std::string ignored;
		EXPECT_FALSE(encode.convert(utf8, &ignored)) << utf8;
		EXPECT_EQ(ours_to_gb(std::string("a") + utf8), "a\xFF\xFF");
	}
}

} // namespace
