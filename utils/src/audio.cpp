// SPDX-License-Identifier: MIT
// PCM rate halving (pair average) and doubling (two chains of three
// first-order all-pass sections, coefficients in Q14). Integer only: the
// board has no FPU.
#include <utils/audio.h>

#if defined(__ARM_FEATURE_DSP)
#include <arm_acle.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Buffers need not be aligned. Where the processor cannot load unaligned
// halfwords (ARMv5) a copy of unknown alignment is a library call, so
// samples go byte by byte there, little-endian as the board is; elsewhere
// through memcpy, which is one load or store. Paths that know the samples
// are aligned say so (__builtin_assume_aligned) and get single loads.
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED) && defined(__ARMEL__)
int16_t load_sample(const unsigned char *at)
{
	return static_cast<int16_t>(at[0] | at[1] << 8);
}

void store_sample(unsigned char *at, int16_t sample)
{
	at[0] = static_cast<unsigned char>(sample);
	at[1] = static_cast<unsigned char>(static_cast<uint16_t>(sample) >> 8);
}
#else
int16_t load_sample(const unsigned char *at)
{
	int16_t sample;
	memcpy(&sample, at, sizeof(sample));
	return sample;
}

void store_sample(unsigned char *at, int16_t sample)
{
	memcpy(at, &sample, sizeof(sample));
}
#endif

template <bool Aligned> int16_t load_aligned(const unsigned char *at)
{
	if (!Aligned)
		return load_sample(at);
	int16_t sample;
	memcpy(&sample, __builtin_assume_aligned(at, 2), sizeof(sample));
	return sample;
}

template <bool Aligned> void store_aligned(unsigned char *at, int16_t sample)
{
	if (!Aligned)
		return store_sample(at, sample);
	memcpy(__builtin_assume_aligned(at, 2), &sample, sizeof(sample));
}

// The interpolator in 32-bit words. From a zeroed state, for any 16-bit
// stream (|v| <= 2^29), the largest magnitudes relative to 2^31 are the L1
// norms of the filter's impulse responses times 2^29 (rounding adds less
// than 10^6):
//
//   first branch:  section inputs 0.53 0.72 0.93, outputs 0.28 0.46 0.68
//   second branch: section inputs 0.59 0.86 1.14, outputs 0.34 0.59 0.89
//
// Every word fits in 32 bits, and so does every difference but the input of
// the second branch's last section, which is taken as the 33-bit value it
// is. A product can exceed 32 bits where the section's output cannot, so
// products and sums wrap (unsigned arithmetic): the wrapped result is exact.
int32_t wrap(uint32_t x)
{
	return static_cast<int32_t>(x);
}

// base + coef * quotient
int32_t mul_add(int32_t base, int32_t coef, int32_t quotient)
{
	return wrap(static_cast<uint32_t>(base) +
		    static_cast<uint32_t>(coef) * static_cast<uint32_t>(quotient));
}

// Q(in - w) = ((in - w) >> 14) + 1 for a negative difference, which must
// fit in 32 bits.
int32_t quotient(int32_t in, int32_t w)
{
	int32_t d = wrap(static_cast<uint32_t>(in) - static_cast<uint32_t>(w));
	return (d >> 14) + wrap(static_cast<uint32_t>(d) >> 31);
}

// The same for any two words: the wrapped difference read as unsigned is
// the true one, less 2^32 when in < w, so its shift is 2^18 too large then.
int32_t wide_quotient(int32_t in, int32_t w)
{
	uint32_t q = (static_cast<uint32_t>(in) - static_cast<uint32_t>(w)) >> 14;
	return wrap(in < w ? q + 1 - (1u << 18) : q);
}

// y >> 14 saturated to 16 bits.
int16_t output_sample(int32_t y)
{
#if defined(__ARM_FEATURE_DSP)
	// sat32(4y) >> 16 is the same, in three ARMv5TE instructions.
	int32_t twice = __qadd(y, y);
	return static_cast<int16_t>(__qadd(twice, twice) >> 16);
#else
	int32_t sample = y >> 14;
	return static_cast<int16_t>(sample > INT16_MAX   ? INT16_MAX
				    : sample < INT16_MIN ? INT16_MIN
							 : sample);
#endif
}

// The state of both branches for one block. Words 0 and 4 both hold the
// previous input in every state that init or a conversion wrote, so one
// local serves them.
struct Interpolator {
	int32_t previous;
	int32_t first1, first2, first3;    // w5, w6, w7: first sample of a pair
	int32_t second1, second2, second3; // w1, w2, w3: second sample

	// The coefficients, in the order the sections use them. Held as values
	// the compiler must keep in registers on ARMv5: GCC tuned for the
	// ARM926 would otherwise spell each product as four shifts and adds,
	// where one multiply-accumulate does it.
	int32_t c1 = 821, c2 = 6110, c3 = 12382, c4 = 3050, c5 = 9368, c6 = 15063;

	explicit Interpolator(const int32_t *w)
	    : previous(w[0]), first1(w[5]), first2(w[6]), first3(w[7]), second1(w[1]),
	      second2(w[2]), second3(w[3])
	{
#if defined(__arm__)
		asm("" : "+r"(c1), "+r"(c2), "+r"(c3), "+r"(c4), "+r"(c5), "+r"(c6));
#endif
	}
	void store(int32_t *w) const
	{
		w[0] = w[4] = previous;
		w[1] = second1, w[2] = second2, w[3] = second3;
		w[5] = first1, w[6] = first2, w[7] = first3;
	}
	// One input sample in, the output pair out.
	void step(int16_t x, int16_t &first, int16_t &second)
	{
		int32_t v = (x + 1) * 16384;
		int32_t rounded = v + 8192;

		int32_t a1 = mul_add(previous, c1, (rounded - first1) >> 14);
		int32_t a2 = mul_add(first1, c2, quotient(a1, first2));
		first3 = mul_add(first2, c3, quotient(a2, first3));
		first1 = a1, first2 = a2;

		int32_t b1 = mul_add(previous, c4, (rounded - second1) >> 14);
		int32_t b2 = mul_add(second1, c5, quotient(b1, second2));
		second3 = mul_add(second2, c6, wide_quotient(b2, second3));
		second1 = b1, second2 = b2;

		previous = v;
		first = output_sample(first3);
		second = output_sample(second3);
	}
};

#if defined(__SSE2__)
// The two branches side by side: the first in lane 0, the second in lane 2
// of each vector, the lanes that pmuludq multiplies (its low 32 bits are the
// wrapped product). Lanes 1 and 3 get the products' high halves and feed
// nothing. Both quotients use the wide form, which is exact for any pair of
// words; where a difference fits in 32 bits it equals the narrow one.
__m128i lanes(int32_t first, int32_t second)
{
	return _mm_setr_epi32(first, 0, second, 0);
}

// A coefficient times 1 - 2^18, the wide quotient's correction for in < w.
constexpr int32_t correction(int32_t coef)
{
	return static_cast<int32_t>(static_cast<uint32_t>(coef) * (1u - (1u << 18)));
}

__m128i section(__m128i base, __m128i in, __m128i w, __m128i coef, __m128i fix)
{
	__m128i q = _mm_srli_epi32(_mm_sub_epi32(in, w), 14);
	__m128i fixed_base = _mm_add_epi32(base, _mm_and_si128(_mm_cmpgt_epi32(w, in), fix));
	// The product is the last term: it arrives last (an asm barrier keeps
	// the compiler from adding it to base first).
	__m128i product = _mm_mul_epu32(coef, q);
	__asm__("" : "+x"(fixed_base));
	return _mm_add_epi32(fixed_base, product);
}

void double_samples_sse2(unsigned char *output, const unsigned char *input, int samples,
			 int32_t *state)
{
	const __m128i coef1 = lanes(821, 3050), coef2 = lanes(6110, 9368),
		      coef3 = lanes(12382, 15063);
	const __m128i fix2 = lanes(correction(6110), correction(9368));
	const __m128i fix3 = lanes(correction(12382), correction(15063));
	__m128i previous = lanes(state[4], state[0]);
	__m128i w1 = lanes(state[5], state[1]), w2 = lanes(state[6], state[2]),
		w3 = lanes(state[7], state[3]);
	for (int k = 0; k < samples; ++k) {
		int32_t v = (load_sample(input + 2 * k) + 1) * 16384;
		__m128i in = _mm_set1_epi32(v);
		__m128i rounded = _mm_set1_epi32(v + 8192);
		__m128i t1 = _mm_add_epi32(
			previous,
			_mm_mul_epu32(coef1, _mm_srai_epi32(_mm_sub_epi32(rounded, w1), 14)));
		__m128i t2 = section(w1, t1, w2, coef2, fix2);
		w3 = section(w2, t2, w3, coef3, fix3);
		previous = in, w1 = t1, w2 = t2;
		// Lanes 0 and 2 shifted, moved together and saturated to 16 bits.
		__m128i pair = _mm_shuffle_epi32(_mm_srai_epi32(w3, 14), _MM_SHUFFLE(3, 1, 2, 0));
		int32_t samples_out = _mm_cvtsi128_si32(_mm_packs_epi32(pair, pair));
		memcpy(output + 4 * k, &samples_out, sizeof(samples_out));
	}
	const __m128i *words[] = {&previous, &w1, &w2, &w3};
	for (int i = 0; i < 4; ++i) {
		state[4 + i] = _mm_cvtsi128_si32(*words[i]);
		state[i] = _mm_cvtsi128_si32(_mm_shuffle_epi32(*words[i], _MM_SHUFFLE(3, 2, 1, 2)));
	}
}
#endif

// Converts samples input samples into output pairs. Aligned: the samples
// are 2-byte aligned, so that a sample is one load or store.

template <bool Aligned>
void double_samples(unsigned char *output, const unsigned char *input, int samples, int32_t *state)
{
	if (Aligned) {
		output = static_cast<unsigned char *>(__builtin_assume_aligned(output, 2));
		input = static_cast<const unsigned char *>(__builtin_assume_aligned(input, 2));
	}
	Interpolator filter(state);
	for (int k = 0; k < samples; ++k) {
		int16_t first, second;
		filter.step(load_aligned<Aligned>(input + 2 * k), first, second);
		store_aligned<Aligned>(output + 4 * k, first);
		store_aligned<Aligned>(output + 4 * k + 2, second);
	}
	filter.store(state);
}

// Pair averages of samples input samples over the start of buf (sum
// truncated toward zero); an odd last sample is kept. Returns the samples
// written.
template <bool Aligned> int half_samples(unsigned char *bytes, int samples)
{
	int out = 0;
	for (int in = 0; in + 1 < samples; in += 2, ++out) {
		int32_t sum = int32_t{load_aligned<Aligned>(bytes + 2 * in)} +
			      load_aligned<Aligned>(bytes + 2 * in + 2);
		store_aligned<Aligned>(bytes + 2 * out, static_cast<int16_t>(sum / 2));
	}
	if (samples % 2 != 0) {
		store_aligned<Aligned>(bytes + 2 * out,
				       load_aligned<Aligned>(bytes + 2 * (samples - 1)));
		++out;
	}
	return out;
}

} // namespace

extern "C" {

int audio_pcm_half_downsample(void *buf, int len)
{
	if (!buf || len <= 0)
		return -1;
	auto *bytes = static_cast<unsigned char *>(buf);
	int samples = len / 2;
	int out = reinterpret_cast<uintptr_t>(bytes) % 2 == 0 ? half_samples<true>(bytes, samples)
							      : half_samples<false>(bytes, samples);
	return 2 * out;
}

int audio_pcm_double_upsample_init(int32_t *state, int size)
{
	if (!state || size <= 0)
		return -1;
	memset(state, 0, static_cast<size_t>(size));
	return 0;
}

int audio_pcm_double_upsample(void *buf, int len, int32_t *state)
{
	if (!buf || !state || len <= 0 || len > INT_MAX / 2)
		return -1;
	auto *bytes = static_cast<unsigned char *>(buf);
	// The input moves to the second half; output pair k (bytes 4k..4k+3)
	// never reaches copy sample k + 1 (byte len + 2k + 2) before it is read.
	unsigned char *input = bytes + len;
	memcpy(input, bytes, static_cast<size_t>(len));
	int samples = len / 2;
	// Hosts take the SSE2 form; the scalar one is built for the board only,
	// so only the armv5 tests (under qemu-arm) check it.
#if defined(__SSE2__)
	double_samples_sse2(bytes, input, samples, state);
#else
	if (reinterpret_cast<uintptr_t>(bytes) % 2 == 0 && len % 2 == 0)
		double_samples<true>(bytes, input, samples, state);
	else
		double_samples<false>(bytes, input, samples, state);
#endif
	return 4 * samples;
}

} // extern "C"
