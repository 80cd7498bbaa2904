#include "capture/resample.h"

#include <algorithm>
#include <numeric>

#include "base/wav.h"

namespace bn::capture {

namespace {

constexpr std::uint32_t kOut = 16000;

// The value at fraction rem * inv_den between a and b. Both resamplers use this one expression, so
// their values agree bit for bit.
inline float interpolate(float a, float b, std::uint32_t rem, float inv_den) {
  const float frac = rem == 0 ? 0.0f : static_cast<float>(rem) * inv_den;
  return (b - a) * frac + a;
}

// Reads a source's 16 kHz values one after the other. Position i * rate / 16000 is kept as the
// index k and the remainder rem (in units of 1/den), advanced by whole steps: no rounding builds up.
template <class Source>
class Resampler {
 public:
  // Nothing is read unless n > 0 and rate > 0.
  Resampler(const Source& x, std::size_t n, std::uint32_t rate) : x_(x), last_(n == 0 ? 0 : n - 1) {
    if (rate == 0) return;
    const std::uint32_t g = std::gcd(rate, kOut);
    den_ = kOut / g;
    const std::uint32_t num = rate / g;
    q_ = num / den_;
    r_ = num % den_;
    inv_den_ = 1.0f / static_cast<float>(den_);
  }

  float next() {
    const float a = x_[std::min(k_, last_)];
    const float b = x_[std::min(k_ + 1, last_)];
    const float v = interpolate(a, b, rem_, inv_den_);
    k_ += q_;
    rem_ += r_;
    if (rem_ >= den_) {
      rem_ -= den_;
      ++k_;
    }
    return v;
  }

 private:
  const Source& x_;
  std::size_t last_;
  std::size_t k_ = 0;
  std::uint32_t rem_ = 0;
  std::uint32_t den_ = 1, q_ = 0, r_ = 0;
  float inv_den_ = 1.0f;
};

// A stream's 16 kHz values on demand: interpolated, copied at 16 kHz, 0 past its end.
template <class Source>
class Stream16k {
 public:
  Stream16k(const Source& x, std::size_t n, std::uint32_t rate)
      : x_(x), length_(resampled_length(n, rate)), copy_(rate == kOut), resampler_(x, n, rate) {}
  std::uint64_t length() const { return length_; }
  // Value i; called with i = 0, 1, 2, ... in order.
  float at(std::uint64_t i) {
    if (i >= length_) return 0.0f;
    if (copy_) return x_[static_cast<std::size_t>(i)];
    return resampler_.next();
  }

 private:
  const Source& x_;
  std::uint64_t length_;
  bool copy_;
  Resampler<Source> resampler_;
};

}  // namespace

std::uint64_t resampled_length(std::uint64_t n, std::uint32_t rate) {
  if (n == 0 || rate == 0) return 0;
  if (rate == kOut) return n;
  // n * 16000 fits in 64 bits for any buffer that fits in memory.
  return n * kOut / rate;
}

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate) {
  Stream16k<std::span<const float>> s(samples, samples.size(), rate);
  std::vector<float> out(static_cast<std::size_t>(s.length()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = s.at(i);
  return out;
}

StreamResampler::StreamResampler(std::uint32_t rate) : rate_(rate) {
  if (rate == 0 || rate == kOut) return;
  const std::uint32_t g = std::gcd(rate, kOut);
  den_ = kOut / g;
  const std::uint32_t num = rate / g;
  q_ = num / den_;
  r_ = num % den_;
  inv_den_ = 1.0f / static_cast<float>(den_);
  held_.reserve(rate / kOut + 4);
}

float StreamResampler::at(std::uint64_t i, std::span<const float> in, std::uint64_t in_start) const {
  return i < in_start ? held_[static_cast<std::size_t>(i - held_from_)] : in[static_cast<std::size_t>(i - in_start)];
}

void StreamResampler::advance() {
  k_ += q_;
  rem_ += r_;
  if (rem_ >= den_) {
    rem_ -= den_;
    ++k_;
  }
}

void StreamResampler::push(std::span<const float> in, std::vector<float>& out) {
  if (rate_ == 0 || in.empty()) return;
  if (rate_ == kOut) {
    out.insert(out.end(), in.begin(), in.end());
    received_ += in.size();
    given_ += in.size();
    return;
  }
  const std::uint64_t start = received_;
  received_ += in.size();
  // A value is given once both its samples are here, and only while the stream is long enough to
  // have it at all: a stream that ends now has resampled_length(received_) values.
  const std::uint64_t length = resampled_length(received_, rate_);
  while (given_ < length && k_ + 1 < received_) {
    out.push_back(interpolate(at(k_, in, start), at(k_ + 1, in, start), rem_, inv_den_));
    ++given_;
    advance();
  }
  // Later values read sample k_ on, and finish() the last sample.
  const std::uint64_t keep = std::min(k_, received_ - 1);
  if (keep >= start) {
    held_.assign(in.begin() + static_cast<std::ptrdiff_t>(keep - start), in.end());
  } else {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keep - held_from_));
    held_.insert(held_.end(), in.begin(), in.end());
  }
  held_from_ = keep;
}

void StreamResampler::finish(std::vector<float>& out) {
  if (rate_ == 0 || rate_ == kOut || received_ == 0) return;
  const std::uint64_t length = resampled_length(received_, rate_);
  const std::uint64_t last = received_ - 1;
  while (given_ < length) {
    const float a = held_[static_cast<std::size_t>(std::min(k_, last) - held_from_)];
    const float b = held_[static_cast<std::size_t>(std::min(k_ + 1, last) - held_from_)];
    out.push_back(interpolate(a, b, rem_, inv_den_));
    ++given_;
    advance();
  }
}

std::vector<float> mix_streams(std::span<const float> a, std::span<const float> b) {
  std::vector<float> out(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = mix_sample(i < a.size() ? a[i] : 0.0f, i < b.size() ? b[i] : 0.0f);
  }
  return out;
}

Result<MixedWav> mix_to_wav(const SampleBuffer& system, std::uint32_t system_rate, const SampleBuffer& mic,
                            std::uint32_t mic_rate) {
  Stream16k<SampleBuffer> s(system, system.size(), system_rate);
  Stream16k<SampleBuffer> m(mic, mic.size(), mic_rate);
  const std::uint64_t n = std::max(s.length(), m.length());
  auto header = wav_header_16k(n);
  if (!header) return fail(header.error());
  MixedWav out;
  out.samples = n;
  out.wav = std::move(*header);
  // Every byte is written below, so the samples' space is not zero-filled first. The callback's size
  // argument may be the grown capacity, so it returns the size it wrote.
  const std::size_t size = kWavHeaderSize + static_cast<std::size_t>(n) * 2;
  out.wav.resize_and_overwrite(size, [&](char* buf, std::size_t) {
    char* p = buf + kWavHeaderSize;
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto u = static_cast<std::uint16_t>(wav_sample(mix_sample(s.at(i), m.at(i))));
      *p++ = static_cast<char>(u & 0xFF);
      *p++ = static_cast<char>(u >> 8);
    }
    return size;
  });
  return out;
}

}  // namespace bn::capture
