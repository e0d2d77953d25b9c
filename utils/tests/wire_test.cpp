// SPDX-License-Identifier: MIT
// The bounds-checked reader and writer of wire data.
#include "../src/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using utils::wire::Reader;
using utils::wire::Writer;

namespace {

const uint8_t five[] = {1, 2, 3, 4, 5};

TEST(WireReader, FieldsAreBigEndianAndNeverPastTheEnd)
{
	Reader in(five, sizeof(five));
	uint16_t v = 0;
	uint8_t b = 0;
	EXPECT_TRUE(in.u16(&v));
	EXPECT_EQ(v, 0x0102);
	EXPECT_TRUE(in.u16(&v));
	EXPECT_EQ(v, 0x0304);
	// One byte left: a field of two fails and leaves value and position.
	EXPECT_FALSE(in.u16(&v));
	EXPECT_EQ(v, 0x0304);
	EXPECT_TRUE(in.u8(&b));
	EXPECT_EQ(b, 5);
	EXPECT_FALSE(in.u8(&b));
	EXPECT_FALSE(in.skip(1));
	EXPECT_TRUE(in.skip(0));

	Reader past(five, sizeof(five), 7);
	EXPECT_FALSE(past.has(0));
	EXPECT_FALSE(past.skip(0));
}

TEST(WireReader, ReadsAtAnOffsetAreChecked)
{
	struct Case {
		size_t offset, count;
		bool fits;
	} const cases[] = {
		{0, 5, true},  {3, 2, true},         {5, 0, true},         {4, 2, false},
		{6, 0, false}, {1, SIZE_MAX, false}, {SIZE_MAX, 1, false},
	};
	const Reader in(five, sizeof(five));
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.offset << "+" << c.count);
		uint8_t out[5] = {};
		// A wrong check would write past out, which ASan reports.
		EXPECT_EQ(in.bytes_at(c.offset, out, c.count), c.fits);
		if (c.count == 2) {
			uint16_t v = 0;
			EXPECT_EQ(in.u16_at(c.offset, &v), c.fits);
			EXPECT_EQ(v, c.fits ? (five[c.offset] << 8 | five[c.offset + 1]) : 0);
		}
	}
}

TEST(WireWriter, AWriteThatDoesNotFitStopsTheRest)
{
	uint8_t out[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
	Writer w(out, sizeof(out));
	EXPECT_TRUE(w.u16(0x0102));
	EXPECT_TRUE(w.fill(7, 2));
	EXPECT_FALSE(w.u16(0x0304));
	EXPECT_FALSE(w.u8(9)); // would fit, but the message is already cut
	EXPECT_FALSE(w.ok());
	EXPECT_EQ(w.length(), 4u);
	const uint8_t expected[] = {1, 2, 7, 7, 0xEE};
	EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);

	Writer exact(out, sizeof(out));
	EXPECT_TRUE(exact.bytes(five, sizeof(five)));
	EXPECT_FALSE(exact.fill(0, 1));
	EXPECT_EQ(exact.length(), 5u);
}

} // namespace
