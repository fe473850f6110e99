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

// At a shown key frame of the current rate: the fast catch-up period while the lag is
// above F + 1, 0 to leave the timer as it is, or the nominal period (the steady pace,
// which SteadyDrain may shorten a little).
uint32_t PeriodForLag(int64_t lag, int32_t frame_rate);

// At a shown key frame whose rate differs: the period for the new rate, given the frames
// due (computed with the old rate) and shown so far.
uint32_t PeriodAfterRateChange(uint32_t due, uint32_t shown, int32_t new_rate);

// The short extra tick on which a picture that missed its tick by a little is looked for
// again: an eighth of the period, at least 1 ms.
uint32_t LateRetryPeriod(uint32_t nominal);

// The gentle drain of a small steady backlog. Each shown picture reports its age: how
// long ago its compressed frame was queued. The smallest age over half a second of
// pictures is delay that every one of them carried without needing it (frames waiting behind
// each other, or ticks that come long after the pictures are decoded). The display
// takes it back by ticking a few percent early until it is gone, which keeps the
// pictures evenly paced, and it takes back only down to a slack that the latest
// picture of that time still had, so a frame that comes a little late still finds
// its tick. Pictures that keep coming after their tick (twice in half a second) move
// the ticks one late-tick step later, the same gentle way. The fast catch-up above
// F + 1 frames of lag is separate.
class SteadyDrain {
 public:
  // Per tick, this share of the nominal period is taken back or given (at least 1 ms).
  static constexpr uint32_t kStepPercent = 5;
  // Age that the latest picture of a window keeps: this share of the nominal period.
  static constexpr uint32_t kSlackDivisor = 4;
  // Late pictures in a window that move the ticks later.
  static constexpr uint32_t kLateMoves = 2;
  // Pictures measured together: half a second of them, at least one.
  static uint32_t WindowPictures(int32_t frame_rate);

  // A picture of `age_ms` was shown at `frame_rate`, on its tick or (late) on a short
  // extra one: the period for the next tick, the nominal one or a step off it.
  uint32_t Shown(uint32_t age_ms, int32_t frame_rate, bool late = false);
  // Forget what was measured (the rate changed, or the fast catch-up took over).
  void Reset();
  // Milliseconds still to take back (negative: still to give).
  int32_t Owed() const { return owed_ms_; }

 private:
  uint32_t min_age_ = UINT32_MAX;
  uint32_t seen_ = 0;
  uint32_t late_ = 0;
  int32_t owed_ms_ = 0;
};

// Pictures shown within the last second, for the user's "F/s": 0 while the picture is
// frozen (waiting for a key frame, a stalled stream), whatever pace the timer keeps.
class ShownRate {
 public:
  void Shown(uint32_t now_ms);
  int32_t PerSecond(uint32_t now_ms) const;
  void Reset() { count_ = 0; }

 private:
  // More than this in a second are counted as this.
  static constexpr int kKept = 256;
  uint32_t at_[kKept] = {};
  int newest_ = 0;  // index of the latest picture's time
  int count_ = 0;   // times kept, up to kKept
};

}  // namespace player
