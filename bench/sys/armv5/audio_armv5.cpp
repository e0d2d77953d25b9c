// SPDX-License-Identifier: MIT
// The audio comparison on the board's CPU: PCM doubling and halving against
// speexdsp (quality 0, Debian's armel build, floating point in software) on
// 20 ms blocks, timed under qemu-arm. Emulated time, not board time: it
// shows the cost ratio, not absolute speed. Built and run by run.sh.
#include <utils/audio.h>

#include <speex/speex_resampler.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

template <class F> double ns_per_call(F f, int iterations)
{
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < iterations; ++i)
		f();
	return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
		       .count() /
	       iterations;
}

} // namespace

int main()
{
	constexpr int kBlock = 160;
	int16_t in8[kBlock], in16[2 * kBlock], buf[2 * kBlock], out[4 * kBlock];
	for (int n = 0; n < kBlock; ++n)
		in8[n] = static_cast<int16_t>(lround(10000 * sin(2 * M_PI * 440.0 * n / 8000)));
	for (int n = 0; n < 2 * kBlock; ++n)
		in16[n] = static_cast<int16_t>(lround(10000 * sin(2 * M_PI * 440.0 * n / 16000)));
	int32_t state[AUDIO_PCM_UPSAMPLE_STATE_WORDS];
	audio_pcm_double_upsample_init(state, sizeof(state));
	int err = 0;
	SpeexResamplerState *up = speex_resampler_init(1, 8000, 16000, 0, &err);
	SpeexResamplerState *down = speex_resampler_init(1, 16000, 8000, 0, &err);
	if (!up || !down) {
		fprintf(stderr, "audio_armv5: speex_resampler_init failed\n");
		return 1;
	}
	volatile int sink = 0;
	const int iterations = 20000;
	double t[4] = {};
	for (int round = 0; round < 2; ++round) { // the first round warms up
		t[0] = ns_per_call(
			[&] {
				memcpy(buf, in8, sizeof(in8));
				sink = sink + audio_pcm_double_upsample(buf, sizeof(in8), state);
			},
			iterations);
		t[1] = ns_per_call(
			[&] {
				spx_uint32_t in_len = kBlock, out_len = 4 * kBlock;
				speex_resampler_process_int(up, 0, in8, &in_len, out, &out_len);
				sink = sink + static_cast<int>(out_len);
			},
			iterations);
		t[2] = ns_per_call(
			[&] {
				memcpy(buf, in16, sizeof(in16));
				sink = sink + audio_pcm_half_downsample(buf, sizeof(in16));
			},
			iterations);
		t[3] = ns_per_call(
			[&] {
				spx_uint32_t in_len = 2 * kBlock, out_len = 4 * kBlock;
				speex_resampler_process_int(down, 0, in16, &in_len, out, &out_len);
				sink = sink + static_cast<int>(out_len);
			},
			iterations);
	}
	printf("%-26s %12s %12s %8s   (armv5 under qemu-arm: emulated time)\n", "20 ms block",
	       "ours ns", "speexdsp ns", "ratio");
	printf("%-26s %12.0f %12.0f %7.1fx\n", "8 -> 16 kHz (double)", t[0], t[1], t[1] / t[0]);
	printf("%-26s %12.0f %12.0f %7.1fx\n", "16 -> 8 kHz (half)", t[2], t[3], t[3] / t[2]);
	speex_resampler_destroy(up);
	speex_resampler_destroy(down);
	return 0;
}
