// SPDX-License-Identifier: MIT
// PCM rate halving (pair average) and doubling (two chains of three
// first-order all-pass sections, coefficients in Q14). Integer only: the
// board has no FPU.
#include <utils/audio.h>

#include <climits>
#include <cstring>

namespace {

// Samples are read and written through memcpy: buffers need not be aligned.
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

int32_t clamp32(int64_t value)
{
	if (value > INT32_MAX)
		return INT32_MAX;
	if (value < INT32_MIN)
		return INT32_MIN;
	return static_cast<int32_t>(value);
}

// One all-pass update: base + coef * f(a - b), where f is the rounded shift
// (x + 8192) >> 14 of a chain's first section or Q(x) = (x >> 14) + (x < 0)
// of the others. Plain 32-bit arithmetic, as the board computes it, while
// every value fits; a full-scale stream can push the difference past 32
// bits, and then the update is done in 64 bits and the result clamped.
template <bool Rounded> int32_t allpass(int32_t base, int32_t coef, int32_t a, int32_t b)
{
	int32_t d, product, result;
	if (!__builtin_sub_overflow(a, b, &d) && !(Rounded && __builtin_add_overflow(d, 8192, &d))) {
		int32_t f = Rounded ? d >> 14 : (d >> 14) + (d < 0);
		if (!__builtin_mul_overflow(coef, f, &product) &&
		    !__builtin_add_overflow(base, product, &result))
			return result;
	}
	int64_t d64 = int64_t{a} - b + (Rounded ? 8192 : 0);
	int64_t f64 = Rounded ? d64 >> 14 : (d64 >> 14) + (d64 < 0);
	return clamp32(base + coef * f64);
}

int16_t saturate16(int32_t word)
{
	int32_t y = word >> 14;
	if (y > INT16_MAX)
		return INT16_MAX;
	if (y < INT16_MIN)
		return INT16_MIN;
	return static_cast<int16_t>(y);
}

// One chain of three sections over its four state words.
template <int32_t A1, int32_t A2, int32_t A3> struct Chain {
	int32_t w0, w1, w2, w3;

	explicit Chain(const int32_t *w) : w0(w[0]), w1(w[1]), w2(w[2]), w3(w[3]) {}
	void store(int32_t *w) const { w[0] = w0, w[1] = w1, w[2] = w2, w[3] = w3; }
	int16_t step(int32_t v)
	{
		int32_t t1 = allpass<true>(w0, A1, v, w1);
		w0 = v;
		int32_t t2 = allpass<false>(w1, A2, t1, w2);
		w1 = t1;
		w3 = allpass<false>(w2, A3, t2, w3);
		w2 = t2;
		return saturate16(w3);
	}
};
using FirstBranch = Chain<821, 6110, 12382>;   // w4..w7: first sample of a pair
using SecondBranch = Chain<3050, 9368, 15063>; // w0..w3: second sample

} // namespace

extern "C" {

int audio_pcm_half_downsample(void *buf, int len)
{
	if (!buf || len <= 0)
		return -1;
	auto *bytes = static_cast<unsigned char *>(buf);
	int samples = len / 2;
	int out = 0;
	for (int in = 0; in + 1 < samples; in += 2, ++out) {
		int32_t sum = int32_t{load_sample(bytes + 2 * in)} + load_sample(bytes + 2 * in + 2);
		store_sample(bytes + 2 * out, static_cast<int16_t>(sum / 2));
	}
	if (samples % 2 != 0) {
		store_sample(bytes + 2 * out, load_sample(bytes + 2 * (samples - 1)));
		++out;
	}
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
	// The state lives in locals for the block: the sample stores cannot
	// alias it then.
	FirstBranch first(state + 4);
	SecondBranch second(state);
	int samples = len / 2;
	for (int k = 0; k < samples; ++k) {
		int32_t v = int32_t{load_sample(input + 2 * k)} * 16384 + 16384;
		store_sample(bytes + 4 * k, first.step(v));
		store_sample(bytes + 4 * k + 2, second.step(v));
	}
	first.store(state + 4);
	second.store(state);
	return 4 * samples;
}

} // extern "C"
