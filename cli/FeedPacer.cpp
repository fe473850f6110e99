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
  burst_ = std::clamp(bytes / pictures * kPicturesPerBurst, kMinBurst, kMaxBurst);
}

}  // namespace cli
