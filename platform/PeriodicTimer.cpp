#include "platform/PeriodicTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace platform {

struct PeriodicTimer::Run {
  std::mutex mutex;  // guards stop, killed_from_outside, idle and resumed
  std::condition_variable cv;
  bool stop = false;
  bool killed_from_outside = false;
  bool idle = false;     // the callback asked for no ticks until a resume
  bool resumed = false;  // a resume came since the callback began
  std::atomic<bool> ended{false};
  const PeriodicTimer* owner = nullptr;
  std::atomic<uint32_t> period_ms{1};
  Callback cb;
  std::thread thread;
};

namespace {

// The run whose callback is executing on this thread, if any.
thread_local PeriodicTimer::Run* current_run = nullptr;

void TimerLoop(PeriodicTimer::Run* run) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  for (;;) {
    next += std::chrono::milliseconds(run->period_ms.load());
    {
      std::unique_lock<std::mutex> lock(run->mutex);
      if (run->cv.wait_until(lock, next, [&] { return run->stop; })) break;
      run->idle = run->resumed = false;
    }
    // A callback that overran does not cause a burst of catch-up ticks.
    auto now = clock::now();
    if (now - next > std::chrono::milliseconds(run->period_ms.load())) next = now;
    current_run = run;
    run->cb();
    current_run = nullptr;
    std::unique_lock<std::mutex> lock(run->mutex);
    if (run->stop) break;
    if (run->idle && !run->resumed) {
      run->cv.wait(lock, [&] { return run->stop || run->resumed; });
      if (run->stop) break;
      // Back in the old rhythm: the next tick is the one that would have come next.
      const auto period = std::chrono::milliseconds(run->period_ms.load());
      now = clock::now();
      if (now > next) next += (now - next) / period * period;
    }
  }
  run->ended = true;
}

void StopRun(PeriodicTimer::Run& run, bool from_outside) {
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.stop = true;
    if (from_outside) run.killed_from_outside = true;
  }
  run.cv.notify_all();
}

bool OnOwnThread(const PeriodicTimer::Run& run) {
  return run.thread.get_id() == std::this_thread::get_id();
}

}  // namespace

PeriodicTimer::~PeriodicTimer() {
  Kill();
  // Only when destroyed from its own callback are runs left; that thread cannot join itself.
  for (auto& run : retired_) {
    if (!run->thread.joinable()) continue;
    if (OnOwnThread(*run))
      run->thread.detach();
    else
      run->thread.join();
  }
}

bool PeriodicTimer::InOwnCallback() const { return current_run && current_run->owner == this; }

void PeriodicTimer::Retire(std::shared_ptr<Run> run) {
  // Called with mutex_ held. Runs that have ended are joined now (at once), so the
  // list stays short when a callback re-creates its timer often.
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->ended && !OnOwnThread(**it)) {
      (*it)->thread.join();
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
  if (run) retired_.push_back(std::move(run));
}

bool PeriodicTimer::Start(uint32_t period_ms, Callback cb) {
  auto run = std::make_shared<Run>();
  run->period_ms = period_ms < 1 ? 1 : period_ms;
  run->cb = std::move(cb);
  run->owner = this;
  const bool own_callback = InOwnCallback();
  if (!own_callback) Kill();  // from outside: the old timer is gone before the new one starts
  std::lock_guard<std::mutex> guard(mutex_);
  if (own_callback) {
    Run* self = current_run;
    // A callback re-creating its own timer is fine; one whose timer was killed from
    // another thread may not bring it back behind the killer's back.
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->killed_from_outside) return false;
    }
    if (run_) {
      StopRun(*run_, !OnOwnThread(*run_));
      Retire(std::move(run_));
      run_.reset();
    }
  }
  try {
    run->thread = std::thread(TimerLoop, run.get());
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

void PeriodicTimer::Idle() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!InOwnCallback() || !run_ || run_.get() != current_run) return;
  std::lock_guard<std::mutex> lock(run_->mutex);
  run_->idle = true;
}

void PeriodicTimer::Resume() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    run = run_;
  }
  if (!run) return;
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    if (run->resumed) return;
    run->resumed = true;
    if (!run->idle) return;
  }
  run->cv.notify_all();
}

void PeriodicTimer::Kill() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (InOwnCallback()) {
      // From its own callback: stop without waiting; the thread ends once the callback returns.
      if (run_) {
        StopRun(*run_, !OnOwnThread(*run_));
        Retire(std::move(run_));
        run_.reset();
      }
      return;
    }
    runs = std::move(retired_);
    retired_.clear();
    if (run_) runs.push_back(std::move(run_));
    run_.reset();
    for (auto& run : runs) StopRun(*run, true);
  }
  for (auto& run : runs)
    if (run->thread.joinable()) run->thread.join();
}

bool PeriodicTimer::Active() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return run_ != nullptr;
}

}  // namespace platform
