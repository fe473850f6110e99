// Presentation times for a recorder channel's frames. The device stamps each frame with
// its capture time to the second only, and declares the frame rate in its key frames; the
// sound packets carry neither a time nor a sample count other than their length. The
// rules:
//
// Pictures: each picture lasts 1 / the declared frame rate (25 when a key frame declares
// none or more than 120), counted from the first key frame at time 0. Damaged pictures
// count too, since the device captured them. The capture time checks that count: the
// count normally lags the capture second by less than one second.
//   - A gap: a picture whose capture time is more than kGap ahead of the count (pictures
//     were lost on the way, or the link was down and came back) moves the count forward to
//     its capture time: the file keeps the real length, and the picture before the gap
//     stays on the screen over it.
//   - A jump: a capture time more than kLongestGap ahead, or any amount behind (the
//     device's clock was set, a summer-time change), is not followed: the count goes on,
//     and later checks are made against the new clock.
//   - A count that runs ahead of the capture time (a rate declared higher than sent) is
//     taken back to the capture time's pace the same way: the checks start again from
//     the picture where it was seen, and no time ever goes back.
// Sound: a packet lasts its samples at its rate (one byte a sample for G.711 and 8-bit
// PCM, two for 16-bit PCM). The sound's clock starts with the first packet after the
// first picture and counts samples from there. A packet cannot have begun before the
// picture that came before it in the stream; where the sample count says it did (sound
// packets were lost, or the sound clock runs slow) the sound's clock moves forward to that
// picture. The sound so never drifts behind the picture by more than the interval between
// two pictures, and its time never goes back.
//
// Pure: no clock of its own, no threads.
#pragma once

#include <cstdint>

namespace session {

class RecordTimeline {
 public:
  static constexpr int64_t kGap = 2000000;             // microseconds
  static constexpr int64_t kLongestGap = 3600000000;   // an hour

  // A picture with its capture time (seconds on any origin; ZKAV's calendar time as
  // CaptureSeconds gives it) and, for key frames, the declared frame rate (0: none).
  // Its presentation time in microseconds.
  int64_t Picture(int64_t capture_seconds, uint32_t declared_rate);
  // A sound packet of `samples` samples at `rate` Hz: its presentation time; INT64_MIN
  // before the first picture (nothing to place it against).
  int64_t Sound(uint32_t samples, uint32_t rate);
  // The stream was lost and comes back: the next picture is placed by its capture time
  // alone (when that is ahead), and the sound's clock starts afresh after it.
  void Resume();
  void Reset() { *this = RecordTimeline(); }

  bool Started() const { return started_; }
  // The time of the last picture.
  int64_t LastPicture() const { return last_picture_; }
  uint32_t FrameRate() const { return rate_; }

 private:
  bool started_ = false;
  uint32_t rate_ = 25;
  int64_t next_picture_ = 0;    // where the next picture goes
  int64_t last_picture_ = 0;
  int64_t anchor_capture_ = 0;  // capture second the checks count from...
  int64_t anchor_time_ = 0;     // ...and the picture time it was seen at
  bool resumed_ = false;
  bool sound_started_ = false;
  int64_t sound_next_ = 0;      // where the next sound packet begins
};

// ZKAV's calendar capture time (year already with 2000 added) as seconds, taken as UTC:
// only differences matter.
int64_t CaptureSeconds(uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                       uint32_t minute, uint32_t second);

}  // namespace session
