// A small timer service: entries with a period, run by one loop thread that lives while
// any entry does.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "platform/Thread.h"
#include "transport/RefCount.h"

class CTimerThread {
 public:
  using Action = void (*)(int32_t id, uintptr_t user);
  static constexpr int32_t kMaxEntries = 10000;
  static constexpr uint32_t kMinPeriodMs = 10;
  static constexpr uint32_t kLoopSleepMs = 5;

  CTimerThread() = default;
  virtual ~CTimerThread();

  // Returns id, or -1 for a negative or taken id, a null action, a full list or no thread.
  int32_t AddTimer(int32_t id, uint32_t period_ms, Action action, uintptr_t user);
  void StopTimer(int32_t id);
  // Waits for the loop thread once nothing is left for it; true when it has ended.
  bool JoinIdle(uint32_t timeout_ms);
  bool LoopRunning();
  // Period of an entry, or 0 when there is none (for tests).
  uint32_t PeriodOf(int32_t id);

 private:
  struct Entry {
    int32_t id;
    uint32_t period;
    uint32_t last_run;
    Action action;
    uintptr_t user;
    bool stop;
  };
  void Loop();

  CSectionLock lock_;  // guards entries_ and loop_running_
  std::list<Entry> entries_;
  bool loop_running_ = false;
  std::mutex thread_mutex_;  // guards thread_
  platform::Thread thread_;
};
