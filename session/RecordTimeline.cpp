/*
 * Turns capture seconds and sample counts into microsecond times on one file clock. Picture keeps
 * the count and leaves its last time as the floor for Sound, so calls must follow the stream's
 * order. Resume only sets flags, which the next Picture and Sound act on.
 */
#include "session/RecordTimeline.h"

namespace session {

namespace {
constexpr int64_t kSecond = 1000000;
}

int64_t RecordTimeline::Picture(int64_t capture, uint32_t declared_rate) {
  if (declared_rate >= 1 && declared_rate <= 120) rate_ = declared_rate;
  int64_t t;
  if (!started_) {
    started_ = true;
    t = 0;
    anchor_capture_ = capture;
    anchor_time_ = 0;
  } else {
    t = next_picture_;
    // Where the capture second says this picture is; the count normally lags it by less
    // than a second, since the second is cut off.
    const int64_t said = anchor_time_ + (capture - anchor_capture_) * kSecond;
    const int64_t ahead = said - t;
    // With the count at 10 s, a capture time saying 13 s is followed, one saying 11 s only after
    // Resume. The anchor stays, as it still agrees with the clock.
    const bool followed = ahead > 0 && ahead <= kLongestGap && (resumed_ || ahead > kGap);
    if (followed) {
      t = said;
    } else if (ahead > kLongestGap || ahead < -(kGap + kSecond) || resumed_) {
      // The picture keeps its counted time; only later checks start from here.
      anchor_capture_ = capture;
      anchor_time_ = t;
    }
    resumed_ = false;
  }
  last_picture_ = t;
  next_picture_ = t + kSecond / rate_;
  return t;
}

int64_t RecordTimeline::Sound(uint32_t samples, uint32_t rate) {
  if (!started_ || rate == 0) return INT64_MIN;
  if (!sound_started_) {
    sound_started_ = true;
    sound_next_ = last_picture_;
  }
  const int64_t t = sound_next_ < last_picture_ ? last_picture_ : sound_next_;
  // 160 samples at 8000 Hz move the clock on by 20000.
  sound_next_ = t + int64_t(samples) * kSecond / rate;
  return t;
}

void RecordTimeline::Resume() {
  resumed_ = true;
  sound_started_ = false;
}

int64_t CaptureSeconds(uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                       uint32_t minute, uint32_t second) {
  // Days from the civil date (proleptic Gregorian), as in the well-known algorithm.
  int64_t y = int64_t(year) - (month <= 2 ? 1 : 0);
  const int64_t m = month;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The year starts in March here, which puts the leap day last: 1 March gives 0, 1 April 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + int64_t(day) - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + int64_t(second);
}

}  // namespace session
