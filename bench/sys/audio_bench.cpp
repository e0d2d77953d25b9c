// SPDX-License-Identifier: MIT
// PCM doubling (8 to 16 kHz) and halving (16 to 8 kHz) against speexdsp's
// resampler at quality 0, on the same 20 ms blocks of a tone. Ours is a far
// simpler filter (a pair average; six all-pass sections), so this measures
// cost, not quality. bench/sys/armv5/run.sh makes the same comparison on
// the board's CPU under qemu-arm.
#include <utils/audio.h>

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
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

// Ours converts in place, so each call needs fresh input: a batch of blocks
// is filled outside the timed part and only the conversions are timed
// (manual time). The peer's side is timed the same way, call for call.
constexpr int kBatch = 64;

template <typename Prepare, typename Convert>
void time_batches(benchmark::State &state, int samples, Prepare prepare, Convert convert)
{
	for (auto _ : state) {
		prepare();
		auto start = std::chrono::steady_clock::now();
		for (int b = 0; b < kBatch; ++b)
			convert(b);
		benchmark::ClobberMemory();
		state.SetIterationTime(
			std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
				.count());
	}
	state.SetItemsProcessed(state.iterations() * kBatch * samples);
}

// kBatch copies of one input block, each with room for its output.
struct InPlaceBatch {
	std::vector<int16_t> in, buf;
	size_t stride;
	InPlaceBatch(std::vector<int16_t> input, size_t room)
	    : in(std::move(input)), buf(room * kBatch), stride(room)
	{
	}
	int16_t *block(int b) { return &buf[b * stride]; }
	void refill()
	{
		for (int b = 0; b < kBatch; ++b)
			memcpy(block(b), in.data(), in.size() * 2);
	}
};

void BM_ours_double(benchmark::State &state)
{
	InPlaceBatch batch(tone(kBlock8k, 8000), 2 * kBlock8k);
	int32_t filter[AUDIO_PCM_UPSAMPLE_STATE_WORDS];
	audio_pcm_double_upsample_init(filter, sizeof(filter));
	time_batches(
		state, kBlock8k, [&] { batch.refill(); },
		[&](int b) {
			benchmark::DoNotOptimize(
				audio_pcm_double_upsample(batch.block(b), kBlock8k * 2, filter));
		});
}

void BM_speex_double(benchmark::State &state)
{
	int err = 0;
	SpeexResamplerState *rs = speex_resampler_init(1, 8000, 16000, 0, &err);
	std::vector<int16_t> in = tone(kBlock8k, 8000), out(4 * kBlock8k);
	time_batches(
		state, kBlock8k, [] {},
		[&](int) {
			spx_uint32_t in_len = kBlock8k,
				     out_len = static_cast<spx_uint32_t>(out.size());
			speex_resampler_process_int(rs, 0, in.data(), &in_len, out.data(),
						    &out_len);
			benchmark::DoNotOptimize(out_len);
		});
	speex_resampler_destroy(rs);
}

void BM_ours_half(benchmark::State &state)
{
	InPlaceBatch batch(tone(2 * kBlock8k, 16000), 2 * kBlock8k);
	time_batches(
		state, 2 * kBlock8k, [&] { batch.refill(); },
		[&](int b) {
			benchmark::DoNotOptimize(
				audio_pcm_half_downsample(batch.block(b), 4 * kBlock8k));
		});
}

void BM_speex_half(benchmark::State &state)
{
	int err = 0;
	SpeexResamplerState *rs = speex_resampler_init(1, 16000, 8000, 0, &err);
	std::vector<int16_t> in = tone(2 * kBlock8k, 16000), out(2 * kBlock8k);
	time_batches(
		state, 2 * kBlock8k, [] {},
		[&](int) {
			spx_uint32_t in_len = static_cast<spx_uint32_t>(in.size());
			spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
			speex_resampler_process_int(rs, 0, in.data(), &in_len, out.data(),
						    &out_len);
			benchmark::DoNotOptimize(out_len);
		});
	speex_resampler_destroy(rs);
}

BENCHMARK(BM_ours_double)->UseManualTime();
BENCHMARK(BM_speex_double)->UseManualTime();
BENCHMARK(BM_ours_half)->UseManualTime();
BENCHMARK(BM_speex_half)->UseManualTime();

// Keeps each benchmark's time per block for the ratio table.
class Collect : public benchmark::ConsoleReporter {
public:
	std::map<std::string, double> ns;
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &run : runs) {
			std::string name = run.benchmark_name(); // "BM_x/manual_time"
			ns[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime() / kBatch;
		}
		ConsoleReporter::ReportRuns(runs);
	}
};

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	Collect reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	printf("\n%-26s %12s %12s %8s %8s\n", "20 ms block", "ours ns", "speexdsp ns", "ratio",
	       "goal");
	const char *rows[][4] = {
		{"8 -> 16 kHz (double)", "BM_ours_double", "BM_speex_double", ">= 3.0x"},
		{"16 -> 8 kHz (half)", "BM_ours_half", "BM_speex_half", "-"}};
	for (auto &row : rows) {
		if (!reporter.ns.count(row[1]) || !reporter.ns.count(row[2]))
			continue;
		double ours = reporter.ns[row[1]], peer = reporter.ns[row[2]];
		printf("%-26s %12.0f %12.0f %7.1fx %8s\n", row[0], ours, peer, peer / ours, row[3]);
	}
	printf("ratio = speexdsp (quality 0) time / ours (above 1: ours is faster); conversions\n"
	       "only, the refill of our in-place blocks is not timed\n");
	benchmark::Shutdown();
	return 0;
}
