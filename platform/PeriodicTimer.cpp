#include "platform/PeriodicTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace platform {

struct PeriodicTimer::Run {
  std::mutex mutex;  // guards stop and killed_from_outside
  std::condition_variable cv;
  bool stop = false;
  bool killed_from_outside = false;
  std::atomic<uint32_t> period_ms{1};
  Callback cb;
  std::thread thread;
};

namespace {

// The run whose callback is executing on this thread, if any.
thread_local PeriodicTimer::Run* current_run = nullptr;

void TimerLoop(std::shared_ptr<PeriodicTimer::Run> run) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  for (;;) {
    next += std::chrono::milliseconds(run->period_ms.load());
    {
      std::unique_lock<std::mutex> lock(run->mutex);
      if (run->cv.wait_until(lock, next, [&] { return run->stop; })) return;
    }
    // A callback that overran does not cause a burst of catch-up ticks.
    auto now = clock::now();
    if (now - next > std::chrono::milliseconds(run->period_ms.load())) next = now;
    current_run = run.get();
    run->cb();
    current_run = nullptr;
    std::lock_guard<std::mutex> lock(run->mutex);
    if (run->stop) return;
  }
}

}  // namespace

PeriodicTimer::~PeriodicTimer() { Kill(); }

bool PeriodicTimer::Start(uint32_t period_ms, Callback cb) {
  Kill();
  auto run = std::make_shared<Run>();
  run->period_ms = period_ms < 1 ? 1 : period_ms;
  run->cb = std::move(cb);
  std::lock_guard<std::mutex> guard(mutex_);
  if (Run* self = current_run) {
    // A callback re-creating its own timer is fine; one whose timer was killed from
    // another thread may not bring it back behind the killer's back.
    std::lock_guard<std::mutex> lock(self->mutex);
    if (self->killed_from_outside) return false;
  }
  try {
    run->thread = std::thread(TimerLoop, run);
  } catch (...) {
    return false;
  }
  run_ = std::move(run);
  return true;
}

void PeriodicTimer::SetPeriod(uint32_t period_ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (run_) run_->period_ms = period_ms < 1 ? 1 : period_ms;
}

void PeriodicTimer::Kill() {
  std::shared_ptr<Run> run;
  bool own_thread = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    run = std::move(run_);
    run_.reset();
    if (!run) return;
    own_thread = run->thread.get_id() == std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(run->mutex);
    run->stop = true;
    if (!own_thread) run->killed_from_outside = true;
  }
  run->cv.notify_all();
  if (own_thread) {
    // Killed from its own callback: the loop ends once the callback returns.
    run->thread.detach();
  } else if (run->thread.joinable()) {
    run->thread.join();
  }
}

bool PeriodicTimer::Active() const {
  std::lock_guard<std::mutex> guard(const_cast<std::mutex&>(mutex_));
  return run_ != nullptr;
}

}  // namespace platform
