// Drives one splitter directly, to see where its records point.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "player/stream/FrameSplitter.h"
#include "tests/stream/StreamWriter.h"

namespace streamtest {

template <class S>
struct DirectSplitter {
  std::vector<uint8_t> area = std::vector<uint8_t>(kReassemblyAreaSize);
  S s{area.data(), kReassemblyAreaSize};
  std::vector<const FrameInfo*> Feed(const Bytes& chunk) {
    EXPECT_EQ(0, s.Input(chunk.data(), uint32_t(chunk.size())));
    std::vector<const FrameInfo*> out;
    while (const FrameInfo* f = s.NextFrame()) out.push_back(f);
    return out;
  }
};

// The stream yields the expected frames fed whole, in the player's blocks and in random
// chunks, recognised as the format given.
inline void ExpectSameCutsInAnyChunks(const Bytes& stream, const std::vector<Cut>& expected, StreamFormat format,
                                      uint32_t first_seed, int seeds = 4) {
  StreamFormat got;
  EXPECT_EQ(expected, FeedAll(stream, 0, &got));
  EXPECT_EQ(format, got);
  EXPECT_EQ(expected, FeedBlocks(stream, 2048));
  for (uint32_t seed = first_seed; seed < first_seed + uint32_t(seeds); ++seed)
    EXPECT_EQ(expected, FeedAll(stream, seed)) << "seed " << seed;
}

}  // namespace streamtest
