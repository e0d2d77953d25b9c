// SPDX-License-Identifier: MIT
// UTF-8 and UCS-2 conversion, the UTF-8 heuristics and truncation.
#include <utils/utf8.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr uint16_t kInvalidUnit = 0xFFFF;

// Sequence length by the lead byte's upper four bits; 0: a continuation
// byte cannot start a character.
constexpr uint8_t kSequenceLength[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 3, 4};

inline bool is_continuation(unsigned char b)
{
	return (b & 0xC0) == 0x80;
}

inline bool starts_with_bom(const unsigned char *p)
{
	return p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

struct Decoded {
	uint16_t unit;
	int used; // input bytes taken
};

// One character from at most avail (>= 1) bytes at in. A NUL or the end of
// the input inside a multi-byte character makes it invalid and the bytes
// taken stop before it, so a caller's walk never steps over its terminator.
inline Decoded decode_one(const unsigned char *in, int avail)
{
	const unsigned char lead = in[0];
	const int length = kSequenceLength[lead >> 4];
	if (length == 1)
		return {lead, 1};
	// Continuation bytes are taken as they are: XOR only clears 0x80.
	if (length == 3 && avail >= 3 && in[1] != 0 && in[2] != 0)
		return {static_cast<uint16_t>((lead << 12) | ((in[1] ^ 0x80) << 6) |
					      (in[2] ^ 0x80)),
			3};
	if (length == 2 && avail >= 2 && in[1] != 0)
		return {static_cast<uint16_t>(((lead & 0x1F) << 6) | (in[1] ^ 0x80)), 2};
	if (length == 0)
		return {kInvalidUnit, 1};
	// A four-byte character, or one cut short.
	const int limit = length < avail ? length : avail;
	int have = 1;
	while (have < limit && in[have] != 0)
		have++;
	return {kInvalidUnit, have};
}

inline void store_unit(unsigned char *out, uint16_t unit)
{
	out[0] = static_cast<unsigned char>(unit);
	out[1] = static_cast<unsigned char>(unit >> 8);
}

inline int encoded_length(uint16_t unit)
{
	return unit <= 0x7F ? 1 : unit <= 0x7FF ? 2 : 3;
}

int encode_one(unsigned char *out, uint16_t unit)
{
	if (unit <= 0x7F) {
		out[0] = static_cast<unsigned char>(unit);
		return 1;
	}
	if (unit <= 0x7FF) {
		out[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
		out[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
		return 2;
	}
	out[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
	out[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
	out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
	return 3;
}

} // namespace

extern "C" {

int charsetUTF8StringLen(const char *str)
{
	if (!str)
		return 0;
	const auto *p = reinterpret_cast<const unsigned char *>(str);
	size_t len = strlen(str);
	if (len > 2 && starts_with_bom(p)) {
		p += 3;
		len -= 3;
	}
	int count = 0;
	// len bytes remain before the NUL, so a character of at most len bytes
	// holds no NUL.
	while (len > 0) {
		const size_t length = kSequenceLength[*p >> 4];
		if (length == 0 || length > len)
			break;
		p += length;
		len -= length;
		count++;
	}
	return count;
}

int charsetUTF8ToUCS2(void *out, const char *in)
{
	const Decoded d = decode_one(reinterpret_cast<const unsigned char *>(in), 4);
	store_unit(static_cast<unsigned char *>(out), d.unit);
	return d.used;
}

int charsetUCS2ToUTF8(char *out, unsigned short code)
{
	return encode_one(reinterpret_cast<unsigned char *>(out), code);
}

int charsetUTF8ToUCS2String(void *out, int out_size, const char *in, int in_len)
{
	if (!out || !in)
		return 0;
	auto *dst = static_cast<unsigned char *>(out);
	const auto *src = reinterpret_cast<const unsigned char *>(in);
	if (in_len > 2 && starts_with_bom(src)) {
		src += 3;
		in_len -= 3;
	}
	const int cap = out_size - out_size % 2;
	if (cap <= 1)
		return 0;
	int pos = 0;
	int used = 0;
	while (used < in_len && pos < cap - 2) {
		const unsigned char lead = src[used];
		if (lead < 0x80) {
			if (lead == 0)
				break;
			dst[pos] = lead;
			dst[pos + 1] = 0;
			pos += 2;
			used++;
			continue;
		}
		const Decoded d = decode_one(src + used, in_len - used);
		// An incomplete or undecodable last character is dropped; U+FFFF
		// itself (EF BF BF) is a character and stays.
		if (used + d.used >= in_len && d.unit == kInvalidUnit &&
		    !(d.used == 3 && src[used] == 0xEF && src[used + 1] == 0xBF &&
		      src[used + 2] == 0xBF))
			break;
		store_unit(dst + pos, d.unit);
		pos += 2;
		used += d.used;
	}
	store_unit(dst + pos, 0);
	return pos + 2;
}

int charsetUCS2ToUTF8String(char *out, int out_size, const void *in, int in_len)
{
	if (!out || !in || out_size <= 0)
		return 0;
	auto *dst = reinterpret_cast<unsigned char *>(out);
	const auto *src = static_cast<const unsigned char *>(in);
	int pos = 0;
	// Whole units only: an odd last byte is not half of a unit to read.
	for (int used = 0; used + 2 <= in_len && pos < out_size - 1; used += 2) {
		const uint16_t unit = static_cast<uint16_t>(src[used] | (src[used + 1] << 8));
		if (unit == 0 || pos + encoded_length(unit) >= out_size)
			break;
		pos += encode_one(dst + pos, unit);
	}
	dst[pos] = 0;
	return pos + 1;
}

int isUTF8Byte(const char *p, int rest)
{
	if (!p || rest <= 0)
		return 0;
	const auto *b = reinterpret_cast<const unsigned char *>(p);
	if (b[0] <= 0x7E)
		return 1;
	if (b[0] >= 0xE0 && b[0] <= 0xEF) {
		if (rest < 2 || !is_continuation(b[1]) || !is_continuation(b[2]))
			return 0;
		const unsigned value =
			((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
		return value >= 0x800 ? 3 : 0;
	}
	if (b[0] >= 0xC0 && b[0] <= 0xDF) {
		if (!is_continuation(b[1]))
			return 0;
		const unsigned value = ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu);
		return value >= 0x80 ? 2 : 0;
	}
	return 0;
}

int isUTF8Bytes(const char *p, int len)
{
	if (!p || len < 2)
		return 0;
	if (len > 3 && starts_with_bom(reinterpret_cast<const unsigned char *>(p)))
		return 1;
	int sum = 0;
	for (int offset = 0; offset < len;) {
		const int r = isUTF8Byte(p + offset, len - offset - 1);
		sum += r;
		offset += r > 0 ? r : 1;
	}
	return sum > len / 4 ? 1 : 0;
}

unsigned int utf8_truncate(char *str, unsigned int max)
{
	if (!str)
		return 0;
	const size_t len = strlen(str);
	if (len <= max)
		return static_cast<unsigned int>(len);
	// Back from the first byte cut off to the lead byte of its character,
	// looking at six bytes at most.
	for (unsigned int i = max, seen = 0; seen < 6; i--, seen++) {
		const auto b = static_cast<unsigned char>(str[i]);
		if (!is_continuation(b)) {
			if (b == 0xFE || b == 0xFF)
				break;
			str[i] = 0;
			return i;
		}
		if (i == 0)
			break;
	}
	str[max] = 0;
	return max;
}

} // extern "C"
