#include <gtest/gtest.h>

#include "player/Pacing.h"

namespace {

using namespace player;

TEST(Pacing, NominalPeriodAndResolution) {
  struct Case {
    int32_t rate;
    uint32_t period, resolution;
  } cases[] = {
      {25, 40, 10}, {5, 200, 40}, {12, 83, 20}, {1, 1000, 170},
      // Rates beyond 1000 per second or not yet known never give a 0 ms timer.
      {1000, 1, 0}, {5000, 1, 0}, {0, 1000, 170},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NominalPeriod(c.rate), c.period) << c.rate;
    EXPECT_EQ(TimerResolution(NominalPeriod(c.rate)), c.resolution) << c.rate;
  }
}

TEST(Pacing, LagAdjustsThePeriod) {
  struct Case {
    int64_t lag;
    int32_t rate;
    uint32_t period;  // 0: leave the timer as it is
  } cases[] = {
      {30, 25, 18},  // 1000 / 55
      {27, 25, 19},
      {26, 25, 0},   // not above F + 1, above (F + 1) / 2
      {20, 25, 0},
      {14, 25, 0},
      {13, 25, 40},
      {10, 25, 40},
      {-5, 25, 40},
      // A huge lag never makes the period 0.
      {5000, 25, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PeriodForLag(c.lag, c.rate), c.period) << "lag " << c.lag;
  }
}

TEST(Pacing, DueFramesBoundedByQueuedAndWrapSafe) {
  EXPECT_EQ(DueFrames(1000 + 400, 1000, 25, 100), 10u);
  EXPECT_EQ(DueFrames(1000 + 400, 1000, 25, 7), 7u);
  // The tick count wrapped between window start and now.
  EXPECT_EQ(DueFrames(200, 0xFFFFFFFFu - 199, 25, 100), 10u);
  EXPECT_EQ(DueFrames(5000, 0, 4000, 1u << 30), 5000u);
}

TEST(Pacing, SkipModeHysteresis) {
  struct Case {
    bool on;
    uint32_t backlog;
    int32_t rate;
    bool next;
  } cases[] = {
      {false, 18, 25, true}, {false, 17, 25, false}, {true, 7, 25, true}, {true, 6, 25, false},
      {false, 10, 5, true},  {false, 9, 5, false},   {true, 6, 5, false}, {true, 7, 5, true},
      {false, 2, 1, true},   {true, 2, 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NextSkipMode(c.on, c.backlog, c.rate), c.next)
        << c.on << " " << c.backlog << " " << c.rate;
}

TEST(Pacing, RateChange) {
  EXPECT_EQ(PeriodAfterRateChange(30, 20, 12), 1000u / 22);
  EXPECT_EQ(PeriodAfterRateChange(20, 20, 12), 83u);
  EXPECT_EQ(PeriodAfterRateChange(5, 20, 12), 83u);
  EXPECT_EQ(PeriodAfterRateChange(1u << 30, 0, 25), 1u);
}

}  // namespace
