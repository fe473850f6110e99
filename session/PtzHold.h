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

  explicit PtzHold(Sender sender = &SendToDevice);
  // Stops a held motion and sends what is still queued.
  ~PtzHold();
  PtzHold(const PtzHold&) = delete;
  PtzHold& operator=(const PtzHold&) = delete;

  // A press of the motion already held (a key's auto-repeat) changes nothing; a press of
  // another one stops the held motion first.
  void Press(NetLoginHandle login, int32_t channel, int32_t command);
  void Release();
  bool Held() const;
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
  bool sending_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace core
