/*
 * Checks the WAV encoder by reading its output back at fixed byte offsets. The two little-endian
 * readers decode header fields and samples independently of the host's byte order.
 */
#include "base/wav.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Starts at the highest byte and shifts down to the lowest, so 2A 00 00 00 reads as 42. The
// unsigned char cast stops bytes above 0x7F from sign-extending.
std::uint32_t u32_at(const std::string& s, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[off + i]);
  return v;
}
std::uint16_t u16_at(const std::string& s, std::size_t off) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[off]) | (static_cast<unsigned char>(s[off + 1]) << 8));
}

}  // namespace

TEST(Wav, HeaderFieldsAreTheFixedLayout) {
  const std::vector<float> samples(3, 0.0f);
  auto wav = bn::encode_wav_16k(samples);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 44u + 6u);
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(*wav, 4), 36u + 6u);
  EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(*wav, 16), 16u);
  EXPECT_EQ(u16_at(*wav, 20), 1u);
  EXPECT_EQ(u16_at(*wav, 22), 1u);
  EXPECT_EQ(u32_at(*wav, 24), 16000u);
  EXPECT_EQ(u32_at(*wav, 28), 32000u);
  EXPECT_EQ(u16_at(*wav, 32), 2u);
  EXPECT_EQ(u16_at(*wav, 34), 16u);
  EXPECT_EQ(wav->substr(36, 4), "data");
  EXPECT_EQ(u32_at(*wav, 40), 6u);
}

TEST(Wav, EmptyListIsJustTheHeader) {
  auto wav = bn::encode_wav_16k({});
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 44u);
  EXPECT_EQ(u32_at(*wav, 4), 36u);
  EXPECT_EQ(u32_at(*wav, 40), 0u);
}

TEST(Wav, SampleConversionClampsScalesAndTruncates) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // 0.5 * 32767 is 16383.5, so 16383 shows truncation, not rounding. Infinities clamp like other
  // values out of range.
  const Case cases[] = {
      {0.0f, 0},           {1.0f, 32767},      {-1.0f, -32767},    {2.5f, 32767},
      {-7.0f, -32767},     {0.5f, 16383},      {-0.5f, -16383},    {0.99999f, 32766},
      {1e-6f, 0},          {-1e-6f, 0},        {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767}, {-std::numeric_limits<float>::infinity(), -32767},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bn::wav_sample(c.in), c.out) << c.in;
    auto wav = bn::encode_wav_16k(std::vector<float>{c.in});
    ASSERT_TRUE(wav);
    // The first sample sits right after the 44-byte header; the cast brings back its sign.
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(*wav, 44)), c.out) << c.in;
  }
}

TEST(Wav, TooManySamplesForTheSizeFieldsIsAnErrorNotAWrappedHeader) {
  // Only the header is built, so the limit is tested without allocating 4 GiB. At 2147483629
  // samples the RIFF size is 4294967294; one more sample would make it exactly 2^32, which wraps
  // to 0.
  auto ok = bn::wav_header_16k(bn::kWavMaxSamples);
  ASSERT_TRUE(ok);
  EXPECT_EQ(u32_at(*ok, 4), 36u + static_cast<std::uint32_t>(bn::kWavMaxSamples * 2));
  auto too_big = bn::wav_header_16k(bn::kWavMaxSamples + 1);
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().find("WAV too large"), std::string::npos);
}
