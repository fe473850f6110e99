// How tarvo-cli play sizes its bursts.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cli/FeedPacer.h"

using cli::FeedPacer;

namespace {
using Bursts = std::vector<std::pair<size_t, size_t>>;  // bytes, pictures
// n equal bursts, then last if given.
Bursts Repeat(std::pair<size_t, size_t> b, size_t n, std::pair<size_t, size_t> last = {0, 0}) {
  Bursts out(n, b);
  if (last.first) out.push_back(last);
  return out;
}
}  // namespace

TEST(FeedPacer, BurstFollowsTheBytesPerPicture) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, size_t>> played;  // bytes, pictures
    size_t burst;
    bool freely;
    bool started = false;  // the player took a key frame after the bursts
  } cases[] = {
      {"first burst", {}, FeedPacer::kFirstBurst, false},
      {"small pictures: at least the floor", {{4096, 100}}, FeedPacer::kMinBurst, false},
      {"grows by a quarter at most", {{4096, 1}}, 1280, false},
      {"eight pictures' worth, once grown", Repeat({8192, 8}, 12), 8192, false},
      {"large pictures: capped", Repeat({65536, 1}, 24), FeedPacer::kMaxBurst, false},
      // Thirty small frames after a key frame would come in at once otherwise.
      {"a burst with a key frame does not bring a backlog", Repeat({8192, 8}, 12, {40000, 4}), 10240, false},
      {"an empty burst keeps the size", Repeat({8192, 8}, 12, {8192, 0}), 8192, false},
      {"never a picture: feed freely", {{16384, 0}, {16384, 0}, {16384, 0}}, FeedPacer::kFirstBurst, true},
      {"after pictures, empty bursts still wait", {{8192, 8}, {8192, 0}, {8192, 0}, {8192, 0}}, 1280, false},
      // Small at first: the stream's start may already be in.
      {"junk, then a stream: paced again", {{16384, 0}, {16384, 0}, {16384, 0}},
       FeedPacer::kMinBurst, false, true},
  };
  for (const auto& c : cases) {
    FeedPacer pacer;
    for (const auto& [bytes, pictures] : c.played) pacer.Played(bytes, pictures);
    if (c.started) pacer.PicturesStarted();
    EXPECT_EQ(pacer.NextBurst(), c.burst) << c.what;
    EXPECT_EQ(pacer.FeedFreely(), c.freely) << c.what;
  }
}
