// SPDX-License-Identifier: MIT
// Byte helpers: hex dump, Internet checksum, CRC-16, MAC and hex text,
// 64-bit byte order.
#include <utils/bytes.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <endian.h>

namespace {

constexpr unsigned kDumpLimit = 16384;
constexpr unsigned kDumpShown = 4096;
constexpr char kUpperHex[] = "0123456789ABCDEF";

// CRC-16/ARC tables for four bytes at a time: kCrc16[0] is the usual
// byte table (reflected 0xA001), kCrc16[k][i] the CRC of byte i followed by
// k zero bytes.
using Crc16Tables = std::array<std::array<uint16_t, 256>, 4>;

constexpr Crc16Tables make_crc16_tables()
{
	Crc16Tables t{};
	for (unsigned i = 0; i < 256; i++) {
		unsigned crc = i;
		for (int bit = 0; bit < 8; bit++)
			crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
		t[0][i] = static_cast<uint16_t>(crc);
	}
	for (unsigned k = 1; k < 4; k++)
		for (unsigned i = 0; i < 256; i++)
			t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^
							t[0][t[k - 1][i] & 0xFF]);
	return t;
}

constexpr Crc16Tables kCrc16 = make_crc16_tables();
static_assert(kCrc16[0][1] == 0xC0C1, "CRC-16/ARC table");

unsigned crc16_update(unsigned crc, const void *data, int len)
{
	const auto *p = static_cast<const unsigned char *>(data);
	for (; len >= 4; len -= 4, p += 4) {
		const unsigned x = crc ^ (p[0] | p[1] << 8);
		crc = kCrc16[3][x & 0xFF] ^ kCrc16[2][x >> 8] ^ kCrc16[1][p[2]] ^ kCrc16[0][p[3]];
	}
	for (; len > 0; len--, p++)
		crc = kCrc16[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
	return crc;
}

// The sum of the len bytes at the even address p as host-order 16-bit
// words (a last odd byte is the low byte of a word), carries kept. Words
// are read aligned, four bytes at a time: on the board an unaligned or a
// memcpy'd read is a call or several loads.
uint64_t sum_words(const unsigned char *p, unsigned len)
{
	uint64_t sum = 0;
	if ((reinterpret_cast<uintptr_t>(p) & 2) && len >= 2) {
		uint16_t half;
		memcpy(&half, __builtin_assume_aligned(p, 2), sizeof(half));
		sum = half;
		p += 2, len -= 2;
	}
	uint32_t w[4];
	for (; len >= 16; p += 16, len -= 16) {
		memcpy(w, __builtin_assume_aligned(p, 4), sizeof(w));
		sum += uint64_t{w[0]} + w[1] + uint64_t{w[2]} + w[3];
	}
	for (; len >= 4; p += 4, len -= 4) {
		memcpy(w, __builtin_assume_aligned(p, 4), sizeof(w[0]));
		sum += w[0];
	}
	if (len >= 2) {
		uint16_t half;
		memcpy(&half, __builtin_assume_aligned(p, 2), sizeof(half));
		sum += half;
		p += 2, len -= 2;
	}
	if (len)
		sum += *p;
	return sum;
}

// A sum of 32-bit host-order words folded to 16 bits with its carries.
uint32_t fold_sum(uint64_t sum)
{
	sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
	sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
	uint32_t folded = static_cast<uint32_t>(sum);
	folded = (folded & 0xFFFF) + (folded >> 16);
	folded = (folded & 0xFFFF) + (folded >> 16);
	return folded;
}

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// One row of mem_dump: the 16 bytes from row_start, of which those in
// [first, end) belong to the range.
int dump_row(uintptr_t row_start, uintptr_t first, uintptr_t end)
{
	char cells[16 * 3 + 3];
	char text[18];
	char *cell = cells;
	char *glyph = text;
	for (unsigned i = 0; i < 16; i++) {
		const uintptr_t at = row_start + i;
		if (at >= first && at < end) {
			const unsigned char b = *reinterpret_cast<const unsigned char *>(at);
			*cell++ = kUpperHex[b >> 4];
			*cell++ = kUpperHex[b & 0xF];
			*cell++ = ' ';
			*glyph++ = (b >= 0x20 && b <= 0x7F) ? static_cast<char>(b) : '.';
		} else {
			memcpy(cell, "   ", 3);
			cell += 3;
			*glyph++ = ' ';
		}
		if (i == 7) {
			memcpy(cell, "- ", 2);
			cell += 2;
			*glyph++ = ' ';
		}
	}
	*cell = 0;
	*glyph = 0;
	// Eight digits on the board, where addresses are 32 bits.
	return printf("%08" PRIXPTR ":  %s\t  %s\n", row_start, cells, text);
}

} // namespace

extern "C" {

int mem_dump(const void *addr, unsigned int len)
{
	if (len == 0)
		return 0;
	int last = 0;
	if (len > kDumpLimit) {
		last = printf("\r\nWarning:max segment is 16K, show only first 4K.\r\n");
		len = kDumpShown;
	}
	const auto first = reinterpret_cast<uintptr_t>(addr);
	const uintptr_t end = first + len;
	for (uintptr_t row = first & ~static_cast<uintptr_t>(15); row < end; row += 16)
		last = dump_row(row, first, end);
	return last;
}

unsigned short checksum(const void *buf, unsigned int len)
{
	const auto *p = static_cast<const unsigned char *>(buf);
	// The one's-complement sum does not depend on the order of its bytes
	// within a word: an odd start takes the first byte as a high byte (the
	// board is little-endian), sums
	// the rest from the even address after it and swaps the result's bytes.
	const bool odd = reinterpret_cast<uintptr_t>(p) & 1;
	uint32_t swap_in = 0;
	if (odd && len) {
		swap_in = uint32_t{*p++} << 8;
		len--;
	}
	uint32_t sum = fold_sum(sum_words(p, len) + swap_in);
	if (odd)
		sum = (sum >> 8 | sum << 8) & 0xFFFF;
	return static_cast<unsigned short>(~sum);
}

unsigned int crc16(const void *data, int len)
{
	if (!data || len <= 0)
		return 0;
	return crc16_update(0, data, len);
}

unsigned int crc16_second(const void *data1, int len1, const void *data2, int len2)
{
	if (!data1 || !data2 || len1 <= 0 || len2 <= 0)
		return 0;
	return crc16_update(crc16_update(0, data1, len1), data2, len2);
}

int mac_to_hex(const char *text, unsigned char *mac)
{
	if (!text || !mac)
		return -1;
	for (int i = 0; i < 6; i++) {
		if (*text == '-')
			text++;
		const int high = hex_digit(text[0]);
		if (high < 0)
			return -1;
		const int low = hex_digit(text[1]);
		if (low < 0)
			return -1;
		mac[i] = static_cast<unsigned char>(high << 4 | low);
		text += 2;
	}
	return 0;
}

int hex_to_mac(char *out, int size, const unsigned char *mac)
{
	if (!out || !mac || size < 18)
		return -1;
	snprintf(out, static_cast<size_t>(size), "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1],
		 mac[2], mac[3], mac[4], mac[5]);
	return 0;
}

int bytes_to_hex_str(const unsigned char *bytes, int count, char *out, unsigned int size)
{
	// size >= 2 * count + 1, compared without a product that could wrap.
	if (!bytes || !out || count < 0 || size == 0 ||
	    (size - 1) / 2 < static_cast<unsigned>(count))
		return -1;
	for (int i = 0; i < count; i++) {
		*out++ = kUpperHex[bytes[i] >> 4];
		*out++ = kUpperHex[bytes[i] & 0xF];
	}
	*out = 0;
	return 0;
}

int hex_str_to_bytes(unsigned char *out, const char *hex, int count)
{
	if (!out || !hex || count < 0 || strlen(hex) / 2 < static_cast<size_t>(count))
		return -1;
	memset(out, 0, static_cast<size_t>(count));
	for (int i = 0; i < count; i++, hex += 2) {
		const int high = hex_digit(hex[0]);
		if (high < 0)
			return -1;
		out[i] = static_cast<unsigned char>(high << 4);
		const int low = hex_digit(hex[1]);
		if (low < 0)
			return -1;
		out[i] = static_cast<unsigned char>(out[i] | low);
	}
	return 0;
}

uint64_t htonll(uint64_t value)
{
	return htobe64(value);
}

uint64_t ntohll(uint64_t value)
{
	return be64toh(value);
}

} // extern "C"
