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

// The values of resample_to_16k, bit for bit, for a stream that arrives in pieces: push() gives
// every value that the samples so far decide, finish() the rest once the stream has ended (the last
// sample repeated past the end). Only the few samples a later value still needs are kept.
class StreamResampler {
 public:
  StreamResampler() = default;  // rate 0: gives nothing
  explicit StreamResampler(std::uint32_t rate);

  // Appends to `out` the values the samples received so far decide.
  void push(std::span<const float> in, std::vector<float>& out);
  // Appends the values that are left once no sample follows; push() must not be called after it.
  void finish(std::vector<float>& out);

 private:
  float at(std::uint64_t i, std::span<const float> in, std::uint64_t in_start) const;
  void advance();

  std::uint32_t rate_ = 0;
  std::uint32_t den_ = 1, q_ = 0, r_ = 0;
  float inv_den_ = 1.0f;
  std::uint64_t received_ = 0;  // samples pushed
  std::uint64_t given_ = 0;     // values given
  std::uint64_t k_ = 0;         // the next value reads samples k_ and k_ + 1 ...
  std::uint32_t rem_ = 0;       // ... at fraction rem_ / den_ between them
  std::uint64_t held_from_ = 0;  // index of held_[0]
  std::vector<float> held_;      // the samples from held_from_ to received_ - 1
};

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
