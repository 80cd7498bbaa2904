/*
 * Checks that samples keep their order and values across chunk boundaries, and that a buffer
 * emptied by a take can be filled again.
 */
#include "capture/sample_buffer.h"

#include <numeric>

#include <gtest/gtest.h>

using bn::capture::SampleBuffer;

TEST(SampleBuffer, AppendsAcrossChunksAndIndexesInOrder) {
  SampleBuffer b;
  bn::capture::SpareChunk spare = bn::capture::make_spare_chunk();
  // 5468 samples, so the third append runs from 10936 to 16404 and straddles the first chunk
  // boundary at 16384.
  std::vector<float> part(SampleBuffer::kChunk / 3 + 7);
  float next = 0;
  for (int round = 0; round < 10; ++round) {
    for (auto& v : part) v = next++;
    b.append(part, spare);
    if (!spare) spare = bn::capture::make_spare_chunk();
  }
  ASSERT_EQ(b.size(), part.size() * 10);
  for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], static_cast<float>(i));
  const auto flat = b.to_vector();
  ASSERT_EQ(flat.size(), b.size());
  EXPECT_EQ(flat.back(), static_cast<float>(b.size() - 1));
}

TEST(SampleBuffer, TakeMovesEverythingOutAndLeavesItEmpty) {
  SampleBuffer b;
  std::vector<float> v(SampleBuffer::kChunk + 1);
  std::iota(v.begin(), v.end(), 0.0f);
  b.append(v);
  SampleBuffer t = b.take();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(t.size(), v.size());
  EXPECT_EQ(t.to_vector(), v);
  // Works only if the take reset both the chunk list and the count.
  b.append(std::vector<float>{5.0f});
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], 5.0f);
}
