// SPDX-License-Identifier: MIT
#include <utils/bytes.h>

#include "charset_test_util.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using charset_test::Guarded;

// RFC 1071 with a 64-bit sum that cannot lose a carry.
unsigned short reference_checksum(const std::vector<unsigned char> &b)
{
	uint64_t sum = 0;
	for (size_t i = 0; i + 1 < b.size(); i += 2)
		sum += static_cast<uint64_t>(b[i] | b[i + 1] << 8);
	if (b.size() % 2)
		sum += b.back();
	// One fold can leave a new carry, so this repeats until the sum fits 16 bits: 0x1FFFF gives
	// 0x10000, which then gives 1.
	while (sum >> 16)
		sum = (sum & 0xFFFF) + (sum >> 16);
	return static_cast<unsigned short>(~sum);
}

// One buffer and the checksum expected for it; the length comes from the vector, so the empty
// vector stands for length 0.
struct SumCase {
	std::vector<unsigned char> bytes;
	unsigned short sum;
};

class Checksum : public ::testing::TestWithParam<SumCase> {};

TEST_P(Checksum, SumsHostOrderWords)
{
	EXPECT_EQ(checksum(GetParam().bytes.data(), static_cast<unsigned>(GetParam().bytes.size())),
		  GetParam().sum);
}

// The last case adds 0xFFFF and 0x0001 to 0x10000, folds the carry back in to get 1, and inverts
// that to 0xFFFE. No bytes at all sum to 0, hence 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
	Cases, Checksum,
	::testing::Values(SumCase{{}, 0xFFFF},
			  SumCase{{0x01}, 0xFFFE},             // odd byte: the low byte of a word
			  SumCase{{0x01, 0x02, 0x03}, 0xFDFB}, // 0x0201 + 0x0003
			  SumCase{{0xFF, 0xFF, 0x01, 0x00}, 0xFFFE})); // end-around carry

TEST(Checksum, IpHeaderChecksumStoresAsNetworkBytesAndVerifiesToZero)
{
	// Bytes 10 and 11 are the checksum field. They have to be zero while the sum is computed.
	unsigned char header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
				    0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
	const unsigned short sum = checksum(header, sizeof header);
	// The value is copied in host order without a byte swap. Swapping the bytes of every word only
	// swaps the bytes of a one's complement sum, so the field still ends up as B8 61 on the wire.
	memcpy(header + 10, &sum, 2);
	EXPECT_EQ(header[10], 0xB8);
	EXPECT_EQ(header[11], 0x61);
	// With the checksum in place the words add up to 0xFFFF, whose complement is 0.
	EXPECT_EQ(checksum(header, sizeof header), 0);
}

TEST(Checksum, KeepsCarriesOfLargeBuffersAtAnyAlignment)
{
	// 0xFFFF words overflow a 32-bit sum after 128 KiB unless it is folded.
	std::vector<unsigned char> ones(300 * 1024 + 1, 0xFF);
	EXPECT_EQ(checksum(ones.data(), static_cast<unsigned>(ones.size())),
		  reference_checksum(ones));

	std::vector<unsigned char> data(200 * 1024 + 3);
	// i * 131 alone repeats every 256 bytes; adding i >> 8 makes each block of 256 differ from the
	// one before.
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
	const unsigned short want = reference_checksum(data);
	EXPECT_EQ(checksum(data.data(), static_cast<unsigned>(data.size())), want);
	// The same bytes moved up by one start at an odd address, and the result must not depend on
	// that.
	std::vector<unsigned char> shifted(data.size() + 1);
	memcpy(shifted.data() + 1, data.data(), data.size());
	EXPECT_EQ(checksum(shifted.data() + 1, static_cast<unsigned>(data.size())), want);
}

// Every start alignment and short length against the plain word sum: the
// odd start, the leading half word, the four-word steps and the tails.
TEST(Checksum, EveryAlignmentAndLengthAgreesWithWordSum)
{
	// The largest offset, 7, plus the longest length, 200, ends at 207, inside these 208 bytes.
	std::vector<unsigned char> data(8 + 200);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<unsigned char>(i * 167 + 13);
	for (size_t off = 0; off < 8; off++) {
		for (size_t len = 0; len <= 200; len++) {
			std::vector<unsigned char> part(data.begin() + off,
							data.begin() + off + len);
			EXPECT_EQ(checksum(data.data() + off, static_cast<unsigned>(len)),
				  reference_checksum(part))
				<< "offset " << off << " length " << len;
		}
	}
}

TEST(Crc16, CheckValues)
{
	EXPECT_EQ(crc16("123456789", 9), 0xBB3Du);
	EXPECT_EQ(crc16("\x01", 1), 0xC0C1u);
	// The two-buffer form must equal the CRC of both pieces joined, wherever the cut falls.
	EXPECT_EQ(crc16_second("1234", 4, "56789", 5), 0xBB3Du);
	EXPECT_EQ(crc16_second("1", 1, "23456789", 8), 0xBB3Du);
}

// Bit at a time, the definition of CRC-16/ARC.
unsigned reference_crc16(const std::string &data)
{
	unsigned crc = 0;
	// The unsigned loop variable keeps bytes from 0x80 up from being sign-extended into the upper
	// bits of crc.
	for (unsigned char b : data) {
		crc ^= b;
		// Bits go in lowest first, so the polynomial 0x8005 appears mirrored as 0xA001. A single
		// byte 0x01 ends at 0xC0C1, the value checked above.
		for (int bit = 0; bit < 8; bit++)
			crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
	}
	return crc;
}

TEST(Crc16, MatchesTheDefinitionAtEveryLengthAndSplit)
{
	std::string data;
	for (int i = 0; i < 40; i++)
		data += static_cast<char>(i * 37 + 11);
	for (size_t len = 1; len <= data.size(); len++) {
		const std::string text = data.substr(0, len);
		ASSERT_EQ(crc16(text.data(), static_cast<int>(len)), reference_crc16(text)) << len;
		// Splits run from 1 to len - 1 so that neither piece is empty; an empty piece makes
		// crc16_second return 0 instead of the CRC of the other one.
		for (size_t split = 1; split < len; split++)
			ASSERT_EQ(crc16_second(text.data(), static_cast<int>(split),
					       text.data() + split, static_cast<int>(len - split)),
				  reference_crc16(text))
				<< len << " split " << split;
	}
}

TEST(Crc16, NullOrEmptyGiveZero)
{
	EXPECT_EQ(crc16(nullptr, 4), 0u);
	EXPECT_EQ(crc16("1234", 0), 0u);
	EXPECT_EQ(crc16("1234", -1), 0u);
	// One unusable piece voids the whole result: the valid piece is not summed on its own.
	EXPECT_EQ(crc16_second(nullptr, 1, "2", 1), 0u);
	EXPECT_EQ(crc16_second("1", 1, nullptr, 1), 0u);
	EXPECT_EQ(crc16_second("1", 0, "2", 1), 0u);
	EXPECT_EQ(crc16_second("1", 1, "2", -1), 0u);
}

// On failure mac also records how far parsing got, since bytes parsed before the bad one stay
// written.
struct MacCase {
	const char *text;
	int result;
	std::vector<unsigned char> mac; // the six bytes afterwards (0x5A: untouched)
};

class MacToHex : public ::testing::TestWithParam<MacCase> {};

TEST_P(MacToHex, ParsesText)
{
	std::vector<unsigned char> mac(6, 0x5A);
	EXPECT_EQ(mac_to_hex(GetParam().text, mac.data()), GetParam().result);
	EXPECT_EQ(mac, GetParam().mac);
}

// Dashes are optional and text after the sixth byte is ignored, but colons are refused. A pair
// with a bad digit leaves its byte untouched: "2g" keeps 0x5A, unlike hex_str_to_bytes, which
// stores the good high half.
INSTANTIATE_TEST_SUITE_P(
	Cases, MacToHex,
	::testing::Values(MacCase{"00-1a-2B-3c-4D-5e", 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
			  MacCase{"001a2B3c4D5e", 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
			  MacCase{"001a2B3c4D5eFF", 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
			  MacCase{"00:1a:2b:3c:4d:5e", -1, {0x00, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}},
			  MacCase{"00-1a-2g-3c-4d-5e", -1, {0x00, 0x1A, 0x5A, 0x5A, 0x5A, 0x5A}},
			  MacCase{"00-1a", -1, {0x00, 0x1A, 0x5A, 0x5A, 0x5A, 0x5A}},
			  MacCase{"0", -1, {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}}));

TEST(Mac, FormatsAndRoundTrips)
{
	const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE};
	// Six pairs of digits, five dashes and the terminator make 18.
	char text[18];
	ASSERT_EQ(hex_to_mac(text, sizeof text, mac), 0);
	EXPECT_STREQ(text, "00-1A-2B-3C-4D-FE");
	unsigned char back[6];
	ASSERT_EQ(mac_to_hex(text, back), 0);
	EXPECT_EQ(memcmp(back, mac, 6), 0);
}

TEST(Mac, RefusesShortBufferAndNull)
{
	const unsigned char mac[6] = {};
	Guarded out(17);
	// One byte short of the 18 needed. The call must refuse before writing anything, not cut the
	// text off.
	EXPECT_EQ(hex_to_mac(out.data(), 17, mac), -1);
	EXPECT_TRUE(out.untouched_from(0));
	EXPECT_EQ(hex_to_mac(nullptr, 18, mac), -1);
	EXPECT_EQ(hex_to_mac(out.data(), 18, nullptr), -1);
	unsigned char bytes[6];
	EXPECT_EQ(mac_to_hex(nullptr, bytes), -1);
	EXPECT_EQ(mac_to_hex("001a2b3c4d5e", nullptr), -1);
}

// size is the capacity told to the function, while the real buffer has 64 bytes; text is compared
// only when result is 0.
struct ToHexCase {
	std::vector<unsigned char> bytes;
	int count;
	unsigned size;
	int result;
	std::string text;
};

class BytesToHexStr : public ::testing::TestWithParam<ToHexCase> {};

TEST_P(BytesToHexStr, WritesPairs)
{
	const ToHexCase &c = GetParam();
	Guarded out(64);
	EXPECT_EQ(bytes_to_hex_str(c.bytes.data(), c.count, out.data(), c.size), c.result);
	if (c.result == 0) {
		// The extra byte takes in the terminator, so a missing one fails the comparison.
		EXPECT_EQ(out.head(static_cast<int>(c.text.size()) + 1), c.text + '\0');
		EXPECT_TRUE(out.untouched_from(static_cast<int>(c.text.size()) + 1));
	} else {
		EXPECT_TRUE(out.untouched_from(0));
	}
}

// Three bytes need 2 * 3 + 1 = 7 characters, so 7 passes and 6 fails; zero bytes still need one
// for the terminator. With INT_MIN, 2 * count + 1 wraps to 1, which would seem to fit in 64, so
// the count itself has to be checked.
INSTANTIATE_TEST_SUITE_P(Cases, BytesToHexStr,
			 ::testing::Values(ToHexCase{{0x01, 0xAB, 0xFF}, 3, 7, 0, "01ABFF"},
					   ToHexCase{{0x01, 0xAB, 0xFF}, 3, 6, -1, ""},
					   ToHexCase{{0x01}, 0, 1, 0, ""},
					   ToHexCase{{0x01}, 0, 0, -1, ""},
					   // Counts whose 2 * count + 1 wraps in int arithmetic.
					   ToHexCase{{0x01}, -1, 64, -1, ""},
					   ToHexCase{{0x01}, INT_MIN, 64, -1, ""},
					   ToHexCase{{0x01}, INT_MIN + 1, 64, -1, ""},
					   ToHexCase{{0x01}, INT_MAX, 64, -1, ""},
					   ToHexCase{{0x01}, 0x40000000, 64, -1, ""}));

struct FromHexCase {
	const char *text;
	int count;
	int result;
	std::vector<unsigned char> out; // the first bytes afterwards (0x5A: untouched)
};

class HexStrToBytes : public ::testing::TestWithParam<FromHexCase> {};

TEST_P(HexStrToBytes, ParsesPairs)
{
	const FromHexCase &c = GetParam();
	std::vector<unsigned char> out(8, 0x5A);
	EXPECT_EQ(hex_str_to_bytes(out.data(), c.text, c.count), c.result);
	// Only the leading bytes listed in the case are compared; a 0x5A at their end shows where
	// writing stopped.
	out.resize(c.out.size());
	EXPECT_EQ(out, c.out);
}

// Too short a text is detected before anything is stored, so "01a" leaves even the first byte
// alone. A bad digit is found only on the way, after earlier bytes were written. Text longer than
// 2 * count is fine.
INSTANTIATE_TEST_SUITE_P(
	Cases, HexStrToBytes,
	::testing::Values(FromHexCase{"01abFF", 3, 0, {0x01, 0xAB, 0xFF, 0x5A}},
			  FromHexCase{"01abFF", 2, 0, {0x01, 0xAB, 0x5A}},
			  FromHexCase{"", 0, 0, {0x5A}},
			  FromHexCase{"01a", 2, -1, {0x5A, 0x5A}},        // text too short
			  FromHexCase{"01zz", 2, -1, {0x01, 0x00, 0x5A}}, // bad high digit
			  FromHexCase{"01az", 2, -1, {0x01, 0xA0, 0x5A}}, // high half stays
			  FromHexCase{"0011", -1, -1, {0x5A}},
			  FromHexCase{"0011", INT_MAX, -1, {0x5A}}, // 2 * count would wrap
			  FromHexCase{"0011", 0x40000000, -1, {0x5A}}));

TEST(HexStrToBytes, NullGivesMinusOne)
{
	unsigned char out[2];
	EXPECT_EQ(hex_str_to_bytes(nullptr, "00", 1), -1);
	EXPECT_EQ(hex_str_to_bytes(out, nullptr, 1), -1);
	EXPECT_EQ(bytes_to_hex_str(nullptr, 1, reinterpret_cast<char *>(out), 3), -1);
}

TEST(ByteOrder, SixtyFourBitValuesTravelBigEndian)
{
	const uint64_t value = 0x0102030405060708ull;
	const uint64_t wire = htonll(value);
	unsigned char bytes[8];
	memcpy(bytes, &wire, 8);
	// The most significant byte, 0x01, must come first in memory, so byte i holds i + 1.
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(bytes[i], i + 1);
	EXPECT_EQ(ntohll(wire), value);
	EXPECT_EQ(ntohll(htonll(0xFEDCBA9876543210ull)), 0xFEDCBA9876543210ull);
}

// mem_dump's output of len bytes at buf + offset, with the returned count.
struct Dump {
	std::string text;
	int result;
};

// Aligned to 16 so that offset 0 starts a dump row, and large enough for the 16385-byte dump
// below.
alignas(16) unsigned char dump_area[16400 + 32];

Dump dump(unsigned offset, unsigned len)
{
	testing::internal::CaptureStdout();
	const int result = mem_dump(dump_area + offset, len);
	fflush(stdout);
	return {testing::internal::GetCapturedStdout(), result};
}

// The expected row prefix is built from the real address, which can change from run to run.
std::string address(unsigned offset)
{
	char text[32];
	snprintf(text, sizeof text, "%08" PRIXPTR ":  ",
		 reinterpret_cast<uintptr_t>(dump_area + offset));
	return text;
}

TEST(MemDump, RowsOfSixteenWithBlanksOutsideTheRange)
{
	for (int i = 0; i < 32; i++)
		dump_area[i] = static_cast<unsigned char>(0x41 + i);
	// Values around the edges of the printable range, read by the last dump of this test.
	dump_area[0x14] = 0x1F;
	dump_area[0x15] = 0x7F;
	dump_area[0x16] = 0x80;
	dump_area[0x17] = 0x20;

	Dump full = dump(0, 16);
	const std::string row =
		address(0) +
		"41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50 \t  ABCDEFGH IJKLMNOP\n";
	EXPECT_EQ(full.text, row);
	EXPECT_EQ(full.result, static_cast<int>(row.size()));

	// Each byte takes three columns, two digits and a space, so eight absent bytes leave 24
	// blanks.
	const std::string blanks8(24, ' ');
	// Rows start at multiples of 16: a dump from offset 4 shows the address of offset 0 and blanks
	// for the four bytes before it.
	EXPECT_EQ(dump(4, 4).text, address(0) + std::string(12, ' ') + "45 46 47 48 - " + blanks8 +
					   "\t      EFGH         \n");
	EXPECT_EQ(dump(0, 17).text, row + address(16) + "51 " + std::string(21, ' ') + "- " +
					    blanks8 + "\t  Q                \n");
	// Bytes 0x20..0x7F stand for themselves, the others for a full stop.
	EXPECT_EQ(dump(0x12, 6).text, address(16) + "      53 54 1F 7F 80 20 - " + blanks8 +
					      "\t    ST.\x7F. " + std::string(9, ' ') + "\n");
}

TEST(MemDump, NothingForLengthZero)
{
	// Offset 5 checks that an unaligned start does not print a row of blanks either.
	for (unsigned offset : {0u, 5u}) {
		Dump empty = dump(offset, 0);
		EXPECT_EQ(empty.text, "");
		EXPECT_EQ(empty.result, 0);
	}
}

TEST(MemDump, LongRangesShowOnlyTheFirst4K)
{
	// One byte more than 16K, the smallest length that brings the warning.
	Dump big = dump(0, 16385);
	const std::string warning = "\r\nWarning:max segment is 16K, show only first 4K.\r\n";
	ASSERT_EQ(big.text.compare(0, warning.size(), warning), 0);
	size_t rows = 0;
	// The search starts behind the warning, so its own line breaks are not counted as rows.
	for (size_t at = warning.size(); (at = big.text.find('\n', at)) != std::string::npos; at++)
		rows++;
	// 4096 bytes at 16 a row make 256 rows, the last of them starting at offset 4080.
	EXPECT_EQ(rows, 256u);
	EXPECT_NE(big.text.find(address(4080)), std::string::npos);
	EXPECT_EQ(big.text.find(address(4096)), std::string::npos);
	EXPECT_EQ(dump(0, 16384).text.find("Warning"), std::string::npos);
}

} // namespace
