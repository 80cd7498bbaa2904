#pragma once
// 16 kHz mono 16-bit PCM WAV files in memory, the form the speech-to-text program reads.
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace bn {

inline constexpr std::uint32_t kWavRate = 16000;
inline constexpr std::size_t kWavHeaderSize = 44;
// The most samples whose data size (2 bytes each) and RIFF size (36 + data) fit in 32 bits.
inline constexpr std::uint64_t kWavMaxSamples = (0xFFFFFFFFull - 36) / 2;

// One sample as stored: clamped to [-1, 1], times 32767, truncated toward zero; NaN gives 0.
inline std::int16_t wav_sample(float v) {
  if (v != v) return 0;
  if (v < -1.0f) v = -1.0f;
  if (v > 1.0f) v = 1.0f;
  return static_cast<std::int16_t>(v * 32767.0f);
}

// The 44-byte header for `samples` samples, or an error text when they do not fit its fields.
Result<std::string> wav_header_16k(std::uint64_t samples);

// Writes the little-endian 16-bit value of each sample at `out` (2 bytes each).
void put_wav_samples(std::span<const float> samples, char* out);

// The whole file: header and samples.
Result<std::string> encode_wav_16k(std::span<const float> samples);

}  // namespace bn
