#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>

namespace platform {

uint32_t TickCount() {
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  // Counted from the first call; wraps after 49.7 days as the handheld tick does.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now() - start).count() + 1000);
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t CurrentThreadId() {
  static std::atomic<uint32_t> next{1};
  thread_local uint32_t id = next.fetch_add(1);
  return id;
}

namespace {
// Raising priority needs privileges; it is a hint, so failure is fine.
bool SetPriority(pthread_t thread, ThreadPriority priority) {
  if (priority == ThreadPriority::Normal) return false;
  sched_param param{};
  param.sched_priority = priority == ThreadPriority::TimeCritical ? 20 : 10;
  return pthread_setschedparam(thread, SCHED_RR, &param) == 0;
}

// The state of the Thread object whose body runs on this thread, so a body can tell
// itself apart without reading the std::thread that its creator may still be assigning.
thread_local const void* current_thread_state = nullptr;
}  // namespace

Thread::~Thread() {
  if (thread_.joinable()) thread_.detach();
}

bool Thread::Start(std::function<void()> body, const char* name, ThreadPriority priority) {
  if (thread_.joinable()) {
    // A finished thread may be restarted; a running one may not.
    if (Running()) return false;
    thread_.join();
  }
  name_ = name ? name : "thread";
  auto state = std::make_shared<State>();
  state_ = state;
  try {
    thread_ = std::thread([state, body = std::move(body)]() {
      current_thread_state = state.get();
      body();
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->done_cv.notify_all();
    });
  } catch (...) {
    state_.reset();
    return false;
  }
  pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
  SetPriority(thread_.native_handle(), priority);
  return true;
}

ScopedThreadPriority::ScopedThreadPriority(ThreadPriority priority) {
  sched_param param{};
  if (priority == ThreadPriority::Normal || pthread_getschedparam(pthread_self(), &policy_, &param) != 0)
    return;
  old_priority_ = param.sched_priority;
  raised_ = SetPriority(pthread_self(), priority);
}

ScopedThreadPriority::~ScopedThreadPriority() {
  if (!raised_) return;
  sched_param param{};
  param.sched_priority = old_priority_;
  pthread_setschedparam(pthread_self(), policy_, &param);
}

bool Thread::Join(uint32_t timeout_ms) {
  if (IsCurrent()) return false;  // a thread cannot wait for itself
  if (!thread_.joinable()) return true;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (timeout_ms == kInfinite) {
      state_->done_cv.wait(lock, [&] { return state_->done; });
    } else if (!state_->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                         [&] { return state_->done; })) {
      lock.unlock();
      std::printf("thread %s did not end in time, detached\n", name_.c_str());
      std::fflush(stdout);
      thread_.detach();
      return false;
    }
  }
  thread_.join();
  return true;
}

bool Thread::Running() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->done;
}

bool Thread::IsCurrent() const {
  return state_ && current_thread_state == state_.get();
}

Event::Event(bool manual_reset, bool initially_set) : manual_(manual_reset), set_(initially_set) {}

Event::~Event() {
  if (held_.load()) WakeBurst::Forget(*this);
}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  // Woken after the lock is let go: a waiter woken under it would run only to block on
  // the lock again, two wake-ups for one.
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::Wait(uint32_t timeout_ms) {
  // What this thread holds back may be what the event waits for.
  WakeBurst::Flush();
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout_ms == 0) {
    // A look, not a wait: a wait on a deadline already past still sleeps once.
    if (!set_) return false;
  } else if (timeout_ms == kInfinite) {
    cv_.wait(lock, [&] { return set_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return set_; })) {
    return false;
  }
  if (!manual_) set_ = false;
  return true;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

namespace {
struct HeldSet {
  Event* event;
  std::thread::id owner;
};
std::mutex held_mutex;            // guards held_sets, and every Event::held_ that is true
std::vector<HeldSet> held_sets;   // a few at most: one per player a burst fed
thread_local int burst_depth = 0;
thread_local int held_here = 0;   // entries of this thread in held_sets
}  // namespace

WakeBurst::WakeBurst() { ++burst_depth; }

WakeBurst::~WakeBurst() {
  if (--burst_depth == 0) Flush();
}

void WakeBurst::Set(Event& event) {
  if (burst_depth > 0) {
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(held_mutex);
    if (!event.held_.load()) {
      held_sets.push_back({&event, me});
      event.held_.store(true);
      ++held_here;
      return;
    }
    for (const HeldSet& h : held_sets)
      if (h.event == &event && h.owner == me) return;
    // Held by another thread's burst: this one's Set is not made to wait for that.
  }
  event.Set();
}

void WakeBurst::Flush() {
  if (held_here == 0) return;
  std::lock_guard<std::mutex> lock(held_mutex);
  const std::thread::id me = std::this_thread::get_id();
  // Set under the lock: an event going away waits in Forget until this is done.
  for (auto it = held_sets.begin(); it != held_sets.end();) {
    if (it->owner != me) {
      ++it;
      continue;
    }
    // Set before it is let go: an event whose destructor still sees it held waits in
    // Forget for this lock, one that sees it free is no longer touched here.
    it->event->Set();
    it->event->held_.store(false);
    it = held_sets.erase(it);
  }
  held_here = 0;
}

void WakeBurst::Forget(Event& event) {
  std::lock_guard<std::mutex> lock(held_mutex);
  for (auto it = held_sets.begin(); it != held_sets.end();) {
    if (it->event == &event) {
      it = held_sets.erase(it);
    } else {
      ++it;
    }
  }
  event.held_.store(false);
}

}  // namespace platform
