// SPDX-License-Identifier: MIT
// UTF-8 <-> UCS-2 against glibc iconv: the same output on all valid input,
// and on each class of malformed UTF-8 the fixed output of our converter
// where iconv refuses the input.
#include <utils/utf8.h>

#include "charset_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using charset_test::all_units;
using charset_test::Iconv;
using charset_test::ucs2_of;
using charset_test::Units;

// iconv of the whole input; false when iconv refuses any of it.
bool iconv_all(const char *to, const char *from, const std::string &in, std::string *out)
{
	Iconv cd(to, from);
	if (!cd.ok()) {
		ADD_FAILURE() << "iconv_open " << from << " -> " << to;
		return false;
	}
	return cd.convert(in, out);
}

std::string ours_to_utf8(const Units &units)
{
	const std::string in = ucs2_of(units);
	std::vector<char> out(units.size() * 3 + 1);
	const int n = charsetUCS2ToUTF8String(out.data(), static_cast<int>(out.size()), in.data(),
					      static_cast<int>(in.size()));
	return n > 0 ? std::string(out.data(), n - 1) : std::string();
}

Units ours_to_ucs2(const std::string &utf8)
{
	std::vector<char> out(utf8.size() * 2 + 2);
	const int n = charsetUTF8ToUCS2String(out.data(), static_cast<int>(out.size()),
					      utf8.c_str(), static_cast<int>(utf8.size()));
	Units units = all_units(out.data(), n);
	if (!units.empty())
		units.pop_back(); // the terminator
	return units;
}

TEST(Utf8Iconv, EveryBmpCharacterConvertsAsIconvDoes)
{
	// In chunks; each starts with 'a' so that U+FEFF is never read as a
	// byte order mark at the start of the text.
	constexpr unsigned kChunk = 2048;
	for (unsigned first = 1; first <= 0xFFFF; first += kChunk) {
		Units units = {'a'};
		for (unsigned u = first; u < first + kChunk && u <= 0xFFFF; u++)
			if (u < 0xD800 || u > 0xDFFF)
				units.push_back(static_cast<uint16_t>(u));
		const std::string ucs2 = ucs2_of(units).substr(0, units.size() * 2);
		std::string want_utf8;
		ASSERT_TRUE(iconv_all("UTF-8", "UCS-2LE", ucs2, &want_utf8)) << std::hex << first;
		const std::string utf8 = ours_to_utf8(units);
		ASSERT_EQ(utf8, want_utf8) << "chunk from U+" << std::hex << first;

		std::string want_ucs2;
		ASSERT_TRUE(iconv_all("UCS-2LE", "UTF-8", want_utf8, &want_ucs2));
		ASSERT_EQ(ours_to_ucs2(want_utf8),
			  all_units(want_ucs2.data(), static_cast<int>(want_ucs2.size())))
			<< "chunk from U+" << std::hex << first;
	}
}

struct Malformed {
	const char *name;
	std::string bytes;
	Units ours;
};

class Utf8IconvMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(Utf8IconvMalformed, IconvRefusesAndOursGivesItsFixedUnits)
{
	const Malformed &c = GetParam();
	std::string ignored;
	EXPECT_FALSE(iconv_all("UCS-2LE", "UTF-8", c.bytes, &ignored)) << "iconv accepted it";
	EXPECT_EQ(ours_to_ucs2(c.bytes), c.ours);
}

// Markus Kuhn's classes of malformed UTF-8. Continuation bytes are taken as
// they are, so overlong forms decode to their value and a truncated
// character inside the text swallows the next byte; a four-byte lead
// (F0..FF, so also the five- and six-byte forms) gives one 0xFFFF for up to
// four bytes; an incomplete or undecodable last character is dropped.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Kuhn, Utf8IconvMalformed, ::testing::Values(
	Malformed{"OverlongSlash2", "a\xC0\xAFz", {'a', '/', 'z'}},
	Malformed{"OverlongSlash3", "a\xE0\x80\xAFz", {'a', '/', 'z'}},
	Malformed{"OverlongSlash4", "a\xF0\x80\x80\xAFz", {'a', 0xFFFF, 'z'}},
	Malformed{"OverlongMax2", "a\xC1\xBFz", {'a', 0x7F, 'z'}},
	Malformed{"OverlongMax3", "a\xE0\x9F\xBFz", {'a', 0x7FF, 'z'}},
	Malformed{"OverlongNul", "a\xC0\x80z", {'a', 0x0000, 'z'}},
	Malformed{"HighSurrogate", "a\xED\xA0\x80z", {'a', 0xD800, 'z'}},
	Malformed{"LowSurrogate", "a\xED\xBF\xBFz", {'a', 0xDFFF, 'z'}},
	Malformed{"SurrogatePair", "a\xED\xA0\x80\xED\xB0\x80z", {'a', 0xD800, 0xDC00, 'z'}},
	Malformed{"FiveByte", "a\xF8\x88\x80\x80\x80z", {'a', 0xFFFF, 0xFFFF, 'z'}},
	Malformed{"SixByte", "a\xFC\x84\x80\x80\x80\x80z", {'a', 0xFFFF, 0xFFFF, 0xFFFF, 'z'}},
	Malformed{"BeyondBmp", "a\xF0\x9F\x98\x80z", {'a', 0xFFFF, 'z'}},
	Malformed{"ByteFE", "a\xFE" "bcdz", {'a', 0xFFFF, 'z'}},
	Malformed{"LoneContinuation", "a\x80z", {'a', 0xFFFF, 'z'}},
	Malformed{"ContinuationRun", "a\x80\xBF\x80z", {'a', 0xFFFF, 0xFFFF, 0xFFFF, 'z'}},
	Malformed{"TruncatedInside", "a\xE4\xB8z", {'a', 0x4EFA}},
	Malformed{"LeadBeforeAscii", "a\xC3z", {'a', 0xFA}},
	Malformed{"TruncatedAtEnd3", "a\xE4\xB8", {'a'}},
	Malformed{"TruncatedAtEnd2", "a\xC3", {'a'}},
	Malformed{"FourByteAtEnd", "a\xF0\x9F\x98\x80", {'a'}},
	Malformed{"ContinuationAtEnd", "a\xBF", {'a'}}),
	[](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(Utf8Iconv, LoneSurrogateUnitIsEncodedWhereIconvRefuses)
{
	std::string ignored;
	EXPECT_FALSE(iconv_all("UTF-8", "UCS-2LE", std::string("\x00\xD8", 2), &ignored));
	EXPECT_EQ(ours_to_utf8({0xD800}), "\xED\xA0\x80");
}

} // namespace
