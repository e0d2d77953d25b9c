/* SPDX-License-Identifier: MIT */
// CRC-32/BZIP2 (polynomial 0x04C11DB7, MSB first, init and final XOR
// 0xFFFFFFFF). The tables are computed at compile time. Where caches are
// large, the table update runs sixteen bytes per step (slicing) and x86-64
// processors with carry-less multiplication use that instead, for the same
// values. The ARM926 has neither unaligned word loads nor a byte-reverse
// instruction, and its data cache may be no larger than 16 KiB: there the
// register is kept byte-reversed, so that an aligned little-endian word of
// the message lines up with it, and four pre-reversed tables (4 KiB) take
// one word per step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace dms {

constexpr size_t kCrc32Slices = 16;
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

// The table form, sixteen bytes per step: hosts without carry-less
// multiplication, and the tail and short runs of the carry-less form.
inline uint32_t crc32_update_slices(uint32_t crc, const unsigned char *p, size_t n)
{
	const auto &t = crc32_tables;
	for (; n >= 16; p += 16, n -= 16) {
		uint32_t a = crc ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
				    uint32_t(p[2]) << 8 | p[3]);
		crc = t[15][a >> 24] ^ t[14][(a >> 16) & 0xff] ^ t[13][(a >> 8) & 0xff] ^
		      t[12][a & 0xff] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^
		      t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^
		      t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
	}
	return crc32_bytewise(crc, p, n);
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// s[k][i] is t[k][i] byte-reversed. In the reversed domain the register's
// low byte is the one the next message byte meets.
using Crc32ReversedTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr Crc32ReversedTables make_crc32_reversed_tables()
{
	Crc32ReversedTables s{};
	for (size_t k = 0; k < s.size(); k++)
		for (size_t i = 0; i < 256; i++)
			s[k][i] = __builtin_bswap32(crc32_tables[k][i]);
	return s;
}

inline constexpr Crc32ReversedTables crc32_reversed_tables = make_crc32_reversed_tables();

// Table bases and the byte mask as values the compiler must keep in
// registers: a lookup is then one AND with a shifted operand (or one shift)
// and one load with a scaled index, where folding the four tables into one
// base and constant offsets costs two more instructions per byte on ARMv5.
struct Crc32ReversedLookup {
	const uint32_t *s0, *s1, *s2, *s3;
	uint32_t byte;
	Crc32ReversedLookup()
	    : s0(crc32_reversed_tables[0].data()), s1(crc32_reversed_tables[1].data()),
	      s2(crc32_reversed_tables[2].data()), s3(crc32_reversed_tables[3].data()), byte(0xff)
	{
#ifdef __arm__
		asm("" : "+r"(s0), "+r"(s1), "+r"(s2), "+r"(s3), "+r"(byte));
#endif
	}
	// One aligned word of the message, its first byte lowest.
	uint32_t word(uint32_t c, const unsigned char *p) const
	{
		uint32_t w;
		std::memcpy(&w, __builtin_assume_aligned(p, 4), sizeof(w));
		c ^= w;
		return s3[c & byte] ^ s2[(c >> 8) & byte] ^ s1[(c >> 16) & byte] ^ s0[c >> 24];
	}
};

inline uint32_t crc32_reversed_bytes(uint32_t c, const unsigned char *p, size_t n)
{
	const auto &s = crc32_reversed_tables;
	for (size_t i = 0; i < n; i++)
		c = s[0][(c ^ p[i]) & 0xff] ^ (c >> 8);
	return c;
}

// Bytes up to a word boundary, then two aligned words per step, then the
// rest; the register is reversed on the way in and out.
inline uint32_t crc32_update_reversed(uint32_t crc, const unsigned char *p, size_t n)
{
	uint32_t c = __builtin_bswap32(crc);
	size_t head = -reinterpret_cast<uintptr_t>(p) & 3;
	if (head > n)
		head = n;
	c = crc32_reversed_bytes(c, p, head);
	p += head, n -= head;
	const Crc32ReversedLookup lookup;
	for (; n >= 8; p += 8, n -= 8)
		c = lookup.word(lookup.word(c, p), p + 4);
	if (n >= 4) {
		c = lookup.word(c, p);
		p += 4, n -= 4;
	}
	return __builtin_bswap32(crc32_reversed_bytes(c, p, n));
}
#endif

#if defined(__arm__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define DMS_CRC32_REVERSED 1
#endif

// The table form of this machine.
inline uint32_t crc32_update_table(uint32_t crc, const unsigned char *p, size_t n)
{
#ifdef DMS_CRC32_REVERSED
	return crc32_update_reversed(crc, p, n);
#else
	return crc32_update_slices(crc, p, n);
#endif
}

// The register after four zero bytes (a message's CRC field, zero while the
// CRC is computed): one step of four lookups.
inline uint32_t crc32_zero4(uint32_t crc)
{
#ifdef DMS_CRC32_REVERSED
	// A reversed entry for each byte: their sum is the reversed result.
	const auto &s = crc32_reversed_tables;
	return __builtin_bswap32(s[3][crc >> 24] ^ s[2][(crc >> 16) & 0xff] ^
				 s[1][(crc >> 8) & 0xff] ^ s[0][crc & 0xff]);
#else
	const auto &t = crc32_tables;
	return t[3][crc >> 24] ^ t[2][(crc >> 16) & 0xff] ^ t[1][(crc >> 8) & 0xff] ^
	       t[0][crc & 0xff];
#endif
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

// floor(x^64 / P): the Barrett constant of the last reduction.
constexpr uint64_t crc32_barrett_mu()
{
	uint64_t rem = 0, quotient = 0; // long division of x^64 by x^32 + P
	for (int bit = 64; bit >= 0; bit--) {
		rem = rem << 1 | (bit == 64 ? 1 : 0);
		quotient <<= 1;
		if (rem & (uint64_t(1) << 32)) {
			rem ^= (uint64_t(1) << 32) | 0x04C11DB7u;
			quotient |= 1;
		}
	}
	return quotient;
}

DMS_CRC32_CLMUL_TARGET inline uint64_t crc32_high_half(__m128i x)
{
	return uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
}

// The carry-less product of a and b: its low 64 bits, the high ones in *high.
DMS_CRC32_CLMUL_TARGET inline uint64_t crc32_clmul64(uint64_t a, uint64_t b, uint64_t *high)
{
	__m128i p = _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(a)),
					 _mm_cvtsi64_si128(int64_t(b)), 0);
	*high = crc32_high_half(p);
	return uint64_t(_mm_cvtsi128_si64(p));
}

// The CRC register after a message whose running remainder is x: x * x^32
// mod P, folded to 96 and 64 bits and then reduced by Barrett's method.
DMS_CRC32_CLMUL_TARGET inline uint32_t crc32_reduce(__m128i x)
{
	uint64_t high = crc32_high_half(x), low = uint64_t(_mm_cvtsi128_si64(x));
	// high * x^96 + low * x^32: 96 bits.
	constexpr uint64_t k96 = crc32_shift(96), k64 = crc32_shift(64), mu = crc32_barrett_mu();
	uint64_t carry;
	uint64_t s_low = crc32_clmul64(high, k96, &carry) ^ (low << 32);
	uint32_t s_high = uint32_t(carry ^ (low >> 32));
	// s_high * x^64 + s_low: 64 bits.
	uint64_t r = crc32_clmul64(s_high, k64, &carry) ^ s_low;
	// Products below 64 bits from here on: no high half.
	uint64_t q = crc32_clmul64(r >> 32, mu, &carry) >> 32;
	return uint32_t(r) ^ uint32_t(crc32_clmul64(q, 0x04C11DB7u, &carry));
}

// Byte shifts of the 128-bit remainder by a run-time count: windows into
// this table as PSHUFB masks (0x80 yields a zero byte).
alignas(16) inline constexpr unsigned char crc32_shift_masks[48] = {
	0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
	0x80, 0x80, 0x80, 0x80, 0,    1,    2,    3,    4,    5,    6,    7,
	8,    9,    10,   11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80,
	0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};

// Carry-less multiplication (PCLMULQDQ): the message is taken in 128-bit
// blocks, and four running remainders are folded forward 512 bits at a
// time (one from 16 up to 63 bytes); a last partial block is taken by
// shifting the remainder over it, and the result is reduced to 32 bits.
// Copies src to dst on the way when dst is not null. n is at least 16.
DMS_CRC32_CLMUL_TARGET inline uint32_t crc32_update_clmul(uint32_t crc, unsigned char *dst,
							  const unsigned char *src, size_t n)
{
	auto out = [dst](size_t off) { return dst ? dst + off : nullptr; };
	const __m128i k128 = crc32_fold_by<128>();
	// The running value enters as the first 32 message bits.
	__m128i x = _mm_xor_si128(crc32_block(src, out(0)), _mm_set_epi32(int(crc), 0, 0, 0));
	size_t off = 16;
	if (n >= 64) {
		const __m128i k256 = crc32_fold_by<256>(), k384 = crc32_fold_by<384>();
		const __m128i k512 = crc32_fold_by<512>();
		__m128i x1 = crc32_block(src + 16, out(16));
		__m128i x2 = crc32_block(src + 32, out(32));
		__m128i x3 = crc32_block(src + 48, out(48));
		for (off = 64; n - off >= 64; off += 64) {
			x = _mm_xor_si128(crc32_fold(x, k512), crc32_block(src + off, out(off)));
			x1 = _mm_xor_si128(crc32_fold(x1, k512),
					   crc32_block(src + off + 16, out(off + 16)));
			x2 = _mm_xor_si128(crc32_fold(x2, k512),
					   crc32_block(src + off + 32, out(off + 32)));
			x3 = _mm_xor_si128(crc32_fold(x3, k512),
					   crc32_block(src + off + 48, out(off + 48)));
		}
		x = _mm_xor_si128(_mm_xor_si128(crc32_fold(x, k384), crc32_fold(x1, k256)),
				  _mm_xor_si128(crc32_fold(x2, k128), x3));
	}
	for (; n - off >= 16; off += 16)
		x = _mm_xor_si128(crc32_fold(x, k128), crc32_block(src + off, out(off)));
	if (size_t tail = n - off) {
		// x * x^(8 tail) + the tail bytes: the remainder moves up by tail
		// bytes, its top bytes are folded past 128 bits, and the tail
		// (the last 16 bytes read again, only the new ones kept) fills
		// the bytes freed at the bottom.
		const unsigned char *masks = crc32_shift_masks;
		auto mask = [](const unsigned char *p) {
			return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
		};
		__m128i shift_up = mask(masks + 16 - tail);
		__m128i up = _mm_shuffle_epi8(x, shift_up);
		__m128i over = _mm_shuffle_epi8(x, mask(masks + 32 - tail));
		// The bytes that shift_up zeroes are the ones the tail fills.
		__m128i keep = _mm_cmplt_epi8(shift_up, _mm_setzero_si128());
		__m128i last = _mm_and_si128(keep, crc32_block(src + n - 16, nullptr));
		x = _mm_xor_si128(_mm_xor_si128(up, last), crc32_fold(over, k128));
		if (dst)
			std::memcpy(dst + off, src + off, tail);
	}
	return crc32_reduce(x);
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
	if (n >= 16 && crc32_clmul_usable)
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
