#include "player/Pacing.h"

#include <algorithm>

namespace player {

namespace {
uint32_t PeriodOf(int64_t frames_per_second) {
  if (frames_per_second <= 0) return 1000;
  return static_cast<uint32_t>(std::max<int64_t>(1, 1000 / frames_per_second));
}
}  // namespace

uint32_t NominalPeriod(int32_t frame_rate) { return PeriodOf(frame_rate); }

uint32_t TimerResolution(uint32_t period) { return (period / 6 + 9) / 10 * 10; }

bool NextSkipMode(bool skip_on, uint32_t backlog, int32_t frame_rate) {
  const int64_t f = std::max(frame_rate, 0);
  if (!skip_on) return backlog >= std::min<int64_t>(2 * f, 18);
  return !(backlog <= std::min<int64_t>(f + 1, 6));
}

uint32_t DueFrames(uint32_t now, uint32_t window_start, int32_t frame_rate, uint32_t queued) {
  // Unsigned difference: the tick count wraps.
  const uint32_t expected = (now - window_start) / NominalPeriod(frame_rate);
  return std::min(expected, queued);
}

uint32_t PeriodForLag(int64_t lag, int32_t frame_rate) {
  const int64_t f = frame_rate;
  if (lag > f + 1) return PeriodOf(f + lag);
  if (lag > (f + 1) / 2) return 0;
  return NominalPeriod(frame_rate);
}

uint32_t PeriodAfterRateChange(uint32_t due, uint32_t shown, int32_t new_rate) {
  if (due > shown) return PeriodOf(static_cast<int64_t>(due) - shown + new_rate);
  return NominalPeriod(new_rate);
}

uint32_t LateRetryPeriod(uint32_t nominal) { return std::max<uint32_t>(1, nominal / 8); }

uint32_t SteadyDrain::Shown(uint32_t age_ms, int32_t frame_rate) {
  const uint32_t nominal = NominalPeriod(frame_rate);
  min_age_ = std::min(min_age_, age_ms);
  // A window of one second of pictures (at least one picture).
  if (++seen_ >= static_cast<uint32_t>(std::max(frame_rate, 1))) {
    const uint32_t slack = nominal / kSlackDivisor;
    // What the window measured replaces what was still owed: it already shows how much
    // of that was taken back.
    owed_ms_ = min_age_ > slack ? min_age_ - slack : 0;
    min_age_ = UINT32_MAX;
    seen_ = 0;
  }
  // Never a 0 ms period, and never below nominal minus one step.
  const uint32_t step = std::min(std::max<uint32_t>(1, nominal * kStepPercent / 100), nominal - 1);
  const uint32_t take = std::min(owed_ms_, step);
  owed_ms_ -= take;
  return nominal - take;
}

void SteadyDrain::Reset() {
  min_age_ = UINT32_MAX;
  seen_ = 0;
  owed_ms_ = 0;
}

}  // namespace player
