#pragma once
// 16 kHz resampling, mixing and the mix's WAV form.
//
// Positions are exact: output i reads input position i * rate / 16000, kept as an integer index
// and remainder, so long recordings do not drift; only the interpolation is done in f32. There is
// no low-pass filter: downsampling only interpolates.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/sample_buffer.h"

namespace bn::capture {

// floor(n * 16000 / rate), exactly; 0 when n or rate is 0.
std::uint64_t resampled_length(std::uint64_t n, std::uint32_t rate);

// The samples at 16 kHz: empty when the list is empty or the rate is 0, a copy at 16000 Hz,
// otherwise linear interpolation with the last sample repeated past the end.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

// a[i] + b[i] (a missing value counts as 0) clamped to [-1, 1]; NaN stays NaN.
inline float mix_sample(float a, float b) {
  float v = a + b;
  if (v < -1.0f) v = -1.0f;
  if (v > 1.0f) v = 1.0f;
  return v;
}
std::vector<float> mix_streams(std::span<const float> a, std::span<const float> b);

struct MixedWav {
  std::string wav;           // the whole 16 kHz mono 16-bit WAV file
  std::uint64_t samples = 0;  // samples in it
};

// encode_wav_16k(mix_streams(resample_to_16k(system), resample_to_16k(mic))) in one pass, straight
// from the buffers, without the intermediate lists. Fails only when the WAV's size fields cannot
// hold the result.
Result<MixedWav> mix_to_wav(const SampleBuffer& system, std::uint32_t system_rate, const SampleBuffer& mic,
                            std::uint32_t mic_rate);

}  // namespace bn::capture
