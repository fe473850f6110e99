// The running bit-rate figure of the status line, sampled once a second.
#pragma once

#include <cstdint>

namespace core {

// A plain mean over the first six samples, then each second weighs one sixth. Two empty
// seconds in a row, or a Restart, begin a new average with the following sample.
class BitRateAverage {
 public:
  // bytes of the past second -> kbit/s (1024 bits to the kilobit).
  int32_t Sample(int32_t bytes);
  void Restart() { zero_run_ = 3; }

 private:
  int32_t zero_run_ = 0;  // consecutive samples without bytes
  int64_t average_ = 0;   // bytes per second
  int32_t count_ = 0;     // samples in the average, at most 5
};

}  // namespace core
