// How tarvo-cli play sizes its bursts.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cli/FeedPacer.h"

using cli::FeedPacer;

TEST(FeedPacer, BurstFollowsTheBytesPerPicture) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, size_t>> played;  // bytes, pictures
    size_t burst;
    bool freely;
    bool started = false;  // the player took a key frame after the bursts
  } cases[] = {
      {"first burst", {}, FeedPacer::kFirstBurst, false},
      {"eight pictures' worth", {{16384, 4}}, 8 * 4096, false},
      {"small pictures: at least the floor", {{16384, 100}}, FeedPacer::kMinBurst, false},
      {"large pictures: capped", {{16384, 1}}, FeedPacer::kMaxBurst, false},
      {"an empty burst keeps the size", {{16384, 4}, {32768, 0}}, 8 * 4096, false},
      {"never a picture: feed freely", {{16384, 0}, {16384, 0}, {16384, 0}}, FeedPacer::kFirstBurst, true},
      {"after pictures, empty bursts still wait",
       {{16384, 4}, {32768, 0}, {32768, 0}, {32768, 0}}, 8 * 4096, false},
      {"junk, then a stream: paced again", {{16384, 0}, {16384, 0}, {16384, 0}},
       FeedPacer::kFirstBurst, false, true},
  };
  for (const auto& c : cases) {
    FeedPacer pacer;
    for (const auto& [bytes, pictures] : c.played) pacer.Played(bytes, pictures);
    if (c.started) pacer.PicturesStarted();
    EXPECT_EQ(pacer.NextBurst(), c.burst) << c.what;
    EXPECT_EQ(pacer.FeedFreely(), c.freely) << c.what;
  }
}
