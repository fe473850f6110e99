/*
 * Runs the timed callbacks of all entries on one loop thread, which AddTimer starts when none runs
 * and which ends itself once the list is empty. StopTimer only marks an entry; the loop erases it
 * on a later pass. Where both locks are needed, thread_mutex_ is taken before lock_. The loop
 * takes only lock_, so a join under thread_mutex_ does not keep it from finishing.
 */
#include "netclient/TimerThread.h"

#include <algorithm>

CTimerThread::~CTimerThread() {
  {
    CSectionLock::Guard guard(lock_);
    for (auto& e : entries_) e.stop = true;
  }
  // lock_ is let go first, since the loop needs it to erase the marked entries and leave.
  JoinIdle(1000);
}

int32_t CTimerThread::AddTimer(int32_t id, uint32_t period_ms, Action action, uintptr_t user) {
  if (id < 0 || !action) return -1;
  std::lock_guard<std::mutex> thread_guard(thread_mutex_);
  bool start = false;
  {
    CSectionLock::Guard guard(lock_);
    if (entries_.size() >= static_cast<size_t>(kMaxEntries)) return -1;
    for (const auto& e : entries_)
      if (e.id == id) return -1;
    entries_.push_back({id, std::max(period_ms, kMinPeriodMs), platform::TickCount(), action, user,
                        false});
    if (!loop_running_) {
      loop_running_ = true;
      start = true;
    }
  }
  if (start) {
    // One loop thread at a time: a previous one has left its loop and is ending.
    thread_.Join(1000);
    if (!thread_.Start([this] { Loop(); }, "ptz timer")) {
      CSectionLock::Guard guard(lock_);
      entries_.remove_if([id](const Entry& e) { return e.id == id; });
      loop_running_ = false;
      return -1;
    }
  }
  return id;
}

void CTimerThread::StopTimer(int32_t id) {
  if (id == -1) return;
  CSectionLock::Guard guard(lock_);
  for (auto& e : entries_)
    if (e.id == id) e.stop = true;
}

bool CTimerThread::LoopRunning() {
  CSectionLock::Guard guard(lock_);
  return loop_running_;
}

uint32_t CTimerThread::PeriodOf(int32_t id) {
  CSectionLock::Guard guard(lock_);
  for (const auto& e : entries_)
    if (e.id == id) return e.period;
  return 0;
}

bool CTimerThread::JoinIdle(uint32_t timeout_ms) {
  std::lock_guard<std::mutex> thread_guard(thread_mutex_);
  {
    CSectionLock::Guard guard(lock_);
    if (!entries_.empty() && !std::all_of(entries_.begin(), entries_.end(),
                                          [](const Entry& e) { return e.stop; }))
      return false;
  }
  return thread_.Join(timeout_ms);
}

void CTimerThread::Loop() {
  for (;;) {
    {
      CSectionLock::Guard guard(lock_);
      uint32_t now = platform::TickCount();
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->stop) {
          it = entries_.erase(it);
          continue;
        }
        // Unsigned subtraction stays right across a tick wrap: from 0xFFFFFFF0 to 0x10 gives 32
        // ms.
        if (now - it->last_run >= it->period) {
          // Runs with lock_ held, so a StopTimer from another thread waits for an action in
          // progress.
          it->action(it->id, it->user);
          it->last_run = platform::TickCount();
        }
        ++it;
      }
      if (entries_.empty()) {
        // Cleared under the same lock as the empty check, so a new entry either meets a live loop
        // or starts another.
        loop_running_ = false;
        return;
      }
    }
    platform::Sleep(kLoopSleepMs);
  }
}
