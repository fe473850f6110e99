#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sched.h>

#include "platform/Thread.h"

using namespace platform;

TEST(Thread, JoinWaitsForTheBody) {
  std::atomic<int> value{0};
  Thread t;
  ASSERT_TRUE(t.Start([&] {
    Sleep(20);
    value = 1;
  }));
  EXPECT_TRUE(t.Join(2000));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(t.Running());
}

TEST(Thread, JoinTimeOutDetachesAndReports) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Thread t;
  ASSERT_TRUE(t.Start([stop] {
    while (!*stop) Sleep(1);
  }, "stubborn"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(t.Join(30));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("stubborn"), std::string::npos);
  *stop = true;  // it ends on its own once it polls its flag
}

TEST(Thread, DestroyingARunningThreadDoesNotTerminate) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    Thread t;
    t.Start([stop] {
      while (!*stop) Sleep(1);
    });
  }
  *stop = true;
  SUCCEED();
}

TEST(Thread, CannotJoinItself) {
  Thread t;
  std::atomic<int> joined{-1};
  t.Start([&] { joined = t.Join(10) ? 1 : 0; });
  EXPECT_TRUE(t.Join(2000));
  EXPECT_EQ(joined, 0);
}

TEST(Event, AutoResetReleasesOneWait) {
  Event e(false, false);
  EXPECT_FALSE(e.Wait(5));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(5));
}

TEST(Event, ManualResetStaysSet) {
  Event e(true, false);
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(5));
}

TEST(Event, WakesAWaiterOnAnotherThread) {
  Event e;
  Thread t;
  std::atomic<bool> woke{false};
  t.Start([&] { woke = e.Wait(5000); });
  Sleep(10);
  e.Set();
  ASSERT_TRUE(t.Join(5000));
  EXPECT_TRUE(woke);
}

// A burst holds its wake-ups until it ends; outside a burst they are immediate.
TEST(WakeBurst, HoldsSetsUntilItEnds) {
  Event e;
  WakeBurst::Set(e);
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  std::atomic<bool> seen_inside{true};
  {
    WakeBurst outer;
    {
      WakeBurst inner;
      WakeBurst::Set(e);
      WakeBurst::Set(e);  // held once
    }
    // Looked at from another thread, as the woken one would.
    Thread t;
    t.Start([&] { seen_inside = e.IsSet(); });
    ASSERT_TRUE(t.Join(5000));
  }
  EXPECT_FALSE(seen_inside);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));  // one Set for the two held
}

// The holding thread waiting on anything first lets go of what it holds: the writer that
// waits for room must not keep the reader that makes it asleep.
TEST(WakeBurst, AWaitOnTheHoldingThreadSetsWhatItHolds) {
  Event held, other;
  WakeBurst burst;
  WakeBurst::Set(held);
  EXPECT_FALSE(held.IsSet());
  EXPECT_FALSE(other.Wait(1));
  EXPECT_TRUE(held.IsSet());
}

// An event that goes away while a burst holds it is dropped from the burst.
TEST(WakeBurst, AnEventDestroyedWhileHeldIsForgotten) {
  auto gone = std::make_unique<Event>();
  Event kept;
  {
    WakeBurst burst;
    WakeBurst::Set(*gone);
    WakeBurst::Set(kept);
    Thread t;  // destroyed on another thread, as a player is
    t.Start([&] { gone.reset(); });
    ASSERT_TRUE(t.Join(5000));
  }
  EXPECT_TRUE(kept.IsSet());
}

TEST(CriticalSection, IsRecursive) {
  CriticalSection cs;
  CriticalSection::Guard a(cs);
  CriticalSection::Guard b(cs);
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}

TEST(Tick, AdvancesWithSleep) {
  uint32_t a = TickCount();
  Sleep(15);
  uint32_t b = TickCount();
  EXPECT_GE(static_cast<uint32_t>(b - a), 10u);
}

TEST(Tick, ThreadIdsDifferPerThread) {
  uint32_t mine = CurrentThreadId();
  uint32_t other = 0;
  Thread t;
  t.Start([&] { other = CurrentThreadId(); });
  t.Join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, CurrentThreadId());
}

// A library that starts its own thread inside a call made under the scope (a sound
// server's plugin) gets that thread at the raised priority; the caller gets its own back.
TEST(ScopedThreadPriority, ThreadsStartedInsideInheritItAndTheCallerGetsItsOwnBack) {
  auto policy = [] {
    int p = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &p, &param);
    return std::make_pair(p, param.sched_priority);
  };
  const auto before = policy();
  std::pair<int, int> inside{-1, -1}, started{-1, -1};
  {
    const ScopedThreadPriority raised(ThreadPriority::AboveNormal);
    inside = policy();
    std::thread t([&] { started = policy(); });
    t.join();
  }
  EXPECT_EQ(policy(), before);
  if (inside == before) GTEST_SKIP() << "no privilege to raise a thread's priority here";
  EXPECT_EQ(inside.first, SCHED_RR);
  EXPECT_EQ(started, inside);
}
