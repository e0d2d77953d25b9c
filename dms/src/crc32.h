/* SPDX-License-Identifier: MIT */
// CRC-32/BZIP2 (polynomial 0x04C11DB7, MSB first, init and final XOR
// 0xFFFFFFFF). The tables are computed at compile time; the table update
// runs several bytes per step (slicing) and finishes bytewise. Sixteen
// tables (16 KiB) where caches are large; eight on the ARM926, whose data
// cache may be no larger than that. x86-64 processors with carry-less
// multiplication use it instead, for the same values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// The table form, several bytes per step: the ARM926's, and the tail and
// short runs of the carry-less form.
inline uint32_t crc32_update_table(uint32_t crc, const unsigned char *p, size_t n)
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

#if defined(__x86_64__) && defined(__GNUC__)
#define DMS_CRC32_CLMUL 1

// x^k mod P, the factor that moves a remainder k bits further on.
constexpr uint64_t crc32_shift(unsigned k)
{
	uint32_t r = 1;
	for (unsigned i = 0; i < k; i++)
		r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
	return r;
}

#define DMS_CRC32_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

// 16 message bytes as a 128-bit polynomial, the first bit highest; copied
// to dst on the way when dst is not null.
DMS_CRC32_CLMUL_TARGET inline __m128i crc32_block(const unsigned char *src, unsigned char *dst)
{
	const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
	__m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
	if (dst)
		_mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v);
	return _mm_shuffle_epi8(v, reverse);
}

// x * x^d for k = crc32_fold_by<d>(), with x split into high and low 64 bits:
// H x^(d+64) + L x^d, congruent modulo P.
DMS_CRC32_CLMUL_TARGET inline __m128i crc32_fold(__m128i x, __m128i k)
{
	return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

template <unsigned D> DMS_CRC32_CLMUL_TARGET inline __m128i crc32_fold_by()
{
	constexpr uint64_t high = crc32_shift(D + 64), low = crc32_shift(D);
	return _mm_set_epi64x(int64_t(high), int64_t(low));
}

// Carry-less multiplication (PCLMULQDQ): the message is taken in 128-bit
// blocks, and four running remainders are folded forward 512 bits at a
// time; the last 128-bit remainder and the tail go through the table form.
// Copies src to dst on the way when dst is not null. n is at least 64.
DMS_CRC32_CLMUL_TARGET inline uint32_t crc32_update_clmul(uint32_t crc, unsigned char *dst,
							  const unsigned char *src, size_t n)
{
	auto out = [dst](size_t off) { return dst ? dst + off : nullptr; };
	const __m128i k128 = crc32_fold_by<128>(), k256 = crc32_fold_by<256>();
	const __m128i k384 = crc32_fold_by<384>(), k512 = crc32_fold_by<512>();
	// The running value enters as the first 32 message bits.
	__m128i x0 = _mm_xor_si128(crc32_block(src, out(0)), _mm_set_epi32(int(crc), 0, 0, 0));
	__m128i x1 = crc32_block(src + 16, out(16));
	__m128i x2 = crc32_block(src + 32, out(32));
	__m128i x3 = crc32_block(src + 48, out(48));
	size_t off = 64;
	for (; n - off >= 64; off += 64) {
		x0 = _mm_xor_si128(crc32_fold(x0, k512), crc32_block(src + off, out(off)));
		x1 = _mm_xor_si128(crc32_fold(x1, k512), crc32_block(src + off + 16, out(off + 16)));
		x2 = _mm_xor_si128(crc32_fold(x2, k512), crc32_block(src + off + 32, out(off + 32)));
		x3 = _mm_xor_si128(crc32_fold(x3, k512), crc32_block(src + off + 48, out(off + 48)));
	}
	__m128i x = _mm_xor_si128(_mm_xor_si128(crc32_fold(x0, k384), crc32_fold(x1, k256)),
				  _mm_xor_si128(crc32_fold(x2, k128), x3));
	for (; n - off >= 16; off += 16)
		x = _mm_xor_si128(crc32_fold(x, k128), crc32_block(src + off, out(off)));
	// The remainder's 16 bytes, first bit first, from a zero register.
	alignas(16) unsigned char rest[16];
	const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
	_mm_store_si128(reinterpret_cast<__m128i *>(rest), _mm_shuffle_epi8(x, reverse));
	crc = crc32_update_table(0, rest, 16);
	if (dst)
		std::memcpy(dst + off, src + off, n - off);
	return crc32_update_table(crc, src + off, n - off);
}

// Decided once, when the library is loaded.
inline const bool crc32_clmul_usable = [] {
	__builtin_cpu_init();
	return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}();
#endif

// Updates crc over n bytes at src and, when dst is not null, copies them to
// dst in the same pass.
inline uint32_t crc32_copy_update(uint32_t crc, unsigned char *dst, const unsigned char *src,
				  size_t n)
{
#ifdef DMS_CRC32_CLMUL
	if (n >= 64 && crc32_clmul_usable)
		return crc32_update_clmul(crc, dst, src, n);
#endif
	if (!dst)
		return crc32_update_table(crc, src, n);
	// Chunks small enough to be read back from the cache they were copied to.
	constexpr size_t kChunk = 1024;
	for (size_t off = 0; off < n; off += kChunk) {
		size_t len = n - off < kChunk ? n - off : kChunk;
		std::memcpy(dst + off, src + off, len);
		crc = crc32_update_table(crc, dst + off, len);
	}
	return crc;
}

inline uint32_t crc32_update(uint32_t crc, const unsigned char *p, size_t n)
{
	return crc32_copy_update(crc, nullptr, p, n);
}

inline uint32_t crc32(const void *data, size_t n)
{
	return ~crc32_update(0xFFFFFFFFu, static_cast<const unsigned char *>(data), n);
}

constexpr unsigned char crc32_check_input[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(~crc32_bytewise(0xFFFFFFFFu, crc32_check_input, 9) == 0xFC891918u,
	      "CRC-32/BZIP2 check value");

} // namespace dms
