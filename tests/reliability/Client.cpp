/*
 * Pictures and disconnect notices only bump atomic counters, which the waits poll until a target
 * or the time-out, while SessionScope ties the shared session's set-up and teardown to one test's
 * scope.
 */
#include "tests/reliability/Client.h"

#include <chrono>
#include <thread>

namespace reliability {

namespace {

// The condition is tested before the clock, so a zero time-out still gets one check.
template <typename Pred>
bool Poll(int timeout_ms, Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

void CountingWindow::Present(const uint8_t*, int, int, int) {
  // Sleeping before the count makes a slow display's pictures register late.
  if (const int ms = delay_ms_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  pictures_.fetch_add(1);
}

bool CountingWindow::WaitForPictures(size_t since, size_t more, int timeout_ms) const {
  // With since 40 and more 3, this holds from 43 on.
  return Poll(timeout_ms, [&] { return pictures_.load() >= since + more; });
}

bool DisconnectCounter::WaitFor(int count, int timeout_ms) const {
  return Poll(timeout_ms, [&] { return count_.load() >= count; });
}

SessionScope::SessionScope() {
  session_ = core::DeviceSession::Instance();
  if (session_) session_->Init(&core::OnDeviceDisconnected, core::DisconnectContext(&disconnects_));
}

SessionScope::~SessionScope() {
  if (session_) session_->Logout();
  // Runs before the members are destroyed, so disconnects_, whose address Init was given, outlives
  // this call.
  core::DeviceSession::Destroy();
}

int32_t SessionScope::Login(uint16_t port, const std::string& host, const std::string& user,
                            const std::string& password) {
  return session_->Login(host.c_str(), port, user.c_str(), password.c_str());
}

}  // namespace reliability
