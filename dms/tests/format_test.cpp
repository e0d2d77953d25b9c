// SPDX-License-Identifier: MIT
#include "crc32.h"

#include <dms/dms.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A message buffer of the largest size, with a valid message in it.
struct Message {
	// Allocated at full size, so a payload of up to DMS_MAX_PAYLOAD bytes fits without resizing.
	std::vector<unsigned char> buf = std::vector<unsigned char>(DMS_MAX_MSG_LEN, 0);
	uint32_t len = 0;

	// The order matters: the CRC routine takes the payload length from the header and covers
	// header and payload, so it must run last. EXPECT rather than ASSERT, because a fatal
	// assertion returns from the function and gtest does not allow that in a constructor.
	Message(uint32_t mid, const std::string &payload, uint32_t src = 7, uint32_t dst = 9)
	{
		dms_msg_build_header(buf.data(), src, dst, int(mid), int(payload.size()));
		std::memcpy(buf.data() + DMS_HDR_LEN, payload.data(), payload.size());
		EXPECT_EQ(dms_msg_set_crc(buf.data()), 0);
		len = DMS_MSG_LEN(uint32_t(payload.size()));
	}
	int check(uint32_t recv_len) { return dms_msg_sanity_check(buf.data(), recv_len); }
};

TEST(Crc32, CheckValue)
{
	// The other CRC tests compare one form with another, so an error common to all forms, such as
	// a wrong polynomial or bit order, would show only against this fixed value.
	EXPECT_EQ(dms::crc32("123456789", 9), 0xFC891918u);
}

// The sixteen-byte and the byte-reversed table forms (every machine tests
// both), the copying form and (where the host has it) the carry-less form
// against one lookup per byte, on random lengths up to a
// whole message, random source and destination alignments and random
// running values.
TEST(Crc32, EveryFormAgreesWithBytewise)
{
	// A fixed seed makes a failing length and alignment come back on the next run.
	std::mt19937 rng(1);
	// The source needs the largest length plus an offset of up to 15. The copy also needs one
	// guard byte behind the data.
	std::vector<unsigned char> data(DMS_MAX_MSG_LEN + 16), copy(DMS_MAX_MSG_LEN + 32);
	for (auto &b : data)
		b = static_cast<unsigned char>(rng());
	for (int i = 0; i < 600; i++) {
		// The first 150 rounds take each length from 0 to 149, which covers empty input and short
		// tails. Later rounds draw from the whole range, the maximum included.
		size_t n = i < 150 ? size_t(i) : rng() % (DMS_MAX_MSG_LEN + 1);
		size_t src_off = rng() % 16, dst_off = rng() % 16;
		const unsigned char *src = data.data() + src_off;
		uint32_t init = uint32_t(rng());
		uint32_t want = dms::crc32_bytewise(init, src, n);
		EXPECT_EQ(dms::crc32_update_slices(init, src, n), want) << n;
		EXPECT_EQ(dms::crc32_update_reversed(init, src, n), want) << n;
		EXPECT_EQ(dms::crc32_update_table(init, src, n), want) << n;
		EXPECT_EQ(dms::crc32_update(init, src, n), want) << n;
		// Refilled each round, so neither the data nor the guard byte can match because of what an
		// earlier round left.
		std::fill(copy.begin(), copy.end(), 0xEE);
		EXPECT_EQ(dms::crc32_copy_update(init, copy.data() + dst_off, src, n), want) << n;
		EXPECT_EQ(std::memcmp(copy.data() + dst_off, src, n), 0) << n;
		EXPECT_EQ(copy[dst_off + n], 0xEE) << "wrote past the end at " << n;
#ifdef DMS_CRC32_CLMUL
		if (dms::crc32_clmul_usable && n >= 16) {
			EXPECT_EQ(dms::crc32_update_clmul(init, nullptr, src, n), want) << n;
		}
#endif
	}
}

TEST(Crc32, FourZeroBytesInOneStep)
{
	const unsigned char zeros[4] = {};
	std::mt19937 rng(2);
	// Zero, the lowest bit, the highest bit and all ones are the edges of the word; two random
	// values go between them.
	for (uint32_t crc : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, uint32_t(rng()), uint32_t(rng())})
		EXPECT_EQ(dms::crc32_zero4(crc), dms::crc32_bytewise(crc, zeros, 4)) << crc;
}

TEST(MessageFormat, EmptyPayloadCrcCoversHeaderAndZeroCrc)
{
	Message m(40, "");
	// An empty payload leaves the 20 bytes of dms_msg_build_header and the four of the CRC.
	EXPECT_EQ(m.len, 24u);
	std::vector<unsigned char> copy(m.buf.begin(), m.buf.begin() + 24);
	// A CRC cannot cover its own value, so its four bytes count as zero in the calculation.
	std::memset(copy.data() + 20, 0, 4);
	uint32_t crc;
	std::memcpy(&crc, m.buf.data() + 20, 4);
	EXPECT_EQ(crc, dms::crc32(copy.data(), 24));
	EXPECT_EQ(m.check(24), 0);
}

TEST(MessageFormat, BuildHeaderWritesFieldsAndLeavesTheRest)
{
	std::vector<unsigned char> b(32, 0xAA);
	ASSERT_EQ(dms_msg_build_header(b.data(), 0x01020304, 0x05060708, 0x1234, 3), 0);
	// Fields are little-endian: source 0x01020304 becomes 4, 3, 2, 1 and identifier 0x1234 becomes
	// 0x34, 0x12. The two 0xAA are the reserved bytes 6 and 7, which the builder skips, so they
	// keep whatever the caller's buffer held.
	const unsigned char want[20] = {0x21, 0x09, 0x18, 0x20, 1, 0, 0xAA, 0xAA, 4, 3,
					2,    1,    8,    7,    6, 5, 0x34, 0x12, 3, 0};
	EXPECT_EQ(std::memcmp(b.data(), want, 20), 0);
	EXPECT_EQ(b[20], 0xAA);
	EXPECT_EQ(dms_msg_build_header(nullptr, 1, 2, 3, 4), -2);
}

TEST(MessageFormat, SetCrcRefusesNullAndOverlongHeader)
{
	CaptureStdout();
	EXPECT_EQ(dms_msg_set_crc(nullptr), -2);
	EXPECT_NE(GetCapturedStdout().find("message unprepared for calculate crc\n"),
		  std::string::npos);
	// A header claiming 8193 bytes would make the CRC run past the buffer.
	std::vector<unsigned char> b(DMS_MAX_MSG_LEN, 0);
	dms_msg_build_header(b.data(), 1, 2, 40, DMS_MAX_PAYLOAD + 1);
	CaptureStdout();
	EXPECT_EQ(dms_msg_set_crc(b.data()), -2);
	// The text is dropped, but the capture must still be ended: gtest permits one stdout capture
	// at a time.
	GetCapturedStdout();
	// The limit is inclusive: the largest payload passes and makes a message of exactly
	// DMS_MAX_MSG_LEN bytes.
	dms_msg_build_header(b.data(), 1, 2, 40, DMS_MAX_PAYLOAD);
	EXPECT_EQ(dms_msg_set_crc(b.data()), 0);
	EXPECT_EQ(dms_msg_sanity_check(b.data(), DMS_MAX_MSG_LEN), 0);
}

// One way to break a valid message, with the result expected from the check. The spoilers capture
// nothing, so they convert to plain function pointers.
struct BadCase {
	const char *name;
	void (*spoil)(Message &m);
	int recv_extra; // added to the true length
	int code;
	const char *text;
};

const BadCase bad_cases[] = {
	{"magic",
	 [](Message &m) {
		 // Both magic and version are spoilt. They share code -8, so only the text proves that the
		 // magic is tested first.
		 m.buf[0] ^= 1;
		 m.buf[4] = 2;
	 },
	 0, -8, "receive message with wrong magic number\n"},
	{"version", [](Message &m) { m.buf[4] = 2; }, 0, -8,
	 "receive message with wrong dms version\n"},
	{"length", [](Message &) {}, 1, -7, "receive message with wrong length\n"},
	{"crc", [](Message &m) { m.buf[DMS_HDR_LEN] ^= 0x80; }, 0, -9,
	 "receive message with wrong CRC\n"},
};

// The parameterized tests register as Cases/SanityCheck, so the plain TEST cases named SanityCheck
// form a separate suite and do not use this fixture.
class SanityCheck : public testing::TestWithParam<BadCase> {};

TEST_P(SanityCheck, RefusesWithCodeAndTextAndLeavesBufferAlone)
{
	Message m(40, "hello");
	GetParam().spoil(m);
	// Taken after the spoiling, so a difference at the end can only come from the check itself.
	auto before = m.buf;
	CaptureStdout();
	EXPECT_EQ(m.check(m.len + GetParam().recv_extra), GetParam().code);
	std::string out = GetCapturedStdout();
	EXPECT_NE(out.find(GetParam().text), std::string::npos) << out;
	// rfind from position 0 matches only at the start, which makes it a prefix test.
	EXPECT_EQ(out.rfind("[dms_msg_sanity_check()]:[", 0), 0u) << out;
	EXPECT_EQ(m.buf, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SanityCheck, testing::ValuesIn(bad_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(SanityCheck, LengthMismatchPrintsBothLengths)
{
	Message m(40, "hello");
	CaptureStdout();
	// "hello" makes 24 + 5 = 29 bytes, so a received length of 30 is one too many.
	EXPECT_EQ(m.check(30), -7);
	EXPECT_NE(GetCapturedStdout().find(
			  "hdr->msg_len[5]; DMS_MSG_LEN(hdr->msg_len)[29];recv_msg_len[30]\n"),
		  std::string::npos);
}

TEST(SanityCheck, AnyChangedByteOfTheMessageFailsTheCrc)
{
	Message m(40, "payload", 0x11223344, 0x55667788);
	// Bytes 0 to 5 hold magic and version, which fail earlier with -8. From byte 6 on the CRC
	// decides, reserved bytes included.
	for (uint32_t i = 6; i < m.len; i++) {
		if (i == 18 || i == 19)
			continue; // msg_len: a length failure, not a CRC one
		Message spoilt = m;
		spoilt.buf[i] ^= 0x01;
		CaptureStdout();
		EXPECT_EQ(spoilt.check(m.len), -9) << "byte " << i;
		GetCapturedStdout();
	}
}

TEST(SanityCheck, ReservedBytesAreNotChecked)
{
	Message m(40, "x");
	m.buf[6] = 0x5A;
	m.buf[7] = 0xA5;
	// The CRC covers the reserved bytes, so without this new one the check would return -9.
	ASSERT_EQ(dms_msg_set_crc(m.buf.data()), 0);
	EXPECT_EQ(m.check(m.len), 0);
	EXPECT_EQ(dms_msg_sanity_check(nullptr, 24), -2);
}

} // namespace
