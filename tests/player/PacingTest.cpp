#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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
      // At or below (F + 1) / 2 the steady pace: nominal, which SteadyDrain shortens by a
      // few percent while the pictures carry a backlog they do not need (a backlog under
      // F + 1 frames used to stay for good).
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

// Ages (queued to shown) of a steady stream: the drain takes back what every picture of
// half a second carried beyond the slack of a quarter period, one step of 5 % per tick.
TEST(Pacing, SteadyDrainTakesBackAStandingDelayGently) {
  const int w = static_cast<int>(SteadyDrain::WindowPictures(25));
  ASSERT_EQ(w, 12);
  SteadyDrain d;
  // A standing delay of 50 ms at 25 fps: nothing changes while the first window fills.
  for (int i = 0; i < w - 1; ++i) EXPECT_EQ(d.Shown(50, 25), 40u) << i;
  // Its smallest age was 50: 40 ms to take back, 2 ms per tick, so 38 for 20 ticks, then
  // nominal again (the windows on the way measure what is left). Never shorter than one
  // step: no burst of pictures.
  EXPECT_EQ(d.Shown(50, 25), 38u);
  EXPECT_EQ(d.Owed(), 38);
  int age = 48, shortened = 1;
  while (d.Shown(age, 25) == 38u && shortened < 100) {
    age -= 2;
    ++shortened;
  }
  EXPECT_EQ(shortened, 20);
  EXPECT_EQ(age, 10);
  for (int i = 0; i < 3 * w; ++i) EXPECT_EQ(d.Shown(10, 25), 40u) << i;

  // The smallest age of the window counts: one late picture (age 12) leaves only 2 ms.
  d.Reset();
  for (int i = 0; i < w - 1; ++i) d.Shown(i == 7 ? 12 : 80, 25);
  EXPECT_EQ(d.Shown(80, 25), 38u);
  EXPECT_EQ(d.Shown(80, 25), 40u);

  // A new window's measure replaces what was still owed, so a backlog that went away
  // meanwhile is not taken back twice.
  d.Reset();
  for (int i = 0; i < w; ++i) d.Shown(400, 25);
  EXPECT_GT(d.Owed(), 300);
  for (int i = 0; i < w; ++i) d.Shown(9, 25);
  EXPECT_EQ(d.Owed(), 0);
}

// One picture after its tick in a window is jitter; two or more mean the ticks come too
// early for this stream: they move one late-tick step (5 ms at 25 fps) later, 2 ms a tick.
TEST(Pacing, SteadyDrainMovesTicksLaterWhenPicturesKeepComingLate) {
  const int w = static_cast<int>(SteadyDrain::WindowPictures(25));
  SteadyDrain d;
  for (int i = 0; i < 2 * w; ++i) EXPECT_EQ(d.Shown(5, 25, i == 3), 40u) << i;
  d.Reset();
  for (int i = 0; i < w - 1; ++i) d.Shown(5, 25, i == 3 || i == 9);
  EXPECT_EQ(d.Shown(5, 25), 42u);
  EXPECT_EQ(d.Shown(5, 25), 42u);
  EXPECT_EQ(d.Shown(5, 25), 41u);
  EXPECT_EQ(d.Shown(5, 25), 40u);
}

TEST(Pacing, SteadyDrainStepFollowsTheRate) {
  struct Case {
    int32_t rate;
    uint32_t age, period;  // the period once a window of such ages was seen
  } cases[] = {
      {5, 1000, 190},    // 200 ms nominal, 10 ms step, windows of 2 pictures
      {12, 1000, 79},    // 83 ms nominal, 4 ms step
      {25, 11, 39},      // owed only 1 ms (11 - 10 slack), less than a step
      {1, 5000, 950},    // a window of one picture
      {1000, 5000, 1},   // 1 ms nominal: never 0
  };
  for (const auto& c : cases) {
    SteadyDrain d;
    uint32_t p = 0;
    for (uint32_t i = 0; i < SteadyDrain::WindowPictures(c.rate); ++i) p = d.Shown(c.age, c.rate);
    EXPECT_EQ(p, c.period) << c.rate;
  }
}

TEST(Pacing, ShownRateCountsTheLastSecondOnly) {
  ShownRate r;
  EXPECT_EQ(r.PerSecond(5000), 0);
  // 25 a second from t = 1000 (the tick wraps in between) to just before 3000.
  const uint32_t base = UINT32_MAX - 1500;
  for (uint32_t t = 1000; t < 3000; t += 40) r.Shown(base + t);
  EXPECT_EQ(r.PerSecond(base + 2999), 25);
  // Frozen: none shown since 2960; a second later the count is down to none.
  EXPECT_EQ(r.PerSecond(base + 3500), 12);
  EXPECT_EQ(r.PerSecond(base + 3960), 0);
  EXPECT_EQ(r.PerSecond(base + 9000), 0);
  r.Shown(base + 9001);
  EXPECT_EQ(r.PerSecond(base + 9001), 1);
  // A burst faster than any stream still counts up to what is kept, without harm.
  for (int i = 0; i < 1000; ++i) r.Shown(base + 9500);
  EXPECT_EQ(r.PerSecond(base + 9500), 256);
  r.Reset();
  EXPECT_EQ(r.PerSecond(base + 9500), 0);
}

TEST(Pacing, RateChange) {
  EXPECT_EQ(PeriodAfterRateChange(30, 20, 12), 1000u / 22);
  EXPECT_EQ(PeriodAfterRateChange(20, 20, 12), 83u);
  EXPECT_EQ(PeriodAfterRateChange(5, 20, 12), 83u);
  EXPECT_EQ(PeriodAfterRateChange(1u << 30, 0, 25), 1u);
}

}  // namespace
