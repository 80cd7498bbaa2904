#pragma once
// A batch capture's WAV, built while the capture runs: each stream arrives already at 16 kHz, and
// a value is mixed into the WAV's 16-bit samples as soon as the other stream has its value too.
// An hour costs about 115 MB instead of the 1.4 GB of both streams at 48 kHz. The bytes are those
// of mix_to_wav over the whole recording. Not thread-safe: the owner's mutex guards it.
#include <cstdint>
#include <deque>
#include <string>

#include "base/result.h"
#include "capture/sample_buffer.h"

namespace bn::capture {

class BatchMix {
 public:
  enum Stream { kSystem = 0, kMic = 1 };

  BatchMix();

  // Back to an empty recording (a new capture).
  void reset();

  // The next 16 kHz values of one stream.
  void add(Stream stream, const SampleBuffer& values);

  // Mixes every value both streams have. A stream that is not open brings nothing more, so the
  // other's values are mixed with silence at once.
  void mix_ready(bool system_open, bool mic_open);

  // Mixes what is left (the shorter stream counts as silence) and writes the header. May be called
  // again: with nothing added in between, the WAV stays the same. Fails only when the WAV's size
  // fields cannot hold the recording.
  Status finish();

  // The whole 16 kHz mono 16-bit WAV file as of the last finish().
  const std::string& wav() const { return wav_; }
  std::uint64_t samples() const { return mixed_; }

 private:
  void mix(std::uint64_t n);

  std::deque<float> pending_[2];  // values the other stream has not reached yet
  std::string wav_;               // header, then the mixed samples
  std::uint64_t mixed_ = 0;
};

}  // namespace bn::capture
