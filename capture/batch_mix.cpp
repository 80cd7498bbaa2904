/*
 * Queues two streams of floats and turns them, pair by pair, into 16-bit samples appended behind a
 * header-sized block of zeros. add fills the queues, mix_ready drains what can be paired so far,
 * and finish drains the rest and writes the real header over the zeros. After a reset, the WAV has
 * no valid header until finish succeeds.
 */
#include "capture/batch_mix.h"

#include <algorithm>
#include <cstring>

#include "base/wav.h"
#include "capture/resample.h"

namespace bn::capture {

BatchMix::BatchMix() { reset(); }

void BatchMix::reset() {
  for (auto& p : pending_) std::deque<float>().swap(p);
  wav_ = std::string(kWavHeaderSize, '\0');
  mixed_ = 0;
}

void BatchMix::add(Stream stream, const SampleBuffer& values) {
  auto& p = pending_[stream];
  for (std::size_t i = 0; i < values.size(); ++i) p.push_back(values[i]);
}

void BatchMix::mix_ready(bool system_open, bool mic_open) {
  // With 5 system and 3 mic values, 3 are mixed while the mic is open; once it closes, all 5 are,
  // the last two against silence.
  std::uint64_t n = std::max(pending_[kSystem].size(), pending_[kMic].size());
  if (system_open) n = std::min<std::uint64_t>(n, pending_[kSystem].size());
  if (mic_open) n = std::min<std::uint64_t>(n, pending_[kMic].size());
  mix(n);
}

Status BatchMix::finish() {
  mix(std::max(pending_[kSystem].size(), pending_[kMic].size()));
  auto header = wav_header_16k(mixed_);
  if (!header) return fail(header.error());
  std::memcpy(wav_.data(), header->data(), kWavHeaderSize);
  return {};
}

void BatchMix::mix(std::uint64_t n) {
  char buf[4096];
  std::size_t used = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    float v[2];
    for (int s : {kSystem, kMic}) {
      auto& p = pending_[s];
      if (p.empty()) {
        v[s] = 0.0f;
      } else {
        v[s] = p.front();
        p.pop_front();
      }
    }
    const auto u = static_cast<std::uint16_t>(wav_sample(mix_sample(v[kSystem], v[kMic])));
    buf[used++] = static_cast<char>(u & 0xFF);
    buf[used++] = static_cast<char>(u >> 8);
    // Hit exactly, as 4096 is even and each pass adds two bytes.
    if (used == sizeof buf) {
      wav_.append(buf, used);
      used = 0;
    }
  }
  wav_.append(buf, used);
  mixed_ += n;
}

}  // namespace bn::capture
