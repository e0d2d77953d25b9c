// SPDX-License-Identifier: MIT
// GB2312 conversion through UCS-2 and the GB2312 heuristics.
#include <utils/gb2312.h>
#include <utils/utf8.h>

#include "gb2312_index.h"

namespace {

constexpr int kMaxOutSize = 32767; // output positions are 16-bit
constexpr unsigned kFirstLead = 0xA1;
constexpr unsigned kLastLead = 0xF7;
constexpr unsigned kFirstTrail = 0xA1;
constexpr uint16_t kInvalidUnit = 0xFFFF;
constexpr uint16_t kInvalidCode = 0xFFFF; // written as the bytes FF FF
// The UTF-8 conversions pass through a work buffer of this many bytes.
constexpr int kWorkSize = 256;

inline bool in_range(unsigned b, unsigned lo, unsigned hi)
{
	return b >= lo && b <= hi;
}

// Both UCS-2 converters return their byte count as int16_t, so without this limit a large buffer
// could turn the result negative.
inline int clamp_out_size(int size)
{
	return size > kMaxOutSize ? kMaxOutSize : size;
}

// Index in gUCS2Table of the pair lead/trail, or -1 without a character.
int table_index(unsigned lead, unsigned trail)
{
	if (!in_range(lead, kFirstLead, kLastLead) || trail < kFirstTrail)
		return -1;
	// A row holds the first and the last gUCS2Table index for its lead byte; a negative first
	// index marks a lead without characters.
	const int16_t *row = gSectionTable[lead - kFirstLead];
	if (row[0] < 0)
		return -1;
	const int index = row[0] + static_cast<int>(trail - kFirstTrail);
	// This comparison is also the upper bound for trail, which the check above leaves open.
	return index <= row[1] ? index : -1;
}

// Counts set bits in parallel: sums per pair, then per nibble, then per byte, and the
// multiplication adds the four bytes into the top one. For 0xB the pairs give 1 and 2, the nibble
// 3.
inline unsigned bits_set(uint32_t x)
{
	x = x - ((x >> 1) & 0x55555555u);
	x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
	x = (x + (x >> 4)) & 0x0F0F0F0Fu;
	return (x * 0x01010101u) >> 24;
}

// Code (lead << 8 | trail) of a unit >= 0x80, or kInvalidCode.
uint16_t code_of(uint16_t unit)
{
	using namespace gb2312_index;
	// Unit 0x4E2D takes the slot of page 0x4E, block 1 within it, and bit 13.
	const unsigned block = page_slot[unit >> 8] * 8u + ((unit >> 5) & 7u);
	const uint32_t bits = present[block];
	const uint32_t bit = 1u << (unit & 31);
	if (!(bits & bit))
		return kInvalidCode;
	return code_by_unicode[rank[block] + bits_set(bits & (bit - 1))];
}

} // namespace

extern "C" {

// rest counts the bytes after p[0], so it must be at least 1 before p[1] may be read.
int isGB2312Byte(const char *p, int rest)
{
	if (!p || rest <= 0)
		return 0;
	const auto lead = static_cast<unsigned char>(p[0]);
	const auto trail = static_cast<unsigned char>(p[1]);
	if (!in_range(lead, 0xA1, 0xA9) && !in_range(lead, 0xB0, 0xF7))
		return 0;
	return in_range(trail, 0xA1, 0xFE) ? 2 : 0;
}

int isGB2312Bytes(const char *str, int len)
{
	if (!str || len < 2)
		return 0;
	const auto *b = reinterpret_cast<const unsigned char *>(str);
	if (len > 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
		return 0;
	bool seen = false;
	for (int pos = 0; pos < len;) {
		if (b[pos] <= 0x7E) {
			pos++;
			continue;
		}
		// Tested before the GB2312 pair because the two overlap: E4 B8 AD starts with E4 B8, which
		// would also pass as a pair.
		if (len - pos > 2 && isUTF8Byte(str + pos, len - pos - 1) == 3)
			return 0;
		if (isGB2312Byte(str + pos, len - pos - 1) == 2) {
			pos += 2;
			seen = true;
		} else {
			// A byte that fits neither form is stepped over and does not by itself reject the
			// text.
			pos++;
		}
	}
	return seen ? 1 : 0;
}

int16_t charsetGB2312ToUCS2String(void *out, int out_size, const char *in, int in_len)
{
	if (!out || !in || in_len <= 0 || out_size < 2)
		return 0;
	auto *dst = static_cast<unsigned char *>(out);
	const auto *src = reinterpret_cast<const unsigned char *>(in);
	// Even, so that the terminator too lies inside the buffer.
	const int cap = clamp_out_size(out_size) & ~1;
	int pos = 0;
	int used = 0;
	// Leaves two bytes for the terminator: with cap 10 the loop ends at pos 8, after four units.
	while (used < in_len && pos < cap - 2) {
		uint16_t unit = src[used];
		if (unit < 0x80) {
			used++;
		} else if (used + 1 == in_len) {
			break; // half a character at the end
		} else {
			const int index = table_index(src[used], src[used + 1]);
			if (index >= 0) {
				unit = gUCS2Table[index];
				used += 2;
			} else {
				unit = kInvalidUnit; // the trail byte starts over as a lead
				used++;
			}
		}
		dst[pos++] = static_cast<unsigned char>(unit);
		dst[pos++] = static_cast<unsigned char>(unit >> 8);
	}
	dst[pos] = 0;
	dst[pos + 1] = 0;
	return static_cast<int16_t>(pos + 2);
}

// The input carries no length and must end with a zero unit. The result counts the NUL.
int16_t charsetUCS2ToGB2312String(char *out, int out_size, const void *in)
{
	if (!out || !in || out_size < 2)
		return 0;
	auto *dst = reinterpret_cast<unsigned char *>(out);
	const auto *src = static_cast<const unsigned char *>(in);
	const int room = clamp_out_size(out_size) - 1; // bytes before the NUL
	int pos = 0;
	for (;; src += 2) {
		const uint16_t unit = static_cast<uint16_t>(src[0] | (src[1] << 8));
		if (unit == 0)
			break;
		if (unit < 0x80) {
			if (pos + 1 > room)
				break;
			dst[pos++] = static_cast<unsigned char>(unit);
		} else {
			// A two-byte code is never split: with one byte of room left the output ends here.
			if (pos + 2 > room)
				break;
			const uint16_t code = code_of(unit);
			dst[pos++] = static_cast<unsigned char>(code >> 8);
			dst[pos++] = static_cast<unsigned char>(code);
		}
	}
	dst[pos] = 0;
	return static_cast<int16_t>(pos + 1);
}

int16_t charsetUTF8ToGB2312String(char *out, int out_size, const char *in, int in_len)
{
	if (!out || !in || out_size < 2)
		return 0;
	unsigned char work[kWorkSize];
	if (charsetUTF8ToUCS2String(work, sizeof work, in, in_len) <= 0)
		return 0;
	// The end of work is found by its zero unit, as no length is passed.
	return charsetUCS2ToGB2312String(out, out_size, work);
}

int charsetGB2312ToUTF8String(char *out, int out_size, const char *in, int in_len)
{
	unsigned char work[kWorkSize];
	// Despite its name, units is a byte count that includes the terminator: "ab" gives 6. Work
	// holds at most 127 units before it, and longer input is cut without an error.
	const int16_t units = charsetGB2312ToUCS2String(work, sizeof work, in, in_len);
	if (units <= 0)
		return 0;
	return charsetUCS2ToUTF8String(out, out_size, work, units);
}

} // extern "C"
