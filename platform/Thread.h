// Threads, events, recursive locks, the millisecond tick and sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Milliseconds since an arbitrary start, wrapping at 2^32 like the handheld tick.
uint32_t TickCount();
void Sleep(uint32_t ms);
// A small stable number for the calling thread (never 0).
uint32_t CurrentThreadId();

enum class ThreadPriority { Normal, AboveNormal, Highest, TimeCritical };

// The calling thread runs at `priority` while this lives, and so does every thread it
// starts meanwhile (they inherit it): for a library that starts its own threads. A hint,
// as for Thread::Start; without the privilege nothing changes.
class ScopedThreadPriority {
 public:
  explicit ScopedThreadPriority(ThreadPriority priority);
  ~ScopedThreadPriority();
  ScopedThreadPriority(const ScopedThreadPriority&) = delete;
  ScopedThreadPriority& operator=(const ScopedThreadPriority&) = delete;

 private:
  bool raised_ = false;
  int policy_ = 0;
  int old_priority_ = 0;
};

// A thread that is never killed. Join waits a bounded time; a thread that does not end
// in time is reported and detached, and it finishes on its own once it polls its flag.
// Destroying a Thread that still runs detaches it, so an exit without clean-up never
// terminates the process.
class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Start(std::function<void()> body, const char* name = "thread",
             ThreadPriority priority = ThreadPriority::Normal);
  // True when the thread ended within timeout_ms (or none was running).
  bool Join(uint32_t timeout_ms = kInfinite);
  bool Running() const;
  // True when called on this thread itself.
  bool IsCurrent() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  std::thread thread_;
  std::shared_ptr<State> state_;
  std::string name_;
};

// Manual- or auto-reset event with timed wait. It must outlive every Set in progress.
class Event {
 public:
  explicit Event(bool manual_reset = false, bool initially_set = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Reset();
  // True when the event was set within timeout_ms; an auto-reset event is consumed.
  bool Wait(uint32_t timeout_ms = kInfinite);
  bool IsSet() const;

 private:
  friend class WakeBurst;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const bool manual_;
  bool set_;
  std::atomic<bool> held_{false};  // a burst holds its Set back
};

// A thread that hands work over in bursts (the poll thread: every body of one read) holds
// the wake-ups of that work until the burst ends, so a waiter wakes once per burst and
// not once per item, and does not take the processor from the thread still handing over.
// A thread that waits on an event itself sets what it holds first.
class WakeBurst {
 public:
  WakeBurst();   // opens a burst on this thread (an inner one adds nothing)
  ~WakeBurst();  // sets every event held, once each
  WakeBurst(const WakeBurst&) = delete;
  WakeBurst& operator=(const WakeBurst&) = delete;
  // Sets `event` now, or at the end of the burst open on this thread.
  static void Set(Event& event);
  // Sets now what this thread holds.
  static void Flush();
  // Drops an event that is going away from every burst.
  static void Forget(Event& event);
};

// Recursive critical section.
class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

  class Guard {
   public:
    explicit Guard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~Guard() { cs_.Leave(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CriticalSection& cs_;
  };

  // For std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform
