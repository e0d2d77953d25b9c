// SPDX-License-Identifier: MIT
#include <utils/utf8.h>

#include "charset_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using charset_test::all_units;
using charset_test::Guarded;
using charset_test::ucs2_of;
using charset_test::Units;

// A heap copy of exactly these bytes: ASan reports any read past them.
std::unique_ptr<char[]> exact(const std::string &bytes)
{
	// The copy has no room for a terminator, so a test whose function needs a NUL must put it into
	// bytes itself.
	std::unique_ptr<char[]> copy(new char[bytes.size()]);
	memcpy(copy.get(), bytes.data(), bytes.size());
	return copy;
}

// The strings are built from a pointer and a length so that the NUL counts as input: {"\xC3\xA9",
// 3} is two character bytes plus the terminator of the literal.
struct DecodeCase {
	// Becomes the suffix of the test name, so it must be unique within the suite and contain no
	// spaces or punctuation.
	const char *name;
	std::string in; // ends with the NUL the function may see
	uint16_t unit;
	// Bytes the caller has to step over. A character cut by a NUL counts only the bytes before it,
	// so "\xE4\xB8\0" gives 2 and the next read lands on the NUL.
	int used;
};

class Utf8ToUcs2Char : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8ToUcs2Char, DecodesOneCharacter)
{
	const DecodeCase &c = GetParam();
	auto in = exact(c.in);
	// The filler makes a missing write visible: an untouched buffer would read as 0x5A5A, which no
	// case expects.
	unsigned char out[2] = {0x5A, 0x5A};
	EXPECT_EQ(charsetUTF8ToUCS2(out, in.get()), c.used);
	// The unit is stored low byte first, so 0x4E2D arrives as 0x2D, 0x4E and is put together again
	// here whatever the byte order of the host.
	EXPECT_EQ(out[0] | out[1] << 8, c.unit);
}

// ThreeWithAscii pins down how unchecked bytes combine: 0xE4 gives 0x4000, 0x41 and 0x42 with
// their top bit flipped give 0xC1 << 6 = 0x3040 and 0xC2, and OR-ing the three gives 0x70C2.
// Masking to six bits would give 0x4042 instead.
INSTANTIATE_TEST_SUITE_P(
	Cases, Utf8ToUcs2Char,
	::testing::Values(DecodeCase{"Ascii", {"A", 2}, 0x41, 1},
			  DecodeCase{"Nul", {"\0", 1}, 0x0000, 1},
			  DecodeCase{"TwoBytes", {"\xC3\xA9", 3}, 0x00E9, 2},
			  DecodeCase{"ThreeBytes", {"\xE4\xB8\xAD", 4}, 0x4E2D, 3},
			  DecodeCase{"FourBytes", {"\xF0\x9F\x98\x80", 5}, 0xFFFF, 4},
			  DecodeCase{"LoneContinuation", {"\x80", 2}, 0xFFFF, 1},
			  // A NUL inside the character ends it before the NUL, never after.
			  DecodeCase{"TwoCutByNul", {"\xC3\0", 2}, 0xFFFF, 1},
			  DecodeCase{"ThreeCutAfterLead", {"\xE4\0", 2}, 0xFFFF, 1},
			  DecodeCase{"ThreeCutAfterSecond", {"\xE4\xB8\0", 3}, 0xFFFF, 2},
			  DecodeCase{"FourCutByNul", {"\xF0\x9F\0", 3}, 0xFFFF, 2},
			  // Continuation bytes are not checked: their value is taken as it is.
			  DecodeCase{"OverlongNul", {"\xC0\x80", 3}, 0x0000, 2},
			  DecodeCase{"ThreeWithAscii", {"\xE4\x41\x42", 4}, 0x70C2, 3}),
	[](const auto &info) { return std::string(info.param.name); });

struct EncodeCase {
	uint16_t unit;
	std::string out;
};

class Ucs2ToUtf8Char : public ::testing::TestWithParam<EncodeCase> {};

// The cases sit on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800. 0xD800
// shows that a surrogate is encoded like any other three-byte unit.
TEST_P(Ucs2ToUtf8Char, EncodesOneUnit)
{
	char out[4] = {};
	const int n = charsetUCS2ToUTF8(out, GetParam().unit);
	// The length comes from the return value alone, so a wrong count fails the comparison even
	// when the bytes are right.
	EXPECT_EQ(std::string(out, n), GetParam().out);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Ucs2ToUtf8Char, ::testing::Values(
	EncodeCase{0x0041, "A"}, EncodeCase{0x007F, "\x7F"}, EncodeCase{0x0080, "\xC2\x80"},
	EncodeCase{0x07FF, "\xDF\xBF"}, EncodeCase{0x0800, "\xE0\xA0\x80"},
	EncodeCase{0xD800, "\xED\xA0\x80"}, EncodeCase{0xFFFF, "\xEF\xBF\xBF"}));
// clang-format on

struct ToUcs2Case {
	const char *name;
	std::string in;
	int in_len; // -1: in.size()
	// In bytes, not units, and passed on unchanged. An odd size loses its last byte: 7 holds two
	// units and the terminator, 6 bytes in all.
	int out_size;
	// Bytes written, including the two of the terminator, so one unit gives 4 and an empty text 2.
	// It is 0 only when not even the terminator fits.
	int result;
	Units units;
};

class Utf8ToUcs2String : public ::testing::TestWithParam<ToUcs2Case> {};

TEST_P(Utf8ToUcs2String, ConvertsWithinBounds)
{
	const ToUcs2Case &c = GetParam();
	// The added NUL lies just past in.size(), where a caller's C string would have it. It is the
	// last byte of the copy, so a read beyond it is still reported.
	auto in = exact(c.in + '\0');
	Guarded out(c.out_size);
	// Any negative in_len in the table is replaced by the real length, so the table cannot be used
	// to pass a negative length to the function.
	const int in_len = c.in_len < 0 ? static_cast<int>(c.in.size()) : c.in_len;
	const int n = charsetUTF8ToUCS2String(out.data(), c.out_size, in.get(), in_len);
	// Must be fatal, because n is used below as an offset and a length into the buffer.
	ASSERT_EQ(n, c.result);
	EXPECT_TRUE(out.untouched_from(n));
	// A result of 0 means there is no terminator either, so the comparison below, which expects
	// one, would not hold.
	if (n == 0)
		return;
	Units expect = c.units;
	// The table lists units without the terminator. BomOnly therefore expects exactly one zero
	// unit, which matches its result of 2 bytes.
	expect.push_back(0);
	EXPECT_EQ(all_units(out.data(), n), expect);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToUcs2String, ::testing::Values(
	ToUcs2Case{"Ascii", "A", -1, 16, 4, {0x41}},
	ToUcs2Case{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", -1, 16, 6, {0x4E2D, 0x6587}},
	ToUcs2Case{"BomOnly", "\xEF\xBB\xBF", -1, 16, 2, {}},
	ToUcs2Case{"BomSkipped", "\xEF\xBB\xBF" "a", -1, 16, 4, {0x61}},
	ToUcs2Case{"RoomForTerminatorOnly", "ab", -1, 2, 2, {}},
	ToUcs2Case{"OddSizeRoundsDown", "ab", -1, 3, 2, {}},
	ToUcs2Case{"FullBuffer", "abc", -1, 7, 6, {0x61, 0x62}},
	ToUcs2Case{"SizeOne", "ab", -1, 1, 0, {}},
	ToUcs2Case{"SizeZero", "ab", -1, 0, 0, {}},
	ToUcs2Case{"SizeNegative", "ab", -1, -5, 0, {}},
	ToUcs2Case{"IncompleteLastDropped", "\xE4\xB8", -1, 16, 2, {}},
	ToUcs2Case{"FourByteInside", "a\xF0\x9F\x98\x80" "b", -1, 16, 8, {0x61, 0xFFFF, 0x62}},
	ToUcs2Case{"FourByteLastDropped", "a\xF0\x9F\x98\x80", -1, 16, 4, {0x61}},
	ToUcs2Case{"UFFFFLastKept", "a\xEF\xBF\xBF", -1, 16, 6, {0x61, 0xFFFF}},
	ToUcs2Case{"ContinuationLastDropped", "a\x80", -1, 16, 4, {0x61}},
	// in_len bounds the read even when the caller's NUL lies further on.
	ToUcs2Case{"StopsAtInLen", "abcdef", 3, 16, 8, {0x61, 0x62, 0x63}},
	ToUcs2Case{"CharacterCutByInLen", "a\xE4\xB8\xAD", 3, 16, 4, {0x61}},
	// A NUL inside a character ends the conversion there (in_len too long).
	ToUcs2Case{"NulInsideTwoByte", {"\xC3\0B", 3}, 3, 16, 4, {0xFFFF}},
	ToUcs2Case{"NulInsideThreeByte", {"\xE4\xB8\0C", 4}, 4, 16, 4, {0xFFFF}},
	ToUcs2Case{"NulInsideFourByte", {"\xF0\x9F\0xyz", 6}, 6, 16, 4, {0xFFFF}}),
	[](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(Utf8ToUcs2String, NullPointersWriteNothing)
{
	char out[8];
	// The size and the length are both usable in these two calls, so the null pointer is the only
	// reason for the 0.
	EXPECT_EQ(charsetUTF8ToUCS2String(out, 8, nullptr, 3), 0);
	EXPECT_EQ(charsetUTF8ToUCS2String(nullptr, 8, "abc", 3), 0);
}

struct ToUtf8Case {
	const char *name;
	std::string in; // UCS-2 bytes, exactly as many as the function may read
	// In bytes, and it may cover the closing zero unit: 4 for a single character is the unit plus
	// the zero unit from ucs2_of.
	int in_len;
	int out_size;
	// Bytes written, including the NUL. A character is stored only if the NUL still fits behind
	// it: 0x4E2D takes three bytes, so a size of 3 leaves just the NUL and gives 1, while a size
	// of 4 gives 4.
	int result;
	std::string out; // without the NUL
};

class Ucs2ToUtf8String : public ::testing::TestWithParam<ToUtf8Case> {};

TEST_P(Ucs2ToUtf8String, ConvertsWithinBounds)
{
	const ToUtf8Case &c = GetParam();
	// Nothing is added to the input here. In OddInLenReadsWholeUnitsOnly the copy is 3 bytes long,
	// so reading a second whole unit would leave it.
	auto in = exact(c.in);
	Guarded out(c.out_size);
	const int n = charsetUCS2ToUTF8String(out.data(), c.out_size, in.get(), c.in_len);
	ASSERT_EQ(n, c.result);
	EXPECT_TRUE(out.untouched_from(n));
	// Only a result of 0 has no NUL to compare. An empty conversion still returns 1 and is
	// checked.
	if (n > 0) {
		EXPECT_EQ(out.head(n), c.out + '\0');
	}
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Ucs2ToUtf8String, ::testing::Values(
	ToUtf8Case{"Ascii", ucs2_of({0x41}), 4, 16, 2, "A"},
	ToUtf8Case{"AllLengths", ucs2_of({0x41, 0xE9, 0x4E2D}), 8, 16, 7, "A\xC3\xA9\xE4\xB8\xAD"},
	ToUtf8Case{"StopsAtZeroUnit", ucs2_of({0x41, 0, 0x42}), 8, 16, 2, "A"},
	ToUtf8Case{"StopsAtInLen", ucs2_of({0x61, 0x62, 0x63}), 4, 16, 3, "ab"},
	ToUtf8Case{"OddInLenReadsWholeUnitsOnly", {"A\0B", 3}, 3, 16, 2, "A"},
	ToUtf8Case{"InLenZero", {"A\0", 2}, 0, 16, 1, ""},
	ToUtf8Case{"SizeOne", ucs2_of({0x41}), 4, 1, 1, ""},
	ToUtf8Case{"ThreeByteNeedsFour", ucs2_of({0x4E2D}), 4, 3, 1, ""},
	ToUtf8Case{"LastTwoByteInThree", ucs2_of({0x07FF}), 4, 3, 3, "\xDF\xBF"},
	ToUtf8Case{"ThreeByteInFour", ucs2_of({0x4E2D}), 4, 4, 4, "\xE4\xB8\xAD"},
	ToUtf8Case{"CutBeforeCharacter", ucs2_of({0x61, 0x62, 0x63}), 8, 3, 3, "ab"},
	ToUtf8Case{"SizeZero", ucs2_of({0x41}), 4, 0, 0, ""},
	ToUtf8Case{"SizeNegative", ucs2_of({0x41}), 4, -1, 0, ""}),
	[](const auto &info) { return std::string(info.param.name); });
// clang-format on

struct CountCase {
	std::string in;
	int count;
};

class Utf8StringLen : public ::testing::TestWithParam<CountCase> {};

// The byte order mark at the start is not counted, and counting ends at the first byte that does
// not begin a complete character.
TEST_P(Utf8StringLen, CountsCharacters)
{
	// The suite has no case names, so the input is printed to tell which case failed.
	EXPECT_EQ(charsetUTF8StringLen(GetParam().in.c_str()), GetParam().count) << GetParam().in;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Utf8StringLen, ::testing::Values(
	CountCase{"", 0}, CountCase{"abc", 3}, CountCase{"\xE4\xB8\xAD\xE6\x96\x87", 2},
	CountCase{"\xEF\xBB\xBF" "ab", 2}, CountCase{"\xEF\xBB\xBF", 0},
	CountCase{"ab\x80" "cd", 2},             // stops at a stray continuation byte
	CountCase{"a\xE4\xB8", 1},               // a character cut by the end
	CountCase{"\xF0\x9F\x98\x80" "a", 2}));  // a four-byte character counts once
// clang-format on

TEST(Utf8StringLen, NullIsZero)
{
	EXPECT_EQ(charsetUTF8StringLen(nullptr), 0);
}

struct SequenceCase {
	std::string bytes;
	// Bytes that follow the first one, not the total: a three-byte character needs 2. Plain ASCII
	// needs a following byte too, since "A" with 0 is refused and "AB" with 1 is accepted.
	int rest;
	// Length of the sequence, or 0 when it is refused. Four-byte characters are refused here
	// although the decoder steps over them as one.
	int result;
};

class IsUtf8Byte : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(IsUtf8Byte, ChecksOneSequence)
{
	const SequenceCase &c = GetParam();
	auto p = exact(c.bytes); // reading beyond rest would leave the copy
	EXPECT_EQ(isUTF8Byte(p.get(), c.rest), c.result);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, IsUtf8Byte, ::testing::Values(
	SequenceCase{"A", 0, 0}, SequenceCase{"AB", 1, 1}, SequenceCase{{"\0a", 2}, 1, 1},
	SequenceCase{"\x7F" "a", 1, 0},
	SequenceCase{"\xC3\xA9", 1, 2}, SequenceCase{"\xC3\x28", 1, 0},
	SequenceCase{"\xC0\x80", 1, 0}, SequenceCase{"\xC1\xBF", 1, 0},  // overlong
	SequenceCase{"\xE4\xB8\xAD", 2, 3}, SequenceCase{"\xE4\xB8", 1, 0},
	SequenceCase{"\xE4\x28", 1, 0}, SequenceCase{"\xE4\xB8\x28", 2, 0},
	SequenceCase{"\xE0\x9F\xBF", 2, 0}, SequenceCase{"\xE0\xA0\x80", 2, 3},
	SequenceCase{"\xED\xA0\x80", 2, 3},                              // surrogate
	SequenceCase{"\xF0\x9F\x98\x80", 3, 0}, SequenceCase{"\x80\x80", 1, 0},
	SequenceCase{"\xFE\x80", 1, 0}));
// clang-format on

struct LooksCase {
	std::string bytes;
	int result;
};

class IsUtf8Bytes : public ::testing::TestWithParam<LooksCase> {};

// The answer is a score against a quarter of the length, not a strict check. For "\x80" "abc" the
// letters a and b make 2, above 4 / 4, so one bad byte is tolerated; the last byte adds nothing
// because no byte follows it.
TEST_P(IsUtf8Bytes, JudgesText)
{
	auto p = exact(GetParam().bytes);
	EXPECT_EQ(isUTF8Bytes(p.get(), static_cast<int>(GetParam().bytes.size())),
		  GetParam().result);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, IsUtf8Bytes, ::testing::Values(
	LooksCase{"ab", 1}, LooksCase{"a", 0}, LooksCase{"\xC3\x28", 0},
	LooksCase{"\xEF\xBB\xBF\x80", 1},                     // byte order mark
	LooksCase{"\xE4\xB8\xAD\xE6\x96\x87", 1},
	LooksCase{"\xB0\xA1\xC4\xE3", 0},                      // GB2312
	LooksCase{"\x80\x80" "ab", 0},                        // sum 1, not above 4 / 4
	LooksCase{"\x80" "abc", 1}));
// clang-format on

struct TruncateCase {
	std::string in;
	// Limit in bytes without the NUL. It may exceed the text, which then stays whole: 9 on a
	// three-byte string gives 3.
	unsigned max;
	unsigned result;
	std::string out;
};

class Utf8Truncate : public ::testing::TestWithParam<TruncateCase> {};

// With "a\xC3\xA9" and a limit of 2 the cut would fall before 0xA9, inside the character that
// starts at 1, so it moves back to 1. Where no lead byte is found, the cut stays at the limit.
TEST_P(Utf8Truncate, CutsAtCharacterStart)
{
	// The function writes its NUL into the text, so it gets a copy of the parameter.
	std::string s = GetParam().in;
	EXPECT_EQ(utf8_truncate(s.data(), GetParam().max), GetParam().result);
	EXPECT_STREQ(s.c_str(), GetParam().out.c_str());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Truncate, ::testing::Values(
	TruncateCase{"a\xC3\xA9", 2, 1, "a"}, TruncateCase{"a\xC3\xA9", 1, 1, "a"},
	TruncateCase{"a\xC3\xA9", 3, 3, "a\xC3\xA9"}, TruncateCase{"a\xC3\xA9", 9, 3, "a\xC3\xA9"},
	TruncateCase{"\xE4\xB8\xAD", 2, 0, ""}, TruncateCase{"\xE4\xB8\xAD", 0, 0, ""},
	TruncateCase{"\x80\x80\x80\x80\x80\x80\x80\x80", 7, 7, "\x80\x80\x80\x80\x80\x80\x80"},
	TruncateCase{"\x80\x80\x80", 2, 2, "\x80\x80"},         // no lead before the start
	TruncateCase{"a\xFE\x80\x80", 3, 3, "a\xFE\x80"}));
// clang-format on

TEST(Utf8Truncate, NeverSplitsACharacter)
{
	// Characters of every length; the result must be the last character
	// boundary at or below the limit.
	const std::vector<std::string> chars = {"a", "\xC3\xA9", "\xE4\xB8\xAD",
						"\xF0\x9F\x98\x80"};
	for (unsigned seed = 0; seed < 64; seed++) {
		std::string text;
		// Offset 0 is a boundary too: it is the answer when the limit is smaller than the first
		// character.
		std::vector<unsigned> boundaries = {0};
		// Modulo 4 the step turns k into 3 - k, so a text alternates between two characters: seed
		// 0 mixes one and four bytes, seed 1 two and three. The texts are the same on each run.
		for (unsigned i = 0, k = seed; i < 10; i++, k = k * 7 + 3) {
			text += chars[k % chars.size()];
			boundaries.push_back(static_cast<unsigned>(text.size()));
		}
		for (unsigned max = 0; max <= text.size(); max++) {
			// A fresh copy for each limit, since the previous call cut its text short.
			std::string s = text;
			const unsigned n = utf8_truncate(s.data(), max);
			// The boundaries ascend, so the last one that passes the test is the largest. For seed
			// 0 they begin 0, 1, 5, 6, and a limit of 4 gives 1.
			unsigned want = 0;
			for (unsigned b : boundaries)
				if (b <= max)
					want = b;
			ASSERT_EQ(n, want) << "seed " << seed << " max " << max;
			ASSERT_EQ(std::string(s.c_str()), text.substr(0, want));
		}
	}
}

} // namespace
