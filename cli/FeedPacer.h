// Paces a stream file into the live player. A live player drops pictures when bytes come
// faster than it shows them, so a file goes in bursts of about eight pictures, each one
// played out before the next: nothing is lost, only the pace differs from real time.
#pragma once

#include <chrono>
#include <cstddef>

namespace cli {

class FeedPacer {
 public:
  // Small: a run of small frames (a still picture's B-frames are tens of bytes each) must
  // never come in as a backlog the player skips.
  static constexpr size_t kFirstBurst = 1024;
  static constexpr size_t kMinBurst = 1024;
  // Stays well below the input buffer's skip threshold.
  static constexpr size_t kMaxBurst = 65536;
  static constexpr size_t kPicturesPerBurst = 8;
  // Between bursts fed freely: the player has parsed a burst long before.
  static constexpr std::chrono::milliseconds kFreePause{20};

  size_t NextBurst() const { return burst_; }
  // A burst has played out: its bytes and the pictures it gave.
  void Played(size_t bytes, size_t pictures);
  // Nothing has ever shown after a few bursts: waiting for pictures gains nothing, until
  // the player takes a picture in (junk ahead of a stream, say).
  bool FeedFreely() const { return pictures_ == 0 && empty_bursts_ >= 3; }
  // Fed freely, the player took a key frame: paced feeding resumes, or the pictures of
  // the stream would be dropped as a backlog.
  void PicturesStarted() {
    empty_bursts_ = 0;
    burst_ = kMinBurst;
  }

 private:
  size_t burst_ = kFirstBurst;
  size_t pictures_ = 0;
  int empty_bursts_ = 0;
};

}  // namespace cli
