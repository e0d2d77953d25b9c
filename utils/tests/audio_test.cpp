// SPDX-License-Identifier: MIT
#include <utils/audio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Samples = std::vector<int16_t>;

struct HalfCase {
	const char *name;
	Samples in;
	int len; // bytes handed over
	Samples out;
	int result;
};

class HalfDownsample : public ::testing::TestWithParam<HalfCase> {};

TEST_P(HalfDownsample, AveragesPairsInPlace)
{
	const HalfCase &c = GetParam();
	// A guard sample after the input: the converter must neither read nor write it.
	Samples buf = c.in;
	buf.push_back(0x7777);
	EXPECT_EQ(audio_pcm_half_downsample(buf.data(), c.len), c.result);
	EXPECT_EQ(Samples(buf.begin(), buf.begin() + c.out.size()), c.out);
	EXPECT_EQ(buf.back(), 0x7777);

	// The same bytes at an odd address: samples read and written unaligned.
	std::vector<unsigned char> odd(1 + c.in.size() * 2 + 2, 0x77);
	memcpy(odd.data() + 1, c.in.data(), c.in.size() * 2);
	EXPECT_EQ(audio_pcm_half_downsample(odd.data() + 1, c.len), c.result);
	EXPECT_EQ(memcmp(odd.data() + 1, buf.data(), c.out.size() * 2), 0);
	EXPECT_EQ(odd[0], 0x77);
	EXPECT_EQ(odd.back(), 0x77);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HalfDownsample, ::testing::Values(
	HalfCase{"TruncatesTowardZero", {1, 2, -1, -2}, 8, {1, -1}, 4},
	HalfCase{"Saturated", {32767, 32767, -32768, -32768, 32767, -32768}, 12, {32767, -32768, 0}, 6},
	HalfCase{"OneSample", {-5}, 2, {-5}, 2},
	// An odd last sample is kept, not averaged with what lies behind it.
	HalfCase{"OddSampleCount", {10, 20, 30, 40, 7}, 10, {15, 35, 7}, 6},
	HalfCase{"TrailingOddByteIgnored", {10, 20, 0x7f7f}, 5, {15}, 2},
	HalfCase{"SingleByte", {0x1234}, 1, {0x1234}, 0}),
	[](const auto &info) { return info.param.name; });
// clang-format on

TEST(HalfDownsample, RejectsBadArguments)
{
	int16_t buf[2] = {};
	EXPECT_EQ(audio_pcm_half_downsample(nullptr, 4), -1);
	EXPECT_EQ(audio_pcm_half_downsample(buf, 0), -1);
	EXPECT_EQ(audio_pcm_half_downsample(buf, -4), -1);
}

// Runs one block through the interpolator; buf gets room for the output.
Samples upsample(const Samples &in, int32_t *state, int len = -1)
{
	if (len < 0)
		len = static_cast<int>(in.size() * 2);
	Samples buf(in.size() * 2 + 2, 0x5555);
	memcpy(buf.data(), in.data(), in.size() * 2);
	int written = audio_pcm_double_upsample(buf.data(), len, state);
	EXPECT_EQ(written, 4 * (len / 2));
	EXPECT_EQ(buf[in.size() * 2], 0x5555) << "wrote past 2 * len";
	buf.resize(static_cast<size_t>(written / 2));
	return buf;
}

struct Fresh {
	int32_t state[AUDIO_PCM_UPSAMPLE_STATE_WORDS];
	Fresh() { EXPECT_EQ(audio_pcm_double_upsample_init(state, sizeof(state)), 0); }
};

TEST(DoubleUpsample, SilenceSettlesOnTheInputOffset)
{
	Fresh f;
	EXPECT_EQ(upsample(Samples(6, 0), f.state), (Samples{0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(DoubleUpsample, FullScaleStepRisesWithoutWrapping)
{
	Fresh f;
	Samples out = upsample(Samples(64, 32767), f.state);
	EXPECT_EQ(Samples(out.begin(), out.begin() + 16),
		  (Samples{462, 3205, 11005, 24149, 32767, 32767, 32767, 28093, 28354, 32767, 32767,
			   32751, 29269, 31851, 32767, 32767}));
	for (int16_t y : out)
		EXPECT_GT(y, 0);
}

TEST(DoubleUpsample, BlocksJoinWithoutSeams)
{
	std::mt19937 random(7);
	Samples in(64);
	for (int16_t &x : in)
		x = static_cast<int16_t>(random());
	Fresh whole, split;
	Samples expected = upsample(in, whole.state);
	Samples first = upsample(Samples(in.begin(), in.begin() + 32), split.state);
	Samples second = upsample(Samples(in.begin() + 32, in.end()), split.state);
	first.insert(first.end(), second.begin(), second.end());
	EXPECT_EQ(first, expected);
}

TEST(DoubleUpsample, OddLengthWritesEveryReturnedByte)
{
	Fresh odd, even;
	Samples in = {100, -200, 300};
	Samples expected = upsample(in, even.state);
	Samples buf(8, 0x5555);
	memcpy(buf.data(), in.data(), 6);
	// Seven bytes: the half sample at the end is not converted.
	ASSERT_EQ(audio_pcm_double_upsample(buf.data(), 7, odd.state), 12);
	EXPECT_EQ(Samples(buf.begin(), buf.begin() + 6), expected);
}

TEST(DoubleUpsample, OddAddressGivesTheSameBytes)
{
	Samples in(40);
	for (size_t k = 0; k < in.size(); k++)
		in[k] = static_cast<int16_t>(k * 2731 - 30000);
	Fresh aligned, odd;
	Samples want = upsample(in, aligned.state);
	std::vector<unsigned char> buf(1 + in.size() * 4 + 1, 0x55);
	memcpy(buf.data() + 1, in.data(), in.size() * 2);
	ASSERT_EQ(audio_pcm_double_upsample(buf.data() + 1, static_cast<int>(in.size() * 2),
					    odd.state),
		  static_cast<int>(in.size() * 4));
	EXPECT_EQ(memcmp(buf.data() + 1, want.data(), in.size() * 4), 0);
	EXPECT_EQ(buf.back(), 0x55);
	EXPECT_EQ(memcmp(odd.state, aligned.state, sizeof(odd.state)), 0);
}

TEST(DoubleUpsample, RejectsBadArguments)
{
	Fresh f;
	int16_t buf[4] = {};
	EXPECT_EQ(audio_pcm_double_upsample(nullptr, 4, f.state), -1);
	EXPECT_EQ(audio_pcm_double_upsample(buf, 4, nullptr), -1);
	EXPECT_EQ(audio_pcm_double_upsample(buf, 0, f.state), -1);
	EXPECT_EQ(audio_pcm_double_upsample(buf, 0x40000000, f.state), -1);
	EXPECT_EQ(audio_pcm_double_upsample_init(nullptr, 32), -1);
	EXPECT_EQ(audio_pcm_double_upsample_init(f.state, 0), -1);
}

// The interpolator written out in plain 32-bit arithmetic (wrapping, as a
// 32-bit processor computes it): where nothing overflows, the library must
// agree with it bit for bit.
struct Wrapping32 {
	uint32_t w[8] = {};
	static int32_t q(int32_t d) { return (d >> 14) + ((d >> 14) < 0); }
	static int32_t wrap(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); }
	int16_t chain(uint32_t *s, int32_t a1, int32_t a2, int32_t a3, int32_t v)
	{
		int32_t w0 = wrap(s[0]), w1 = wrap(s[1]), w2 = wrap(s[2]), w3 = wrap(s[3]);
		int32_t t1 = wrap(w0 + int64_t{a1} * (wrap(int64_t{v} - w1 + 8192) >> 14));
		int32_t t2 = wrap(w1 + int64_t{a2} * q(wrap(int64_t{t1} - w2)));
		w3 = wrap(w2 + int64_t{a3} * q(wrap(int64_t{t2} - w3)));
		s[0] = v, s[1] = t1, s[2] = t2, s[3] = w3;
		return static_cast<int16_t>(std::clamp(w3 >> 14, -32768, 32767));
	}
	Samples run(const Samples &in)
	{
		Samples out;
		for (int16_t x : in) {
			int32_t v = x * 16384 + 16384;
			out.push_back(chain(w + 4, 821, 6110, 12382, v));
			out.push_back(chain(w, 3050, 9368, 15063, v));
		}
		return out;
	}
};

TEST(DoubleUpsample, MatchesThirtyTwoBitArithmeticWhereNothingOverflows)
{
	std::mt19937 random(11);
	Samples in(4000);
	for (int16_t &x : in)
		x = static_cast<int16_t>(static_cast<int>(random() % 40001) - 20000);
	Fresh f;
	EXPECT_EQ(upsample(in, f.state), Wrapping32().run(in));
}

TEST(DoubleUpsample, FullScaleWorstCaseDoesNotOverflow)
{
	// Full-scale samples whose signs drive the difference in the last
	// section of the second chain past 2^31 (a bound of the filter's
	// impulse response, found by matching the signs to it).
	const char signs[] = "10101010101010101010101010101010101010101010101010101010"
			     "10101010101010101010101010101010101010101010101010101010"
			     "01010011";
	Samples in;
	for (const char *s = signs; *s; ++s)
		in.push_back(*s == '1' ? 32767 : -32768);
	// The overflow happens at the last of them; silence after it shows
	// what it did to the state.
	in.insert(in.end(), 8, 0);
	Fresh f;
	Samples out = upsample(in, f.state);
	EXPECT_NE(out, Wrapping32().run(in)) << "the fixture no longer overflows 32 bits";
	// Exact arithmetic: the output follows a floating-point run of the
	// same filter within a few units.
	double w[8] = {};
	auto chain = [](double *s, double a1, double a2, double a3, double v) {
		double t1 = s[0] + a1 * (v - s[1]);
		double t2 = s[1] + a2 * (t1 - s[2]);
		double y = s[2] + a3 * (t2 - s[3]);
		s[0] = v, s[1] = t1, s[2] = t2, s[3] = y;
		return std::clamp(y, -32768.0, 32767.0);
	};
	for (size_t k = 0; k < in.size(); ++k) {
		double v = in[k] + 1.0;
		EXPECT_NEAR(out[2 * k],
			    chain(w + 4, 821 / 16384.0, 6110 / 16384.0, 12382 / 16384.0, v), 8)
			<< k;
		EXPECT_NEAR(out[2 * k + 1],
			    chain(w, 3050 / 16384.0, 9368 / 16384.0, 15063 / 16384.0, v), 8)
			<< k;
	}
}

// The interpolator in exact (64-bit) arithmetic, clamped only where a
// sample leaves 16 bits.
struct Exact {
	int64_t w[8] = {};
	static int64_t q(int64_t d) { return (d >> 14) + (d < 0); }
	int16_t chain(int64_t *s, int64_t a1, int64_t a2, int64_t a3, int64_t v)
	{
		int64_t t1 = s[0] + a1 * ((v - s[1] + 8192) >> 14);
		int64_t t2 = s[1] + a2 * q(t1 - s[2]);
		int64_t y = s[2] + a3 * q(t2 - s[3]);
		s[0] = v, s[1] = t1, s[2] = t2, s[3] = y;
		return static_cast<int16_t>(std::clamp<int64_t>(y >> 14, -32768, 32767));
	}
	Samples run(const Samples &in)
	{
		Samples out;
		for (int16_t x : in) {
			int64_t v = x * 16384 + 16384;
			out.push_back(chain(w + 4, 821, 6110, 12382, v));
			out.push_back(chain(w, 3050, 9368, 15063, v));
		}
		return out;
	}
};

TEST(DoubleUpsample, WorstCaseFullScaleStreamsAreExact)
{
	// For every value a section computes or takes in, the full-scale stream
	// whose signs follow that value's impulse response (reversed) drives it
	// to its peak: these are the streams that would show a word too narrow.
	constexpr int kLength = 200;
	const double coefs[2][3] = {{821, 6110, 12382}, {3050, 9368, 15063}};
	for (int branch = 0; branch < 2; ++branch) {
		for (int value = 0; value < 6; ++value) {
			const double *a = coefs[branch];
			double s[4] = {}, response[kLength];
			for (int n = 0; n < kLength; ++n) {
				double v = n == 0, d[3], t[3];
				d[0] = v - s[1], t[0] = s[0] + a[0] / 16384 * d[0];
				d[1] = t[0] - s[2], t[1] = s[1] + a[1] / 16384 * d[1];
				d[2] = t[1] - s[3], t[2] = s[2] + a[2] / 16384 * d[2];
				s[0] = v, s[1] = t[0], s[2] = t[1], s[3] = t[2];
				response[n] = value % 2 ? t[value / 2] : d[value / 2];
			}
			Samples in;
			for (int n = kLength - 1; n >= 0; --n)
				in.push_back(response[n] >= 0 ? 32767 : -32768);
			// The peak comes with the last sample, whose output saturates
			// anyway; silence after it shows what the peak did to the state.
			in.insert(in.end(), 16, 0);
			Fresh f;
			EXPECT_EQ(upsample(in, f.state), Exact().run(in))
				<< "branch " << branch << ", value " << value;
		}
	}
}

// A 100 Hz to 3 kHz sweep of one second at the given rate.
Samples sweep(int rate)
{
	Samples out(static_cast<size_t>(rate));
	double phase = 0;
	for (int n = 0; n < rate; ++n) {
		phase += 2 * M_PI * (100 + 2900.0 * n / rate) / rate;
		out[n] = static_cast<int16_t>(lround(12000 * sin(phase)));
	}
	return out;
}

// Zero crossings in each quarter of the signal: the same counts at a new
// rate mean the same frequencies over the same time.
std::vector<int> crossings_per_quarter(const Samples &s)
{
	std::vector<int> counts(4, 0);
	for (size_t n = 1; n < s.size(); ++n)
		counts[n * 4 / s.size()] += (s[n - 1] < 0) != (s[n] < 0);
	return counts;
}

double rms(const Samples &s)
{
	double sum = 0;
	for (int16_t x : s)
		sum += double(x) * x;
	return sqrt(sum / s.size());
}

void expect_same_signal(const Samples &in, const Samples &out)
{
	std::vector<int> want = crossings_per_quarter(in), got = crossings_per_quarter(out);
	for (int q = 0; q < 4; ++q)
		EXPECT_NEAR(got[q], want[q], 3) << "quarter " << q;
	EXPECT_NEAR(rms(out) / rms(in), 1.0, 0.15);
}

TEST(Resampling, SineSweepDoubledKeepsItsFrequencies)
{
	Samples in = sweep(8000);
	Fresh f;
	Samples out = upsample(in, f.state);
	ASSERT_EQ(out.size(), 16000u);
	expect_same_signal(in, out);
}

TEST(Resampling, SineSweepHalvedKeepsItsFrequencies)
{
	Samples in = sweep(16000);
	Samples out = in;
	ASSERT_EQ(audio_pcm_half_downsample(out.data(), static_cast<int>(out.size() * 2)), 16000);
	out.resize(8000);
	expect_same_signal(in, out);
}

} // namespace
