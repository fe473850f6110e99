/*
 * Follows a stream from Opening through Observe to Lost and the pause after it, using only the
 * times passed in; backoff_ sets the pause's length.
 */
#include "session/StreamHealth.h"

namespace session {

void StreamHealth::Opening(Clock::time_point now) {
  open_ = true;
  waiting_ = false;
  up_ = false;
  had_bytes_ = false;
  // Counted from the opening, so a new stream gets the full ten seconds.
  last_picture_ = now;
}

void StreamHealth::Observe(Clock::time_point now, bool pictures, bool bytes) {
  if (!open_) return;
  had_bytes_ = had_bytes_ || bytes;
  if (!pictures) return;
  last_picture_ = now;
  cannot_read_ = false;
  // Once per opening, at its first pictures.
  if (!up_) backoff_.Succeeded(now);
  up_ = true;
}

bool StreamHealth::Unreadable(Clock::time_point now) const {
  return open_ && now - last_picture_ >= kUnreadable;
}

std::chrono::seconds StreamHealth::Lost(Clock::time_point now) {
  // Bytes came and none of them made a picture: the stream is there but cannot be read.
  if (open_ && !up_) cannot_read_ = had_bytes_ && now - last_picture_ >= kUnreadable;
  open_ = false;
  waiting_ = true;
  const std::chrono::seconds pause = backoff_.Failed(now);
  reopen_at_ = now + pause;
  return pause;
}

int StreamHealth::SecondsLeft(Clock::time_point now) const {
  if (!waiting_ || now >= reopen_at_) return 0;
  // Rounded up, so a running pause never reads 0: 200 ms left gives 1.
  const auto left = std::chrono::ceil<std::chrono::seconds>(reopen_at_ - now);
  return static_cast<int>(left.count());
}

void StreamHealth::Reset() { *this = StreamHealth(); }

}  // namespace session
