#include "session/BitRate.h"

namespace core {

int32_t BitRateAverage::Sample(int32_t bytes) {
  if (zero_run_ >= 2) {
    average_ = 0;
    count_ = 0;
    zero_run_ = 0;
  }
  zero_run_ = bytes == 0 ? zero_run_ + 1 : 0;
  // 64-bit so that a fast link cannot overflow A x N or A x 8.
  average_ = (average_ * count_ + bytes) / (count_ + 1);
  if (count_ < 5) ++count_;
  return static_cast<int32_t>(average_ * 8 / 1024);
}

}  // namespace core
