// The client side of the fault tests, in this process: the program's two adapters with a
// picture counter for a window and a disconnect counter for a host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "session/DeviceSession.h"
#include "session/Disconnect.h"
#include "session/LiveView.h"
#include "platform/VideoWindow.h"

namespace reliability {

class CountingWindow : public platform::VideoWindow {
 public:
  void ClientSize(int* width, int* height) const override {
    *width = 352;
    *height = 288;
  }
  bool Visible() const override { return true; }
  void Present(const uint8_t*, int, int, int) override;
  size_t Pictures() const { return pictures_.load(); }
  // Makes every Present take this long: a display that cannot keep up.
  void SetPresentDelay(int ms) { delay_ms_ = ms; }
  // True when at least `more` pictures beyond `since` arrive within the time-out.
  bool WaitForPictures(size_t since, size_t more, int timeout_ms) const;

 private:
  std::atomic<size_t> pictures_{0};
  std::atomic<int> delay_ms_{0};
};

class DisconnectCounter : public core::IDeviceDisconnectHost {
 public:
  void PostDeviceDisconnected() override { count_.fetch_add(1); }
  int Count() const { return count_.load(); }
  bool WaitFor(int count, int timeout_ms) const;

 private:
  std::atomic<int> count_{0};
};

// DeviceSession initialised for a test, destroyed (with the device client) at its end.
class SessionScope {
 public:
  SessionScope();
  ~SessionScope();
  core::DeviceSession* operator->() const { return session_; }
  core::DeviceSession& operator*() const { return *session_; }
  const DisconnectCounter& Disconnects() const { return disconnects_; }
  int32_t Login(uint16_t port, const std::string& host = "127.0.0.1",
                const std::string& user = "admin", const std::string& password = "pelvo");

 private:
  DisconnectCounter disconnects_;
  core::DeviceSession* session_ = nullptr;
};

}  // namespace reliability
