// Press-and-hold steering: a press starts the head moving, its release stops it. Every
// device call runs on the hold's own thread, so the window never waits for the device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "netclient/NetClient.h"

namespace core {

// The safety bound of a hold, kept apart from the thread so that it runs on any clock. A
// held motion with no sign that its press still lasts (a key's auto-repeat, the mouse
// button still down) for `bound` runs out: a release that went astray (into a menu that
// grabbed the keyboard, to another program, lost with a window) cannot leave the camera
// moving.
class HoldLease {
 public:
  using Clock = std::chrono::steady_clock;
  explicit HoldLease(std::chrono::milliseconds bound) : bound_(bound) {}
  void Begin(Clock::time_point now) {
    active_ = true;
    last_sign_ = now;
  }
  // A sign that the press lasts; nothing when no hold is on.
  void Renew(Clock::time_point now) {
    if (active_ && now > last_sign_) last_sign_ = now;
  }
  void End() { active_ = false; }
  bool Active() const { return active_; }
  // When the hold runs out unless renewed before; max() when none is on.
  Clock::time_point Deadline() const { return active_ ? last_sign_ + bound_ : Clock::time_point::max(); }
  bool Expired(Clock::time_point now) const { return active_ && now >= Deadline(); }
  std::chrono::milliseconds Bound() const { return bound_; }

 private:
  std::chrono::milliseconds bound_;
  bool active_ = false;
  Clock::time_point last_sign_{};
};

class PtzHold {
 public:
  struct Move {
    NetLoginHandle login = 0;
    int32_t channel = 0;
    int32_t command = 0;
    bool start = true;  // false: the stop
    std::chrono::steady_clock::time_point queued{};
    bool SameMotion(const Move& o) const {
      return login == o.login && channel == o.channel && command == o.command;
    }
  };
  using Sender = std::function<void(const Move&)>;
  // A tap moves the head at least this long, as far as one step of the device client.
  static constexpr std::chrono::milliseconds kMinMove{200};
  // A stop waits this long for the same motion to be pressed again: an X server's key
  // auto-repeat is a release and a press, and now and then they arrive unmarked.
  static constexpr std::chrono::milliseconds kReleaseGrace{60};

  // How long a hold goes on without a sign that the press still lasts.
  static constexpr std::chrono::milliseconds kHoldBound{2000};

  explicit PtzHold(Sender sender = &SendToDevice, std::chrono::milliseconds bound = kHoldBound);
  // Stops a held motion and sends what is still queued.
  ~PtzHold();
  PtzHold(const PtzHold&) = delete;
  PtzHold& operator=(const PtzHold&) = delete;

  // A press of the motion already held (a key's auto-repeat) changes nothing; a press of
  // another one stops the held motion first.
  void Press(NetLoginHandle login, int32_t channel, int32_t command);
  void Release();
  // The press of the held motion still lasts (the window checked): the bound starts again.
  void Renew();
  bool Held() const;
  // Holds that ran out at the bound instead of being released.
  int Expired() const;
  // Returns once everything asked for so far was sent.
  void Flush();

  // NetClient_PTZMove with the parameters the window's steps use.
  static void SendToDevice(const Move& m);

 private:
  void Run();

  Sender sender_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_, idle_;
  std::deque<Move> queue_;
  std::optional<Move> held_;  // the motion pressed and not yet released
  HoldLease lease_;           // of held_
  int expired_ = 0;
  bool sending_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace core
