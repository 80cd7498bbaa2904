#include "capture/resample.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/wav.h"
#include "capture/batch_mix.h"

using namespace bn::capture;

namespace {

SampleBuffer buffer_of(const std::vector<float>& v) {
  SampleBuffer b;
  b.append(v);
  return b;
}

std::vector<float> ramp(std::size_t n, std::uint32_t seed = 1) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<float>(i * seed) * 0.01f) * 0.8f;
  return v;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Splits n into pieces: all of size `size`, or random sizes up to `size` when random is set.
std::vector<std::size_t> pieces(std::size_t n, std::size_t size, bool random, std::mt19937& rng) {
  std::vector<std::size_t> out;
  while (n > 0) {
    std::size_t p = random ? std::uniform_int_distribution<std::size_t>(1, size)(rng) : size;
    p = std::min(p, n);
    out.push_back(p);
    n -= p;
  }
  return out;
}

std::vector<float> stream_resample(const std::vector<float>& x, std::uint32_t rate, const std::vector<std::size_t>& cut) {
  StreamResampler r(rate);
  std::vector<float> out;
  std::size_t at = 0;
  for (std::size_t p : cut) {
    r.push(std::span<const float>(x).subspan(at, p), out);
    at += p;
  }
  r.finish(out);
  r.finish(out);  // a second finish gives nothing more
  return out;
}

}  // namespace

TEST(Resample, ExamplesAtCommonRates) {
  EXPECT_EQ(resample_to_16k(std::vector<float>{0, 1}, 8000), (std::vector<float>{0, 0.5f, 1, 1}));
  EXPECT_EQ(resample_to_16k(std::vector<float>{0, 3, 6}, 48000), (std::vector<float>{0}));
  EXPECT_EQ(resample_to_16k(std::vector<float>(48000, 0.25f), 48000).size(), 16000u);
  EXPECT_TRUE(resample_to_16k(std::vector<float>{1, 2, 3}, 0).empty());
  EXPECT_TRUE(resample_to_16k({}, 48000).empty());
  const std::vector<float> same{0.1f, -0.2f, 0.3f};
  EXPECT_EQ(resample_to_16k(same, 16000), same);
}

TEST(Resample, LengthIsExactFloorOfTheRatio) {
  struct Case {
    std::uint64_t n;
    std::uint32_t rate;
    std::uint64_t out;
  };
  const Case cases[] = {
      {0, 48000, 0},         {5, 0, 0},           {2, 8000, 4},         {3, 48000, 1},
      {2, 48000, 0},         {44100, 44100, 16000}, {44099, 44100, 15999}, {7, 16000, 7},
      // An hour at 44.1 kHz: 58,800,000 output samples exactly, not one off.
      {44100ull * 3600, 44100, 16000ull * 3600},
      {48000ull * 3600 * 10, 48000, 16000ull * 3600 * 10},
  };
  for (const auto& c : cases) EXPECT_EQ(resampled_length(c.n, c.rate), c.out) << c.n << " @ " << c.rate;
}

TEST(Resample, InterpolatesBetweenNeighboursAndRepeatsTheLastSample) {
  // 12 kHz: step 3/4 of an input sample per output sample.
  const auto out = resample_to_16k(std::vector<float>{0, 4, 8}, 12000);
  EXPECT_EQ(out, (std::vector<float>{0, 3, 6, 8}));
}

// With f32 positions (p = i / r) the index goes wrong once 3i passes 2^24 (about six minutes at
// 48 kHz): every output must still be exactly input 3i, seven minutes in.
TEST(Resample, PositionsStayExactInLongRecordings) {
  const std::size_t n = 48000ull * 60 * 7;
  std::vector<float> x(n);
  for (std::size_t k = 0; k < n; ++k) x[k] = static_cast<float>(k % 997);
  const auto out = resample_to_16k(x, 48000);
  ASSERT_EQ(out.size(), n / 3);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < out.size(); ++i) wrong += out[i] != x[3 * i];
  EXPECT_EQ(wrong, 0u);
}

TEST(Mix, SumsClampsAndPadsTheShorterList) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto m = mix_streams(std::vector<float>{0.75f, -0.75f, 0.25f, nan, 2.0f}, std::vector<float>{0.5f, -0.5f});
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[1], -1.0f);
  EXPECT_EQ(m[2], 0.25f);
  EXPECT_TRUE(std::isnan(m[3]));
  EXPECT_EQ(m[4], 1.0f);
  EXPECT_TRUE(mix_streams({}, {}).empty());
  EXPECT_EQ(mix_streams({}, std::vector<float>{-3.0f, 0.5f}), (std::vector<float>{-1.0f, 0.5f}));
}

// The one-pass batch mix from the chunked buffers equals resample, mix and encode done one by one.
TEST(Mix, MixToWavEqualsTheStepByStepComposition) {
  struct Case {
    std::size_t ns;
    std::uint32_t rs;
    std::size_t nm;
    std::uint32_t rm;
  };
  const Case cases[] = {
      {48000, 48000, 44100, 44100}, {100000, 44100, 10, 8000}, {0, 48000, 16000, 16000},
      {70000, 22050, 70000, 0},     {0, 0, 0, 0},              {SampleBuffer::kChunk * 3 + 5, 32000, 3, 96000},
  };
  for (const auto& c : cases) {
    const auto s = ramp(c.ns, 3);
    const auto m = ramp(c.nm, 7);
    auto expected = bn::encode_wav_16k(mix_streams(resample_to_16k(s, c.rs), resample_to_16k(m, c.rm)));
    ASSERT_TRUE(expected);
    auto got = mix_to_wav(buffer_of(s), c.rs, buffer_of(m), c.rm);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->samples, (expected->size() - 44) / 2);
    EXPECT_EQ(got->wav, *expected) << c.ns << "@" << c.rs << " + " << c.nm << "@" << c.rm;
  }
}

TEST(Mix, LoopbackAndMicAtTheSameIndexClampToFullScale) {
  auto wav = mix_to_wav(buffer_of({0.75f}), 16000, buffer_of({0.5f}), 16000);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->samples, 1u);
  EXPECT_EQ(static_cast<unsigned char>(wav->wav[44]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(wav->wav[45]), 0x7F);
}

// The streaming resampler gives the one-shot values bit for bit, however the stream is cut.
TEST(StreamResample, SameBitsAsOneShotOverAnyChunking) {
  std::mt19937 rng(11);
  std::vector<float> x = ramp(20011, 5);
  // Values whose arithmetic is easy to get subtly different: infinities, NaN, negative zero.
  x[100] = std::numeric_limits<float>::infinity();
  x[101] = -std::numeric_limits<float>::infinity();
  x[3000] = std::numeric_limits<float>::quiet_NaN();
  x[5000] = -0.0f;
  for (std::uint32_t rate : {44100u, 48000u, 96000u, 16000u, 22050u, 8000u, 11025u}) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{7}, x.size()}) {
      const std::vector<float> in(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
      const auto expected = resample_to_16k(in, rate);
      for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{480}, std::size_t{4096}}) {
        for (bool random : {false, true}) {
          SCOPED_TRACE(testing::Message() << rate << " Hz, " << n << " samples, pieces of " << (random ? "up to " : "")
                                          << size);
          EXPECT_TRUE(same_bits(stream_resample(in, rate, pieces(n, size, random, rng)), expected));
        }
      }
    }
  }
  // Rate 0 gives nothing however much arrives.
  EXPECT_TRUE(stream_resample(x, 0, {5, 5}).empty());
}

// The batch mix fed piece by piece, mixing whenever the capture thread would, makes the WAV that
// mix_to_wav makes of the whole recording at once.
TEST(BatchMixTest, SameWavAsMixingTheWholeRecordingAtOnce) {
  struct Case {
    std::size_t ns;
    std::uint32_t rs;
    std::size_t nm;
    std::uint32_t rm;
  };
  const Case cases[] = {
      {48000, 48000, 44100, 44100}, {100000, 44100, 10, 8000}, {0, 48000, 16000, 16000},
      {70000, 22050, 70000, 0},     {0, 0, 0, 0},              {SampleBuffer::kChunk * 3 + 5, 96000, 3, 96000},
      {50000, 48000, 0, 48000},
  };
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ns << "@" << c.rs << " + " << c.nm << "@" << c.rm);
    auto s = ramp(c.ns, 3);
    auto m = ramp(c.nm, 7);
    if (c.ns > 10) s[c.ns / 2] = 2.5f;  // clamped in the mix
    const auto expected = mix_to_wav(buffer_of(s), c.rs, buffer_of(m), c.rm);
    ASSERT_TRUE(expected);

    BatchMix mix;
    StreamResampler rs(c.rs), rm(c.rm);
    std::size_t at_s = 0, at_m = 0;
    std::vector<float> out;
    while (at_s < s.size() || at_m < m.size()) {
      // Each stream brings a random piece; then the capture thread's step, with both streams open.
      for (auto [x, at, r, which] : {std::tuple{&s, &at_s, &rs, BatchMix::kSystem}, std::tuple{&m, &at_m, &rm, BatchMix::kMic}}) {
        const std::size_t p = std::min(x->size() - *at, std::uniform_int_distribution<std::size_t>(0, 3000)(rng));
        out.clear();
        r->push(std::span<const float>(*x).subspan(*at, p), out);
        *at += p;
        mix.add(which, buffer_of(out));
      }
      mix.mix_ready(c.rs != 0, c.rm != 0);
    }
    for (auto [r, which] : {std::pair{&rs, BatchMix::kSystem}, std::pair{&rm, BatchMix::kMic}}) {
      out.clear();
      r->finish(out);
      mix.add(which, buffer_of(out));
    }
    ASSERT_TRUE(mix.finish());
    EXPECT_EQ(mix.samples(), expected->samples);
    EXPECT_TRUE(mix.wav() == expected->wav);
    // Finishing again changes nothing; a reset is an empty recording.
    ASSERT_TRUE(mix.finish());
    EXPECT_TRUE(mix.wav() == expected->wav);
    mix.reset();
    ASSERT_TRUE(mix.finish());
    EXPECT_EQ(mix.wav(), bn::wav_header_16k(0).value());
  }
}

// Every length from 0 to 64 samples, with the two streams as long, one empty, or one a sample
// shorter: the WAV is exactly 44 + 2n bytes, as its header says, and equals the step-by-step form.
TEST(Mix, MixToWavOfEveryLengthUpTo64HasTheSizeItsHeaderStates) {
  auto u32_at = [](const std::string& s, std::size_t off) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[off + i]);
    return v;
  };
  for (std::size_t n = 0; n <= 64; ++n) {
    const std::size_t other_lengths[] = {n, 0, n == 0 ? 0 : n - 1};
    for (std::size_t nm : other_lengths) {
      SCOPED_TRACE(testing::Message() << n << " + " << nm << " samples");
      const auto s = ramp(n, 3);
      const auto m = ramp(nm, 7);
      auto got = mix_to_wav(buffer_of(s), 16000, buffer_of(m), 16000);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->samples, n);
      ASSERT_EQ(got->wav.size(), 44 + 2 * n);
      EXPECT_EQ(u32_at(got->wav, 4), 36 + 2 * n);
      EXPECT_EQ(u32_at(got->wav, 40), 2 * n);
      EXPECT_EQ(got->wav, bn::encode_wav_16k(mix_streams(s, m)).value());
    }
  }
}
