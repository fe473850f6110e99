// The one healing rule of a live channel, for the single view and a grid tile alike. A
// media connection that is closed, or silent, gets a new one after the back-off pause. A
// stream whose bytes form no picture for kUnreadable (1 byte a second, huge length fields,
// wrong channel ids, garbage) counts as silent: it is reopened, and the status says the
// stream cannot be read. Pure: the channel feeds it what it saw, with the time.
#pragma once

#include <chrono>
#include <cstdint>

#include "session/Backoff.h"
#include "session/Clock.h"

namespace session {

class StreamHealth {
 public:
  static constexpr std::chrono::seconds kUnreadable{10};

  // A stream was asked for at now (it may take a while to open).
  void Opening(Clock::time_point now);
  // Once a second while open: whether pictures came since the last call (or the player
  // knows the stream and refuses it on purpose, as with a picture above CIF), and
  // whether bytes did.
  void Observe(Clock::time_point now, bool pictures, bool bytes);
  // The device client says the media connection is gone, or opening failed: the pause
  // before the next attempt.
  std::chrono::seconds Lost(Clock::time_point now);
  // Open, with no picture for kUnreadable: reopen now (Lost gives the pause).
  bool Unreadable(Clock::time_point now) const;
  // Waiting after a loss, and the pause is over.
  bool ReopenDue(Clock::time_point now) const { return waiting_ && now >= reopen_at_; }
  bool Waiting() const { return waiting_; }
  // The last loss came from bytes that never formed a picture.
  bool CannotBeRead() const { return cannot_read_; }
  // Seconds left of the pause, rounded up.
  int SecondsLeft(Clock::time_point now) const;
  void Reset();

 private:
  ReconnectBackoff backoff_;
  Clock::time_point last_picture_{};
  Clock::time_point reopen_at_{};
  bool open_ = false;
  bool waiting_ = false;
  bool up_ = false;  // pictures came since the last open
  bool cannot_read_ = false;
  bool had_bytes_ = false;  // since the last open
};

}  // namespace session
