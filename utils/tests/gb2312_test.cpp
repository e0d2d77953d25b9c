// SPDX-License-Identifier: MIT
#include <utils/gb2312.h>
#include <utils/utf8.h>

#include "charset_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

using charset_test::all_units;
using charset_test::Guarded;
using charset_test::ucs2_of;
using charset_test::Units;

// The Unicode value of lead/trail by the tables alone.
uint16_t table_value(unsigned lead, unsigned trail)
{
	// A row's entry holds the index of its first character, and the trail byte counts on from
	// there: 0xB0 0xA1 is 682 + 0, the value 0x554A. Nothing is checked, so the pair must exist;
	// an empty row starts at -1 and would index before the table.
	return gUCS2Table[gSectionTable[lead - 0xA1][0] + (trail - 0xA1)];
}

int row_size(int row)
{
	// Both stored indexes are inclusive, hence the + 1: 0 to 93 is 94 characters. Empty rows hold
	// -1 twice, for which the formula alone would give 1.
	return gSectionTable[row][0] < 0 ? 0 : gSectionTable[row][1] - gSectionTable[row][0] + 1;
}

TEST(Gb2312Tables, RowsHaveTheChartsCountsWithoutGaps)
{
	struct Rows {
		unsigned first_lead, last_lead;
		int count;
	};
	const Rows rows[] = {{0xA1, 0xA1, 94}, {0xA2, 0xA2, 72}, {0xA3, 0xA3, 94}, {0xA4, 0xA4, 83},
			     {0xA5, 0xA5, 86}, {0xA6, 0xA6, 48}, {0xA7, 0xA7, 66}, {0xA8, 0xA8, 63},
			     {0xA9, 0xA9, 76}, {0xAA, 0xAF, 0},  {0xB0, 0xD6, 94}, {0xD7, 0xD7, 89},
			     {0xD8, 0xF7, 94}};
	// The index at which the next non-empty row must start. Comparing each start with the previous
	// end + 1 rules out gaps and overlaps between rows.
	int next = 0;
	for (const Rows &r : rows) {
		for (unsigned lead = r.first_lead; lead <= r.last_lead; lead++) {
			const int16_t *entry = gSectionTable[lead - 0xA1];
			SCOPED_TRACE(lead);
			ASSERT_EQ(row_size(lead - 0xA1), r.count);
			if (r.count == 0) {
				EXPECT_EQ(entry[0], -1);
				EXPECT_EQ(entry[1], -1);
				continue;
			}
			EXPECT_EQ(entry[0], next);
			next = entry[1] + 1;
		}
	}
	// Rows 0xA1 to 0xA9 hold 682 characters, 0xB0 to 0xD6 hold 39 * 94 = 3666, 0xD7 holds 89 and
	// 0xD8 to 0xF7 hold 32 * 94 = 3008, together 7445.
	EXPECT_EQ(next, 7445);
	EXPECT_EQ(gSectionTable[0xB0 - 0xA1][0], 682);
	EXPECT_EQ(gSectionTable[0xD7 - 0xA1][0], 4348);
	EXPECT_EQ(gSectionTable[0xD8 - 0xA1][0], 4437);
	// 87 rows of two 16-bit indexes are 348 bytes, and 7445 16-bit values are 14890.
	EXPECT_EQ(sizeof gSectionTable, 348u);
	EXPECT_EQ(sizeof gUCS2Table, 14890u);
	// Stored low byte first: U+3000 is the first value.
	const auto *bytes = reinterpret_cast<const unsigned char *>(gUCS2Table);
	EXPECT_EQ(bytes[0], 0x00);
	EXPECT_EQ(bytes[1], 0x30);
}

TEST(Gb2312Tables, ValuesAreDistinctAndHoldTheTellingRows)
{
	// A set as large as the table means no value occurs twice, so each character has a single code
	// to convert back to.
	const std::set<uint16_t> values(std::begin(gUCS2Table), std::end(gUCS2Table));
	EXPECT_EQ(values.size(), 7445u);
	// Mapping tables disagree on some symbols: GBK tables usually give U+00B7 and U+2014 for the
	// first two codes here. Swapping in such a table fails at these lines.
	EXPECT_EQ(table_value(0xA1, 0xA4), 0x30FB);
	EXPECT_EQ(table_value(0xA1, 0xAA), 0x2015);
	EXPECT_EQ(table_value(0xA3, 0xA4), 0xFFE5);
	EXPECT_EQ(table_value(0xB0, 0xA1), 0x554A);
	EXPECT_EQ(gUCS2Table[7444], 0x9F44);
}

struct ToUcs2Case {
	const char *name;
	// A std::string with its own length, so that a case can hold a NUL byte as input.
	std::string in;
	int out_size;
	// Bytes written including the two-byte terminator, which units leaves out: three units give 8.
	int result;
	Units units;
};

class Gb2312ToUcs2 : public ::testing::TestWithParam<ToUcs2Case> {};

// A lead byte that starts no character yields 0xFFFF and uses up one byte only. In BeyondShortRow,
// row 0xD7 ends at trail 0xF9, so 0xD7 gives 0xFFFF, 0xFA is then tried as a lead and gives
// another, and 'A' follows: four units with the terminator, 8 bytes. A lone lead at the end is
// dropped without a replacement.
TEST_P(Gb2312ToUcs2, Converts)
{
	const ToUcs2Case &c = GetParam();
	Guarded out(c.out_size);
	const int n = charsetGB2312ToUCS2String(out.data(), c.out_size, c.in.data(),
						static_cast<int>(c.in.size()));
	ASSERT_EQ(n, c.result);
	EXPECT_TRUE(out.untouched_from(n));
	// A result of 0 means that not even a terminator was written, so there is nothing to compare.
	if (n > 0) {
		Units want = c.units;
		want.push_back(0);
		EXPECT_EQ(all_units(out.data(), n), want);
	}
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Gb2312ToUcs2, ::testing::Values(
	ToUcs2Case{"FirstHanzi", "\xB0\xA1", 16, 4, {0x554A}},
	ToUcs2Case{"LastHanzi", "\xF7\xFE", 16, 4, {0x9F44}},
	ToUcs2Case{"Mixed", "a\xD6\xD0" "b", 16, 8, {'a', 0x4E2D, 'b'}},
	// Row A6 holds its lowercase Greek right after the 24 capitals.
	ToUcs2Case{"GreekByPosition", "\xA6\xB9", 16, 4, {0x03B1}},
	ToUcs2Case{"ThirtyThirdOfRowA6", "\xA6\xC1", 16, 4, {0x03B9}},
	ToUcs2Case{"EmptyRow", "\xAA\xA1\xA1", 16, 6, {0xFFFF, 0x3000}},
	ToUcs2Case{"LeadA0", "\xA0\xA1\xA1", 16, 6, {0xFFFF, 0x3000}},
	ToUcs2Case{"LeadF8", "\xF8\xA1\xA1", 16, 6, {0xFFFF, 0x3000}},
	ToUcs2Case{"BeyondShortRow", "\xD7\xFA" "A", 16, 8, {0xFFFF, 0xFFFF, 'A'}},
	ToUcs2Case{"LoneLeadAtEnd", "A\xB0", 16, 4, {'A'}},
	ToUcs2Case{"NulIsAUnit", {"A\0B", 3}, 16, 8, {'A', 0, 'B'}},
	ToUcs2Case{"TerminatorOnly", "AB", 2, 2, {}},
	ToUcs2Case{"OddSizeKeepsTerminatorInside", "abcd", 5, 4, {'a'}},
	ToUcs2Case{"SizeOne", "AB", 1, 0, {}},
	ToUcs2Case{"EmptyInput", "", 16, 0, {}}),
	[](const auto &info) { return std::string(info.param.name); });
// clang-format on

struct ToGbCase {
	const char *name;
	Units in;
	int out_size;
	// Bytes written including the NUL. A two-byte character is written whole or not at all: two of
	// them need 5 bytes, so a size of 4 stops after the first with a result of 3.
	int result;
	std::string out; // without the NUL
};

class Ucs2ToGb2312 : public ::testing::TestWithParam<ToGbCase> {};

TEST_P(Ucs2ToGb2312, Converts)
{
	const ToGbCase &c = GetParam();
	const std::string in = ucs2_of(c.in);
	Guarded out(c.out_size);
	// This direction takes no input length; the text ends at a zero unit.
	const int n = charsetUCS2ToGB2312String(out.data(), c.out_size, in.data());
	ASSERT_EQ(n, c.result);
	EXPECT_TRUE(out.untouched_from(n));
	if (n > 0) {
		// Adding the char '\0' makes the expected string one byte longer, so the terminator is
		// compared as well.
		EXPECT_EQ(out.head(n), c.out + '\0');
	}
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Ucs2ToGb2312, ::testing::Values(
	ToGbCase{"FirstHanzi", {0x554A}, 16, 3, "\xB0\xA1"},
	ToGbCase{"GreekByPosition", {0x03B1}, 16, 3, "\xA6\xB9"},
	ToGbCase{"Diaeresis", {0x00A8}, 16, 3, "\xA1\xA7"},
	ToGbCase{"One", {0x4E00}, 16, 3, "\xD2\xBB"},
	ToGbCase{"EuroIsNotGb2312", {0x20AC}, 16, 3, "\xFF\xFF"},
	ToGbCase{"Mixed", {'A', 0x4E00, 'b'}, 16, 5, "A\xD2\xBB" "b"},
	ToGbCase{"SecondHanziDoesNotFit", {0x4E00, 0x4E00}, 4, 3, "\xD2\xBB"},
	ToGbCase{"HanziAfterAsciiDoesNotFit", {'A', 0x4E00}, 3, 2, "A"},
	ToGbCase{"OnlyTheNul", {0x4E00}, 2, 1, ""},
	ToGbCase{"SizeOne", {'A'}, 1, 0, ""}),
	[](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(Gb2312, OutSizeAbove32767CountsAs32767)
{
	// A 16-bit position would wrap past 32767 and write before the buffer.
	const std::string ascii(20000, 'a');
	std::vector<char> ucs2(70000);
	// 32767 bytes hold 16383 whole units, 32766 bytes, the last of them the terminator. The full
	// text would need 40002.
	EXPECT_EQ(charsetGB2312ToUCS2String(ucs2.data(), 70000, ascii.data(), 20000), 32766);

	const std::string hanzi = ucs2_of(Units(20000, 0x4E00));
	std::vector<char> gb(70000);
	// 16383 characters take 32766 bytes and the NUL fills the last one, at index 32766.
	EXPECT_EQ(charsetUCS2ToGB2312String(gb.data(), 70000, hanzi.data()), 32767);
	EXPECT_EQ(gb[32766], '\0');
}

TEST(Gb2312, NullArgumentsGiveZero)
{
	char out[16];
	EXPECT_EQ(charsetGB2312ToUCS2String(nullptr, 16, "a", 1), 0);
	EXPECT_EQ(charsetGB2312ToUCS2String(out, 16, nullptr, 1), 0);
	EXPECT_EQ(charsetUCS2ToGB2312String(out, 16, nullptr), 0);
	// The literal's implicit NUL completes the input: the unit 'a', then a zero unit. Only the
	// output pointer is wrong here.
	EXPECT_EQ(charsetUCS2ToGB2312String(nullptr, 16, "a\0\0"), 0);
	EXPECT_EQ(charsetUTF8ToGB2312String(out, 16, nullptr, 1), 0);
	EXPECT_EQ(charsetGB2312ToUTF8String(out, 16, nullptr, 1), 0);
}

TEST(Gb2312, Utf8ConversionsPassAtMost127Characters)
{
	std::string utf8;
	std::string gb;
	// 200 characters need at most 601 bytes in either direction, so the 1024-byte buffer cannot be
	// what stops the conversion at 127.
	for (int i = 0; i < 200; i++) {
		utf8 += "\xE4\xB8\xAD";
		gb += "\xD6\xD0";
	}
	std::vector<char> out(1024);
	EXPECT_EQ(charsetUTF8ToGB2312String(out.data(), 1024, utf8.c_str(),
					    static_cast<int>(utf8.size())),
		  127 * 2 + 1);
	EXPECT_EQ(std::string(out.data()), gb.substr(0, 127 * 2));
	EXPECT_EQ(
		charsetGB2312ToUTF8String(out.data(), 1024, gb.data(), static_cast<int>(gb.size())),
		127 * 3 + 1);
	EXPECT_EQ(std::string(out.data()), utf8.substr(0, 127 * 3));
}

TEST(Gb2312, UndecodableBecomesReplacementInUtf8)
{
	char out[16];
	// Row 0xAA is empty and 0xA1 is followed by 'a', which is no trail byte, so each becomes
	// U+FFFF, three bytes in UTF-8: 3 + 3 + 1 + NUL = 8. The literal is split because 'a' would
	// otherwise be read as part of the hex escape.
	EXPECT_EQ(charsetGB2312ToUTF8String(out, sizeof out,
					    "\xAA\xA1"
					    "a",
					    3),
		  8);
	EXPECT_STREQ(out, "\xEF\xBF\xBF\xEF\xBF\xBF"
			  "a");
}

TEST(Gb2312, EveryCharacterRoundTripsThroughUcs2AndUtf8)
{
	// Converts a whole row at a time. A row has at most 94 characters, which stays below the 127
	// that the UTF-8 functions pass and needs at most 94 * 3 + 1 = 283 of the 512 bytes.
	for (int row = 0; row < 87; row++) {
		std::string gb;
		Units units;
		for (int pos = 0; pos < row_size(row); pos++) {
			gb += static_cast<char>(0xA1 + row);
			gb += static_cast<char>(0xA1 + pos);
			units.push_back(gUCS2Table[gSectionTable[row][0] + pos]);
		}
		// Empty rows have no text to convert, and empty input gives 0 instead of a terminated
		// string.
		if (gb.empty())
			continue;
		SCOPED_TRACE(row);
		std::vector<char> ucs2(512), back(512), utf8(512);
		const int n = charsetGB2312ToUCS2String(ucs2.data(), 512, gb.data(),
							static_cast<int>(gb.size()));
		ASSERT_EQ(n, static_cast<int>(units.size()) * 2 + 2);
		EXPECT_EQ(all_units(ucs2.data(), n - 2), units);
		charsetUCS2ToGB2312String(back.data(), 512, ucs2.data());
		EXPECT_EQ(std::string(back.data()), gb);

		const int m = charsetGB2312ToUTF8String(utf8.data(), 512, gb.data(),
							static_cast<int>(gb.size()));
		// UTF-8 lengths differ between characters, so the size is only required to be positive and
		// the next line compares the number of characters.
		ASSERT_GT(m, 0);
		EXPECT_EQ(charsetUTF8StringLen(utf8.data()), static_cast<int>(units.size()));
		// m counts the NUL, which is not part of the text to convert back.
		charsetUTF8ToGB2312String(back.data(), 512, utf8.data(), m - 1);
		EXPECT_EQ(std::string(back.data()), gb);
	}
}

TEST(Gb2312, ReverseLookupMatchesATableScanForEveryUnit)
{
	// The scan of the tables: the first table entry equal to the unit, then
	// the first row that holds its index.
	std::array<int, 0x10000> index_of;
	index_of.fill(-1);
	// Runs downwards so that the lowest index is the one left if a value occurred twice.
	for (int i = 7444; i >= 0; i--)
		index_of[gUCS2Table[i]] = i;
	// Units below 0x80 become a single byte, so the fixed result of 3 would not hold for them.
	for (unsigned u = 0x80; u <= 0xFFFF; u++) {
		std::string want = "\xFF\xFF";
		if (index_of[u] >= 0) {
			for (int row = 0; row < 87; row++) {
				// Empty rows, -1 to -1, can never match an index of 0 or more.
				if (gSectionTable[row][0] <= index_of[u] &&
				    index_of[u] <= gSectionTable[row][1]) {
					want[0] = static_cast<char>(0xA1 + row);
					// For U+4E00 the index is 3904 and row 0xD2 starts at 3878; the difference of
					// 26 gives trail 0xBB.
					want[1] = static_cast<char>(0xA1 + index_of[u] -
								    gSectionTable[row][0]);
					break;
				}
			}
		}
		const std::string in = ucs2_of({static_cast<uint16_t>(u)});
		char out[4];
		ASSERT_EQ(charsetUCS2ToGB2312String(out, sizeof out, in.data()), 3);
		ASSERT_EQ(std::string(out, 2), want) << std::hex << u;
	}
}

struct PairCase {
	std::string bytes;
	// Bytes that follow the first one. With 0 even the valid pair 0xB0 0xA1 is refused, as its
	// trail may not be read.
	int rest;
	int result;
};

class IsGb2312Byte : public ::testing::TestWithParam<PairCase> {};

// The result is the pair's length, 2, or 0. It can accept a code that has no character: 0xD7 0xFE
// passes although row 0xD7 ends at 0xF9.
TEST_P(IsGb2312Byte, ChecksRanges)
{
	EXPECT_EQ(isGB2312Byte(GetParam().bytes.data(), GetParam().rest), GetParam().result);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, IsGb2312Byte, ::testing::Values(
	PairCase{"\xA1\xA1", 1, 2}, PairCase{"\xA9\xFE", 1, 2}, PairCase{"\xB0\xA1", 1, 2},
	PairCase{"\xF7\xFE", 1, 2}, PairCase{"\xD7\xFE", 1, 2},   // ranges, not the tables
	PairCase{"\xAA\xA1", 1, 0}, PairCase{"\xAF\xA1", 1, 0}, PairCase{"\xF8\xA1", 1, 0},
	PairCase{"\xA0\xA1", 1, 0}, PairCase{"\xB0\xA0", 1, 0}, PairCase{"\xB0\xFF", 1, 0},
	PairCase{"\xB0\xA1", 0, 0}));
// clang-format on

struct LooksCase {
	std::string bytes;
	int result;
};

class IsGb2312Bytes : public ::testing::TestWithParam<LooksCase> {};

TEST_P(IsGb2312Bytes, JudgesText)
{
	EXPECT_EQ(isGB2312Bytes(GetParam().bytes.data(), static_cast<int>(GetParam().bytes.size())),
		  GetParam().result);
}

// Plain ASCII gives 0, so at least one pair is needed. 0xE4 0xB8 would pass as a pair by its
// ranges, yet the three-byte UTF-8 sequence it begins makes the answer 0 wherever it stands in
// these cases.
INSTANTIATE_TEST_SUITE_P(
	Cases, IsGb2312Bytes,
	::testing::Values(LooksCase{"\xB0\xA1", 1}, LooksCase{"x\xB0\xA1y", 1},
			  LooksCase{"hello", 0}, LooksCase{"\xB0", 0},
			  LooksCase{"\xE4\xB8\xAD\xB0\xA1", 0}, // three-byte UTF-8 first
			  LooksCase{"\xEF\xBB\xBF\xB0\xA1", 0}, // byte order mark
			  LooksCase{"\xB0\xA1\xE4\xB8\xAD", 0}, // UTF-8 later still decides
			  LooksCase{"\xC3\xA9", 1}));           // two-byte UTF-8 is a GB2312 pair

} // namespace
