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

// State words stay 32-bit; a full-scale stream can push a sum past that, so
// the arithmetic is done in 64 bits and each stored word is clamped.
// Wherever nothing overflows this is the plain 32-bit arithmetic.
int32_t clamp32(int64_t value)
{
	if (value > INT32_MAX)
		return INT32_MAX;
	if (value < INT32_MIN)
		return INT32_MIN;
	return static_cast<int32_t>(value);
}

int64_t q14(int64_t difference)
{
	int64_t shifted = difference >> 14;
	return shifted < 0 ? shifted + 1 : shifted;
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

// One chain: words w[0..3] with the coefficients of its three sections.
struct Chain {
	int32_t a1, a2, a3;
};
constexpr Chain kFirstBranch = {821, 6110, 12382};   // w4..w7: first sample of a pair
constexpr Chain kSecondBranch = {3050, 9368, 15063}; // w0..w3: second sample

int16_t run_chain(const Chain &chain, int32_t *w, int32_t v)
{
	int32_t t1 = clamp32(w[0] + int64_t{chain.a1} * ((int64_t{v} - w[1] + 8192) >> 14));
	w[0] = v;
	int32_t t2 = clamp32(w[1] + int64_t{chain.a2} * q14(int64_t{t1} - w[2]));
	w[1] = t1;
	w[3] = clamp32(w[2] + int64_t{chain.a3} * q14(int64_t{t2} - w[3]));
	w[2] = t2;
	return saturate16(w[3]);
}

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
	int samples = len / 2;
	for (int k = 0; k < samples; ++k) {
		int32_t v = int32_t{load_sample(input + 2 * k)} * 16384 + 16384;
		store_sample(bytes + 4 * k, run_chain(kFirstBranch, state + 4, v));
		store_sample(bytes + 4 * k + 2, run_chain(kSecondBranch, state, v));
	}
	return 4 * samples;
}

} // extern "C"
