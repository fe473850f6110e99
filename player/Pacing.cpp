/*
 * Turns frame rates, tick counts and backlogs into timer periods in milliseconds and skip
 * decisions. The free functions keep no state; SteadyDrain measures a window of pictures, then
 * spreads the correction over the following ticks, and ShownRate counts recent times in a ring.
 */
#include "player/Pacing.h"

#include <algorithm>
#include <climits>

namespace player {

namespace {
// 25 a second gives 40 ms, and rates above 1000 give 1. The 64-bit argument lets callers add a lag
// to the rate without overflow.
uint32_t PeriodOf(int64_t frames_per_second) {
  if (frames_per_second <= 0) return 1000;
  return static_cast<uint32_t>(std::max<int64_t>(1, 1000 / frames_per_second));
}
}  // namespace

uint32_t NominalPeriod(int32_t frame_rate) { return PeriodOf(frame_rate); }

uint32_t TimerResolution(uint32_t period) { return (period / 6 + 9) / 10 * 10; }

// Two thresholds keep the mode from flickering: at 25 a second it starts at 18 waiting frames and
// ends at 6, and between them it stays as it was.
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
  // At rate 25, a lag of 30 gives 1000 / 55 = 18 ms; lags of 14 to 26 leave the timer alone.
  if (lag > f + 1) return PeriodOf(f + lag);
  if (lag > (f + 1) / 2) return 0;
  return NominalPeriod(frame_rate);
}

uint32_t PeriodAfterRateChange(uint32_t due, uint32_t shown, int32_t new_rate) {
  if (due > shown) return PeriodOf(static_cast<int64_t>(due) - shown + new_rate);
  return NominalPeriod(new_rate);
}

uint32_t LateRetryPeriod(uint32_t nominal) { return std::max<uint32_t>(1, nominal / 8); }

uint32_t SteadyDrain::Shown(uint32_t age_ms, int32_t frame_rate, bool late) {
  const uint32_t nominal = NominalPeriod(frame_rate);
  min_age_ = std::min(min_age_, age_ms);
  if (late) ++late_;
  if (++seen_ >= WindowPictures(frame_rate)) {
    // At rate 25 the slack is 10 ms, so a smallest age of 25 leaves 15 owed: seven ticks of 38 ms,
    // then one of 39.
    const uint32_t slack = nominal / kSlackDivisor;
    // What the window measured replaces what was still owed: it already shows how much
    // of that was paid.
    if (late_ >= kLateMoves)
      owed_ms_ = -static_cast<int32_t>(LateRetryPeriod(nominal));
    else
      owed_ms_ = min_age_ > slack ? static_cast<int32_t>(std::min<uint32_t>(min_age_ - slack, INT32_MAX)) : 0;
    min_age_ = UINT32_MAX;
    seen_ = 0;
    late_ = 0;
  }
  // Never a 0 ms period, and never more than one step off nominal.
  const uint32_t step = std::min(std::max<uint32_t>(1, nominal * kStepPercent / 100), nominal - 1);
  if (owed_ms_ >= 0) {
    const uint32_t take = std::min(static_cast<uint32_t>(owed_ms_), step);
    owed_ms_ -= static_cast<int32_t>(take);
    return nominal - take;
  }
  // With a 1 ms nominal period step is 0, so the floor of 1 lets the debt still be paid.
  const uint32_t give = std::min(static_cast<uint32_t>(-owed_ms_), std::max<uint32_t>(step, 1));
  owed_ms_ += static_cast<int32_t>(give);
  return nominal + give;
}

uint32_t SteadyDrain::WindowPictures(int32_t frame_rate) {
  return static_cast<uint32_t>(std::max(frame_rate / 2, 1));
}

void SteadyDrain::Reset() {
  min_age_ = UINT32_MAX;
  seen_ = 0;
  late_ = 0;
  owed_ms_ = 0;
}

void ShownRate::Shown(uint32_t now_ms) {
  newest_ = (newest_ + 1) % kKept;
  at_[newest_] = now_ms;
  if (count_ < kKept) ++count_;
}

int32_t ShownRate::PerSecond(uint32_t now_ms) const {
  int32_t n = 0;
  // Newest first; the tick wraps, so ages are differences.
  for (int i = 0; i < count_; ++i) {
    // Adding kKept keeps the index from going negative: one back from slot 0 is 255. Older entries
    // only have greater ages, so the first one past a second ends the count.
    if (now_ms - at_[(newest_ - i + kKept) % kKept] >= 1000) break;
    ++n;
  }
  return n;
}

}  // namespace player
