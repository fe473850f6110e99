// The client side of the fault tests, in this process: a device link and its live
// channels as the programs hold them, with the test's thread as their owner's thread, a
// picture counter for a window and a counter of lost logins.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/VideoWindow.h"
#include "session/DeviceLink.h"
#include "session/LiveChannel.h"
#include "session/RecorderLink.h"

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

// The owner's thread of links and channels: jobs posted from other threads wait here until
// the test runs them, and Run also gives every link and channel its once-a-second tick.
class Owner {
 public:
  Owner();
  session::Host MakeHost() const;
  // Runs posted jobs, and ticks once a second, for ms.
  void Run(int ms);
  // Runs until done() or timeout_ms; whether done() came true.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms);
  // Called on every tick.
  std::function<void()> on_tick;
  // Milliseconds the loop waited longest between two of its turns (a stalled owner).
  int64_t LongestTurnMs() const { return longest_turn_ms_; }
  void ResetTurns() { longest_turn_ms_ = 0; }

 private:
  struct Queue {
    std::mutex mutex;  // guards jobs
    std::deque<session::Job> jobs;
  };
  void RunPosted();
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::chrono::steady_clock::time_point next_tick_;
  int64_t longest_turn_ms_ = 0;
};

// The device client, from Init to Cleanup.
class ClientScope {
 public:
  ClientScope();
  ~ClientScope();
};

// One login as the programs make it: a link to a recorder on the test's owner.
class Session {
 public:
  Session();
  ~Session();
  // Logs in (a new link each time) and waits for it: 0 online, else the refusal's login
  // result; -1 when nothing came within the time-out.
  int32_t Login(uint16_t port, const std::string& host = "127.0.0.1",
                const std::string& user = "admin", const std::string& password = "pelvo");
  // Starts the link and returns at once.
  void StartLogin(uint16_t port, const std::string& host = "127.0.0.1",
                  const std::string& user = "admin", const std::string& password = "pelvo");
  // Logs out (off this thread) and forgets the link; channels on it must be gone first.
  void Logout();
  session::DeviceLink* link() const { return link_.get(); }
  bool Online() const { return link_ && link_->Online(); }
  NetLoginHandle Handle() const { return link_ ? link_->SharedBackend()->LoginHandle() : 0; }
  // Logins lost since this session was made, as the link told them.
  int Losses() const { return losses_; }
  int Refusals() const { return refusals_; }
  const std::string& LastReason() const { return reason_; }
  Owner& owner() { return owner_; }

 private:
  ClientScope client_;
  Owner owner_;
  std::unique_ptr<session::DeviceLink> link_;
  int losses_ = 0, refusals_ = 0;
  std::string reason_;
};

// Counts what a channel hands to a recorder.
class ByteCounter : public session::RecordingTap {
 public:
  void OnStreamBytes(const uint8_t*, uint32_t n) override { bytes_.fetch_add(n); }
  uint64_t Bytes() const { return bytes_.load(); }

 private:
  std::atomic<uint64_t> bytes_{0};
};

}  // namespace reliability
