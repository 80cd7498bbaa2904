#include "capture/sample_buffer.h"

#include <algorithm>
#include <utility>

namespace bn::capture {

std::vector<float> make_spare_chunk() {
  std::vector<float> v;
  v.reserve(SampleBuffer::kChunk);
  return v;
}

void SampleBuffer::append(std::span<const float> values, std::vector<float>& spare) {
  while (!values.empty()) {
    if (chunks_.empty() || chunks_.back().size() == kChunk) {
      if (spare.capacity() < kChunk) spare = make_spare_chunk();
      spare.clear();
      chunks_.push_back(std::move(spare));
      spare = std::vector<float>();
    }
    auto& last = chunks_.back();
    const std::size_t n = std::min(values.size(), kChunk - last.size());
    last.insert(last.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    size_ += n;
    values = values.subspan(n);
  }
}

void SampleBuffer::append(std::span<const float> values) {
  std::vector<float> spare;
  append(values, spare);
}

SampleBuffer SampleBuffer::take() {
  SampleBuffer out;
  std::swap(out.chunks_, chunks_);
  std::swap(out.size_, size_);
  return out;
}

std::vector<float> SampleBuffer::to_vector() const {
  std::vector<float> out;
  out.reserve(size_);
  for (const auto& c : chunks_) out.insert(out.end(), c.begin(), c.end());
  return out;
}

}  // namespace bn::capture
