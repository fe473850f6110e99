// A periodic callback on its own thread, standing in for the multimedia timer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class PeriodicTimer {
 public:
  using Callback = std::function<void()>;

  PeriodicTimer() = default;
  ~PeriodicTimer();  // kills
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Starts calling cb every period_ms (at least 1 ms). A running timer is killed first.
  bool Start(uint32_t period_ms, Callback cb);
  // Changes the period of the running timer from the next tick on; safe from the callback.
  void SetPeriod(uint32_t period_ms);
  // From the callback: no tick comes after this one until Resume (or a kill), and the
  // ticks then go on in their old rhythm. A Resume during this callback cancels it.
  void Idle();
  // Ends an idle spell, or cancels one the running callback may be asking for. Any thread.
  void Resume();
  // Stops the timer. From another thread: returns once a callback in progress has
  // finished. From inside the callback: returns at once; no further callback runs.
  void Kill();
  bool Active() const;

  struct Run;

 private:
  void Retire(std::shared_ptr<Run> run);
  bool InOwnCallback() const;

  mutable std::mutex mutex_;  // guards run_ and retired_
  std::shared_ptr<Run> run_;
  // Runs stopped from their own callback: their threads end by themselves and are
  // joined later, so that a kill from outside can still wait for them.
  std::vector<std::shared_ptr<Run>> retired_;
};

}  // namespace platform
