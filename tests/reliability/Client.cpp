/*
 * Lets a test act as the owner's thread of a device link and wait for outcomes with a time limit.
 * Login starts a link whose host posts jobs into the Owner's locked queue, then turns the Owner's
 * loop, which runs those jobs, ticks the link and checks for the outcome. StartLogin only starts
 * the link, so the caller must keep turning the loop itself.
 */
#include "tests/reliability/Client.h"

#include <chrono>
#include <thread>

#include "netclient/NetClient.h"

namespace reliability {

namespace {

using Clock = std::chrono::steady_clock;

// The condition is checked before the clock, so it gets one check even with a time-out of 0, and
// another after the last sleep.
template <typename Pred>
bool Poll(int timeout_ms, Pred done) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

void CountingWindow::Present(const uint8_t*, int, int, int) {
  if (const int ms = delay_ms_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  // Counted after the delay, so a slow picture shows in the count only once its Present is nearly
  // done.
  pictures_.fetch_add(1);
}

bool CountingWindow::WaitForPictures(size_t since, size_t more, int timeout_ms) const {
  return Poll(timeout_ms, [&] { return pictures_.load() >= since + more; });
}

Owner::Owner() : next_tick_(Clock::now() + std::chrono::seconds(1)) {}

session::Host Owner::MakeHost() const {
  session::Host host;
  // The lambda shares ownership of the queue, so a job posted after the Owner is gone still finds
  // a live mutex and deque.
  host.post = [queue = queue_](session::Job job) {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->jobs.push_back(std::move(job));
  };
  return host;
}

void Owner::RunPosted() {
  for (;;) {
    session::Job job;
    {
      std::lock_guard<std::mutex> lock(queue_->mutex);
      if (queue_->jobs.empty()) return;
      job = std::move(queue_->jobs.front());
      queue_->jobs.pop_front();
    }
    // Run with the mutex released: a job may post another, which would otherwise lock the same
    // mutex twice.
    job();
  }
}

bool Owner::RunUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Clock::time_point last = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    longest_turn_ms_ = std::max<int64_t>(
        longest_turn_ms_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
    last = now;
    RunPosted();
    if (now >= next_tick_) {
      next_tick_ += std::chrono::seconds(1);
      // After a stall, missed ticks are skipped: one due at 5.0 s but reached at 8.3 s puts the
      // next at 9.3 s, not 6.0 s.
      if (next_tick_ < now) next_tick_ = now + std::chrono::seconds(1);
      if (on_tick) on_tick();
      // Jobs the tick has just posted run before done() is checked.
      RunPosted();
    }
    if (done && done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    last = std::max(last, Clock::now() - std::chrono::milliseconds(10));
  }
}

void Owner::Run(int ms) { RunUntil(nullptr, ms); }

ClientScope::ClientScope() { NetClient_Init(nullptr, 0); }
ClientScope::~ClientScope() { NetClient_Cleanup(); }

Session::Session() {
  owner_.on_tick = [this] {
    if (link_) link_->Tick();
  };
}

Session::~Session() { Logout(); }

void Session::StartLogin(uint16_t port, const std::string& host, const std::string& user,
                         const std::string& password) {
  Logout();
  link_ = std::make_unique<session::DeviceLink>(
      std::make_shared<session::RecorderLink>(host, port, user, password), owner_.MakeHost());
  link_->AddObserver([this](const session::LinkStatus& s) {
    if (s.state == session::LinkState::kLost) ++losses_;
    if (s.state == session::LinkState::kRefused) {
      ++refusals_;
      reason_ = s.reason;
    }
  });
  link_->Start();
}

int32_t Session::Login(uint16_t port, const std::string& host, const std::string& user,
                       const std::string& password) {
  StartLogin(port, host, user, password);
  // The count carries over from earlier logins, so only a rise above this value ends the wait.
  const int before = refusals_;
  int32_t result = -1;
  const int observer = link_->AddObserver([&result, this](const session::LinkStatus& s) {
    if (s.state == session::LinkState::kRefused && result == -1) {
      result = s.result;
      link_->Stop();  // as a program's first login: not tried again
    }
  });
  owner_.RunUntil([&] { return link_->Online() || refusals_ > before; }, 30000);
  // The observer refers to the local result, so it must go before this function returns.
  link_->RemoveObserver(observer);
  if (link_->Online()) return 0;
  return result;
}

void Session::Logout() {
  // Makes a repeated logout harmless, as when the destructor follows an explicit one.
  if (!link_) return;
  link_->Stop();
  link_.reset();
}

}  // namespace reliability
