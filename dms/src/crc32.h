/* SPDX-License-Identifier: MIT */
// CRC-32/BZIP2 (polynomial 0x04C11DB7, MSB first, init and final XOR
// 0xFFFFFFFF). The tables are computed at compile time; the update runs
// several bytes per step (slicing) and finishes bytewise. Sixteen tables
// (16 KiB) where caches are large; eight on the ARM926, whose data cache
// may be no larger than that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dms {

#if defined(__arm__)
constexpr size_t kCrc32Slices = 8;
#else
constexpr size_t kCrc32Slices = 16;
#endif
using Crc32Tables = std::array<std::array<uint32_t, 256>, kCrc32Slices>;

constexpr Crc32Tables make_crc32_tables()
{
	Crc32Tables t{};
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i << 24;
		for (int bit = 0; bit < 8; bit++)
			c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
		t[0][i] = c;
	}
	for (size_t k = 1; k < t.size(); k++)
		for (uint32_t i = 0; i < 256; i++)
			t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
	return t;
}

inline constexpr Crc32Tables crc32_tables = make_crc32_tables();

// One table lookup per byte: the reference form.
constexpr uint32_t crc32_bytewise(uint32_t crc, const unsigned char *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		crc = crc32_tables[0][(crc >> 24) ^ p[i]] ^ (crc << 8);
	return crc;
}

inline uint32_t crc32_update(uint32_t crc, const unsigned char *p, size_t n)
{
	const auto &t = crc32_tables;
	for (; n >= kCrc32Slices; p += kCrc32Slices, n -= kCrc32Slices) {
		uint32_t a = crc ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
				    uint32_t(p[2]) << 8 | p[3]);
		constexpr size_t k = kCrc32Slices - 1;
		crc = t[k][a >> 24] ^ t[k - 1][(a >> 16) & 0xff] ^ t[k - 2][(a >> 8) & 0xff] ^
		      t[k - 3][a & 0xff] ^ t[k - 4][p[4]] ^ t[k - 5][p[5]] ^ t[k - 6][p[6]] ^
		      t[k - 7][p[7]];
		if constexpr (kCrc32Slices == 16)
			crc ^= t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^
			       t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
	}
	return crc32_bytewise(crc, p, n);
}

inline uint32_t crc32(const void *data, size_t n)
{
	return ~crc32_update(0xFFFFFFFFu, static_cast<const unsigned char *>(data), n);
}

constexpr unsigned char crc32_check_input[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(~crc32_bytewise(0xFFFFFFFFu, crc32_check_input, 9) == 0xFC891918u,
	      "CRC-32/BZIP2 check value");

} // namespace dms
