/*
 * Adds, runs and stops timers on CTimerThread, with a callback that counts its runs through the
 * user value and WaitUntil polling for the effects.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "netclient/TimerThread.h"

namespace {

std::atomic<int> g_runs{0};
void Count(int32_t, uintptr_t user) { reinterpret_cast<std::atomic<int>*>(user)->fetch_add(1); }

// Sleeps at most ms times and then asks once more, so done may be called again after it was true
// and must not change anything.
bool WaitUntil(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms && !done(); ++i) platform::Sleep(1);
  return done();
}

TEST(TimerThread, RefusesBadEntriesAndBoundsThePeriod) {
  CTimerThread timer;
  std::atomic<int> runs{0};
  auto user = reinterpret_cast<uintptr_t>(&runs);
  EXPECT_EQ(timer.AddTimer(-1, 100, &Count, user), -1);
  EXPECT_EQ(timer.AddTimer(1, 100, nullptr, user), -1);
  EXPECT_EQ(timer.AddTimer(7, 5, &Count, user), 7);
  EXPECT_EQ(timer.PeriodOf(7), 10u);
  EXPECT_EQ(timer.AddTimer(7, 50, &Count, user), -1);  // id taken
  EXPECT_TRUE(WaitUntil([&] { return runs.load() >= 3; }, 2000));
  timer.StopTimer(7);
  EXPECT_TRUE(WaitUntil([&] { return !timer.LoopRunning(); }, 1000));
  // The counter is declared after the timer and so destroyed first; the loop must have ended
  // before the test returns.
  EXPECT_TRUE(timer.JoinIdle(1000));
}

TEST(TimerThread, LoopEndsWhenEmptyAndStartsAgain) {
  CTimerThread timer;
  std::atomic<int> runs{0};
  auto user = reinterpret_cast<uintptr_t>(&runs);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(timer.AddTimer(round, 10, &Count, user), round);
    EXPECT_TRUE(timer.LoopRunning());
    // The count carries over between rounds, so each round waits for a rise above its own start.
    int before = runs.load();
    EXPECT_TRUE(WaitUntil([&] { return runs.load() > before; }, 2000));
    timer.StopTimer(round);
    EXPECT_TRUE(WaitUntil([&] { return !timer.LoopRunning(); }, 1000));
  }
  EXPECT_TRUE(timer.JoinIdle(1000));
}

}  // namespace
