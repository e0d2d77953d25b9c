// SPDX-License-Identifier: MIT
// PCM doubling (8 to 16 kHz) and halving (16 to 8 kHz) against speexdsp's
// resampler at quality 0, on the same 20 ms blocks of a tone. Ours is a far
// simpler filter (a pair average; six all-pass sections), so this measures
// cost, not quality. bench/sys/armv5/run.sh makes the same comparison on
// the board's CPU under qemu-arm.
#include <utils/audio.h>

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kBlock8k = 160; // 20 ms at 8 kHz

std::vector<int16_t> tone(int samples, int rate)
{
	std::vector<int16_t> out(static_cast<size_t>(samples));
	for (int n = 0; n < samples; ++n)
		out[n] = static_cast<int16_t>(lround(10000 * sin(2 * M_PI * 440.0 * n / rate)));
	return out;
}

void BM_ours_double(benchmark::State &state)
{
	std::vector<int16_t> in = tone(kBlock8k, 8000), buf(2 * kBlock8k);
	int32_t filter[AUDIO_PCM_UPSAMPLE_STATE_WORDS];
	audio_pcm_double_upsample_init(filter, sizeof(filter));
	for (auto _ : state) {
		memcpy(buf.data(), in.data(), kBlock8k * 2);
		benchmark::DoNotOptimize(audio_pcm_double_upsample(buf.data(), kBlock8k * 2, filter));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kBlock8k);
}

void BM_speex_double(benchmark::State &state)
{
	int err = 0;
	SpeexResamplerState *rs = speex_resampler_init(1, 8000, 16000, 0, &err);
	std::vector<int16_t> in = tone(kBlock8k, 8000), out(4 * kBlock8k);
	for (auto _ : state) {
		spx_uint32_t in_len = kBlock8k, out_len = static_cast<spx_uint32_t>(out.size());
		speex_resampler_process_int(rs, 0, in.data(), &in_len, out.data(), &out_len);
		benchmark::DoNotOptimize(out_len);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kBlock8k);
	speex_resampler_destroy(rs);
}

void BM_ours_half(benchmark::State &state)
{
	std::vector<int16_t> in = tone(2 * kBlock8k, 16000), buf(2 * kBlock8k);
	for (auto _ : state) {
		memcpy(buf.data(), in.data(), in.size() * 2);
		benchmark::DoNotOptimize(audio_pcm_half_downsample(buf.data(), static_cast<int>(in.size() * 2)));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * 2 * kBlock8k);
}

void BM_speex_half(benchmark::State &state)
{
	int err = 0;
	SpeexResamplerState *rs = speex_resampler_init(1, 16000, 8000, 0, &err);
	std::vector<int16_t> in = tone(2 * kBlock8k, 16000), out(2 * kBlock8k);
	for (auto _ : state) {
		spx_uint32_t in_len = static_cast<spx_uint32_t>(in.size());
		spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
		speex_resampler_process_int(rs, 0, in.data(), &in_len, out.data(), &out_len);
		benchmark::DoNotOptimize(out_len);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * 2 * kBlock8k);
	speex_resampler_destroy(rs);
}

BENCHMARK(BM_ours_double);
BENCHMARK(BM_speex_double);
BENCHMARK(BM_ours_half);
BENCHMARK(BM_speex_half);

// Keeps each benchmark's time per block for the ratio table.
class Collect : public benchmark::ConsoleReporter {
public:
	std::map<std::string, double> ns;
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &run : runs)
			ns[run.benchmark_name()] = run.GetAdjustedRealTime();
		ConsoleReporter::ReportRuns(runs);
	}
};

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	Collect reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	printf("\n%-26s %12s %12s %8s\n", "20 ms block", "ours ns", "speexdsp ns", "ratio");
	const char *rows[][3] = {{"8 -> 16 kHz (double)", "BM_ours_double", "BM_speex_double"},
				 {"16 -> 8 kHz (half)", "BM_ours_half", "BM_speex_half"}};
	for (auto &row : rows) {
		if (!reporter.ns.count(row[1]) || !reporter.ns.count(row[2]))
			continue;
		double ours = reporter.ns[row[1]], peer = reporter.ns[row[2]];
		printf("%-26s %12.0f %12.0f %7.1fx\n", row[0], ours, peer, peer / ours);
	}
	printf("ratio = speexdsp (quality 0) time / ours (above 1: ours is faster)\n");
	benchmark::Shutdown();
	return 0;
}
