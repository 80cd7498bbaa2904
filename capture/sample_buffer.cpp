/*
 * Samples fill the last chunk in order, and the total count alone fixes every position: its high
 * bits give the chunk, its low 14 bits the slot.
 */
#include "capture/sample_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace bn::capture {

SpareChunk make_spare_chunk() {
  SpareChunk c(new float[SampleBuffer::kChunk]);
  std::memset(c.get(), 0, SampleBuffer::kChunk * sizeof(float));
  return c;
}

void SampleBuffer::append(std::span<const float> values, SpareChunk& spare) {
  while (!values.empty()) {
    std::size_t used = size_ & (kChunk - 1);
    if (used == 0 && size_ >> kChunkShift == chunks_.size()) {
      // The move leaves `spare` null, which tells the caller to prepare another; a second new
      // chunk in the same call is allocated here.
      chunks_.push_back(spare ? std::move(spare) : make_spare_chunk());
    }
    const std::size_t n = std::min(values.size(), kChunk - used);
    std::memcpy(chunks_.back().get() + used, values.data(), n * sizeof(float));
    size_ += n;
    values = values.subspan(n);
  }
}

void SampleBuffer::append(std::span<const float> values) {
  SpareChunk spare;
  append(values, spare);
}

SampleBuffer SampleBuffer::take() {
  SampleBuffer out;
  std::swap(out.chunks_, chunks_);
  std::swap(out.size_, size_);
  return out;
}

std::vector<float> SampleBuffer::to_vector() const {
  std::vector<float> out(size_);
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    // The last chunk may be partly filled: with 16385 samples, chunk 1 copies just one.
    const std::size_t n = std::min(kChunk, size_ - i * kChunk);
    std::memcpy(out.data() + i * kChunk, chunks_[i].get(), n * sizeof(float));
  }
  return out;
}

}  // namespace bn::capture
