/*
 * Failed returns the stored pause and doubles it for next time: 1, 2, 4, 8, 16, then 30 s.
 */
#include "session/Backoff.h"

#include <algorithm>

namespace session {

std::chrono::seconds ReconnectBackoff::Failed(Clock::time_point now) {
  if (up_since_ && now - *up_since_ >= kHealthy) next_ = kFirst;
  up_since_.reset();
  const std::chrono::seconds pause = next_;
  next_ = std::min(next_ * 2, kLongest);
  return pause;
}

}  // namespace session
