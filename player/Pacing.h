// The display timer's arithmetic: pure functions of the counters and ticks, so tests can
// drive them with chosen values. All divisions are integer divisions.
#pragma once

#include <cstdint>

namespace player {

// Declared rates above this are taken as this, so 1000 / F never reaches 0.
constexpr int32_t kMaxFrameRate = 1000;

// 1000 / F, never below 1 ms (and 1000 ms for a rate not yet known).
uint32_t NominalPeriod(int32_t frame_rate);
// p / 6 rounded up to a multiple of 10 ms.
uint32_t TimerResolution(uint32_t period);
// The skip mode after a shown key frame with `backlog` compressed frames waiting.
bool NextSkipMode(bool skip_on, uint32_t backlog, int32_t frame_rate);

// Frames the display should have shown by now, bounded by those queued.
uint32_t DueFrames(uint32_t now, uint32_t window_start, int32_t frame_rate, uint32_t queued);

// At a shown key frame of the current rate: the period to set, or 0 to leave the timer.
uint32_t PeriodForLag(int64_t lag, int32_t frame_rate);

// At a shown key frame whose rate differs: the period for the new rate, given the frames
// due (computed with the old rate) and shown so far.
uint32_t PeriodAfterRateChange(uint32_t due, uint32_t shown, int32_t new_rate);

}  // namespace player
