#pragma once
// A list of mono f32 samples kept in fixed-size chunks. Appending never moves the samples already
// stored, so an audio callback holding the buffer's lock copies only what it was just given, however
// long the recording has grown. Not thread-safe: the owner's mutex guards it.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace bn::capture {

// Storage for one chunk, its pages already touched so that filling it under a lock causes no
// page faults.
using SpareChunk = std::unique_ptr<float[]>;
SpareChunk make_spare_chunk();

class SampleBuffer {
 public:
  static constexpr std::size_t kChunkShift = 14;
  static constexpr std::size_t kChunk = std::size_t{1} << kChunkShift;  // 64 KiB of samples

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  float operator[](std::size_t i) const { return chunks_[i >> kChunkShift][i & (kChunk - 1)]; }

  // Appends `values`. When the last chunk fills up, `spare` becomes the next chunk; the caller
  // prepares it outside the lock, so no sample storage is allocated here. Without a prepared
  // spare the chunk is allocated here.
  void append(std::span<const float> values, SpareChunk& spare);
  // Convenience for callers that do not care where the allocation happens (tests, benchmarks).
  void append(std::span<const float> values);

  // Moves the whole content out, leaving this buffer empty. Constant time.
  SampleBuffer take();

  // A contiguous copy.
  std::vector<float> to_vector() const;

 private:
  std::vector<std::unique_ptr<float[]>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace bn::capture
