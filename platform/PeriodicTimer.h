// A periodic callback on its own thread, standing in for the multimedia timer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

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
  // Stops the timer. From another thread: returns once a callback in progress has
  // finished. From inside the callback: returns at once; no further callback runs.
  void Kill();
  bool Active() const;

  struct Run;

 private:
  std::mutex mutex_;  // guards run_
  std::shared_ptr<Run> run_;
};

}  // namespace platform
