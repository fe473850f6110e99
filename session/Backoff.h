// The pause before the next attempt after a failed or lost login, or a lost stream: 1 s,
// doubling up to 30 s. Success alone does not make it short again: a login or a stream
// that dies soon after it came up (a device that drops every session after a moment)
// still grows the pause; only one that has lived kHealthy starts over at 1 s.
#pragma once

#include <chrono>
#include <optional>

#include "session/Clock.h"

namespace session {

class ReconnectBackoff {
 public:
  static constexpr std::chrono::seconds kFirst{1};
  static constexpr std::chrono::seconds kLongest{30};
  static constexpr std::chrono::seconds kHealthy{30};

  // It came up (logged in, or the stream's first bytes arrived) at now.
  void Succeeded(Clock::time_point now) { up_since_ = now; }
  // It failed or was lost at now: the pause to wait before trying again.
  std::chrono::seconds Failed(Clock::time_point now);
  // The user asked for it afresh (a new login from the login window).
  void Reset() {
    next_ = kFirst;
    up_since_.reset();
  }

 private:
  std::chrono::seconds next_ = kFirst;
  std::optional<Clock::time_point> up_since_;
};

}  // namespace session
