#include "cli/FeedPacer.h"

#include <algorithm>

namespace cli {

void FeedPacer::Played(size_t bytes, size_t pictures) {
  if (pictures == 0) {
    ++empty_bursts_;
    return;
  }
  pictures_ += pictures;
  empty_bursts_ = 0;
  // A burst that held a key frame says little about the frames after it: the burst
  // shrinks at once but grows slowly, so that a run of small frames never comes in at
  // once as a backlog the player would skip.
  const size_t wanted = bytes / pictures * kPicturesPerBurst;
  burst_ = std::clamp(std::min(wanted, burst_ + burst_ / 4), kMinBurst, kMaxBurst);
}

}  // namespace cli
