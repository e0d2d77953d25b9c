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

// One chain of three first-order all-pass sections over its four state
// words, computed in 64 bits (a difference of two words can exceed 32).
//
// For any 16-bit stream from a zeroed state the outputs of the first two
// sections stay below 2^31 (their peak gains on inputs below 2^29 + 2^14
// are at most 1.38 and 2.95), so they need no range check; the last one can
// reach 8.4 times the input and is clamped to 32 bits where 32-bit
// arithmetic would wrap. The clamp is a branch the predictor always gets
// right, so it stays off the recurrences that bound the loop's speed; the
// words stay 64-bit for the block and are narrowed (exactly) at its end.
template <int32_t A1, int32_t A2, int32_t A3> struct Chain {
	int64_t w0, w1, w2, w3;

	explicit Chain(const int32_t *w) : w0(w[0]), w1(w[1]), w2(w[2]), w3(w[3]) {}
	void store(int32_t *w) const
	{
		w[0] = static_cast<int32_t>(w0), w[1] = static_cast<int32_t>(w1);
		w[2] = static_cast<int32_t>(w2), w[3] = static_cast<int32_t>(w3);
	}
	// base + coef * Q(d), Q(d) = (d >> 14) + 1 for negative d. The sign's
	// share is added to base beside the multiply, not after it: one step
	// less on each section's recurrence.
	template <int32_t Coef> static int64_t section(int64_t base, int64_t d)
	{
		return (base + (Coef & (d >> 63))) + Coef * (d >> 14);
	}
	// v is the scaled input, rounded = v + 8192 (the first section's rounding).
	int16_t step(int64_t v, int64_t rounded)
	{
		int64_t t1 = w0 + A1 * ((rounded - w1) >> 14);
		w0 = v;
		int64_t t2 = section<A2>(w1, t1 - w2);
		w1 = t1;
		int64_t y = section<A3>(w2, t2 - w3);
		w2 = t2;
		if (__builtin_expect(static_cast<uint64_t>(y - INT32_MIN) > UINT32_MAX, 0))
			y = y < 0 ? INT32_MIN : INT32_MAX;
		w3 = y;
		int64_t sample = y >> 14;
		if (__builtin_expect(static_cast<uint64_t>(sample - INT16_MIN) > UINT16_MAX, 0))
			sample = sample < 0 ? INT16_MIN : INT16_MAX;
		return static_cast<int16_t>(sample);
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
		int64_t v = int64_t{load_sample(input + 2 * k)} * 16384 + 16384;
		store_sample(bytes + 4 * k, first.step(v, v + 8192));
		store_sample(bytes + 4 * k + 2, second.step(v, v + 8192));
	}
	first.store(state + 4);
	second.store(state);
	return 4 * samples;
}

} // extern "C"
