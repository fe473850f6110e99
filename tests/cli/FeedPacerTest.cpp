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
      {"eight pictures' worth", {{16384, 16}}, 8 * 1024, false},
      {"small pictures: at least the floor", {{16384, 100}}, FeedPacer::kMinBurst, false},
      {"grows by a quarter at most", {{16384, 1}}, 20480, false},
      {"large pictures: capped", std::vector<std::pair<size_t, size_t>>(12, {65536, 1}),
       FeedPacer::kMaxBurst, false},
      // Thirty small frames after a key frame would come in at once otherwise.
      {"a burst with a key frame does not bring a backlog", {{16384, 16}, {40000, 4}}, 10240, false},
      {"an empty burst keeps the size", {{16384, 16}, {32768, 0}}, 8 * 1024, false},
      {"never a picture: feed freely", {{16384, 0}, {16384, 0}, {16384, 0}}, FeedPacer::kFirstBurst, true},
      {"after pictures, empty bursts still wait",
       {{16384, 16}, {32768, 0}, {32768, 0}, {32768, 0}}, 8 * 1024, false},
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
