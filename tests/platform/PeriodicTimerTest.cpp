#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/PeriodicTimer.h"
#include "platform/Thread.h"

using namespace platform;

namespace {
// Waits up to 5 s for a condition that a working timer meets within milliseconds.
bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000 && !cond(); ++i) Sleep(1);
  return cond();
}
}  // namespace

TEST(PeriodicTimer, TicksUntilKilled) {
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(5, [&] { ++ticks; }));
  EXPECT_TRUE(Eventually([&] { return ticks >= 3; }));
  timer.Kill();
  int after_kill = ticks;
  EXPECT_GE(after_kill, 3);
  Sleep(30);
  EXPECT_EQ(ticks, after_kill);
  EXPECT_FALSE(timer.Active());
}

TEST(PeriodicTimer, KillFromOtherThreadWaitsForCallbackInProgress) {
  std::atomic<bool> inside{false}, finished{false};
  PeriodicTimer timer;
  timer.Start(1, [&] {
    inside = true;
    Sleep(50);
    finished = true;
  });
  while (!inside) Sleep(1);
  timer.Kill();
  EXPECT_TRUE(finished);
}

TEST(PeriodicTimer, KillFromOwnCallbackReturnsAtOnce) {
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  timer.Start(2, [&] {
    ++ticks;
    timer.Kill();
  });
  ASSERT_TRUE(Eventually([&] { return ticks >= 1; }));
  Sleep(50);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.Active());
}

TEST(PeriodicTimer, CallbackMayRecreateItsTimer) {
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  std::function<void()> cb = [&] {
    ++ticks;
    timer.Start(3, cb);  // new period, as the display step does
  };
  timer.Start(3, cb);
  EXPECT_TRUE(Eventually([&] { return ticks >= 3; }));
  timer.Kill();
  int after = ticks;
  EXPECT_GE(after, 3);
  Sleep(30);
  EXPECT_EQ(ticks, after);
}

TEST(PeriodicTimer, OutsideKillWinsOverRecreation) {
  // A callback that re-creates the timer while another thread kills it must not
  // leave a timer running behind the killer.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ticks{0};
    PeriodicTimer timer;
    std::function<void()> cb = [&] {
      ++ticks;
      Sleep(1);
      timer.Start(1, cb);
    };
    timer.Start(1, cb);
    Sleep(5);
    timer.Kill();
    int after = ticks;
    Sleep(10);
    EXPECT_EQ(ticks, after) << "round " << round;
    EXPECT_FALSE(timer.Active());
  }
}

TEST(PeriodicTimer, ZeroPeriodIsOneMillisecond) {
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  const uint32_t start = TickCount();
  timer.Start(0, [&] { ++ticks; });
  Sleep(30);
  EXPECT_TRUE(Eventually([&] { return ticks > 0; }));
  timer.Kill();
  // About one a millisecond, not a busy loop.
  EXPECT_LE(ticks, static_cast<int>(TickCount() - start) + 5);
}

TEST(PeriodicTimer, KillFromAnotherTimersCallbackStillWaits) {
  std::atomic<bool> inside{false}, finished{false}, killed{false};
  PeriodicTimer slow, killer;
  slow.Start(1, [&] {
    inside = true;
    Sleep(30);
    finished = true;
  });
  while (!inside) Sleep(1);
  killer.Start(1, [&] {
    if (killed.exchange(true)) return;
    slow.Kill();
    EXPECT_TRUE(finished);
  });
  while (!killed) Sleep(1);
  killer.Kill();
  EXPECT_FALSE(slow.Active());
}

TEST(PeriodicTimer, KilledFromOwnCallbackThenRestartedThere) {
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  std::function<void()> cb = [&] {
    ++ticks;
    timer.Kill();
    timer.Start(2, cb);
  };
  timer.Start(2, cb);
  // Restarted from its own callback again and again.
  EXPECT_TRUE(Eventually([&] { return ticks >= 3; }));
  timer.Kill();
  int after = ticks;
  EXPECT_GE(after, 3);
  Sleep(20);
  EXPECT_EQ(ticks, after);
}

// An idle timer ticks no more until it is resumed, and then goes on ticking.
TEST(PeriodicTimer, IdleUntilResumed) {
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(2, [&] {
    if (++ticks == 3) timer.Idle();
  }));
  ASSERT_TRUE(Eventually([&] { return ticks >= 3; }));
  Sleep(40);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(timer.Active());
  timer.Resume();
  EXPECT_TRUE(Eventually([&] { return ticks >= 6; }));
  timer.Kill();
}

// A resume that comes while the callback decides to idle wins: the thing it waits for
// is there already.
TEST(PeriodicTimer, ResumeDuringTheCallbackCancelsItsIdle) {
  std::atomic<int> ticks{0};
  std::atomic<bool> inside{false}, resumed{false};
  PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(2, [&] {
    if (++ticks != 1) return;
    inside = true;
    while (!resumed) Sleep(1);
    timer.Idle();
  }));
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  timer.Resume();
  resumed = true;
  EXPECT_TRUE(Eventually([&] { return ticks >= 3; }));
  timer.Kill();
}

TEST(PeriodicTimer, KillEndsAnIdleTimer) {
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(2, [&] {
    ++ticks;
    timer.Idle();
  }));
  ASSERT_TRUE(Eventually([&] { return ticks >= 1; }));
  timer.Kill();
  EXPECT_FALSE(timer.Active());
  timer.Resume();  // nothing left to resume
  Sleep(20);
  EXPECT_EQ(ticks, 1);
}
