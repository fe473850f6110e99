// The frame input's own parts: the frame rate taken from presentation times, and H.264 and
// H.265 frames brought into the form the decoder takes.
#pragma once

#include <cstdint>
#include <vector>

#include "player/AudioFrameDecoder.h"

struct AVBSFContext;
struct AVPacket;
struct PLAYER_FRAME;

namespace player {

// Frames a second from the presentation times of video frames in decoding order: the
// middle half of the steps between the latest times, sorted, so that reordered (B-frame)
// times, gaps and network jitter do not move it; a small change is not taken as a new rate.
// A time far from the latest (a restarted source) begins afresh.
class FrameRateFromPts {
 public:
  static constexpr int32_t kUnknownRate = 25;  // until enough times have been seen
  static constexpr int kWindow = 32;

  // The rate to stamp on the frame with this time (INT64_MIN: unknown).
  int32_t Update(int64_t pts_us);
  int32_t Rate() const { return rate_ ? rate_ : kUnknownRate; }
  void Reset() { *this = FrameRateFromPts(); }

 private:
  int64_t times_[kWindow] = {};
  int count_ = 0;  // times held, at most kWindow
  int next_ = 0;   // where the next one goes
  int64_t latest_ = 0;
  int32_t rate_ = 0;
};

// H.264 and H.265 frames as the decoder takes them: Annex B, with the codec configuration
// ahead of every key frame (a camera by URL sends its parameter sets only in the session
// description, and a decoder joining at a key frame needs them). Length-prefixed frames
// with an avcC/hvcC record go through libavcodec's mp4toannexb filters.
class AnnexBFrames {
 public:
  AnnexBFrames() = default;
  ~AnnexBFrames() { Reset(); }
  AnnexBFrames(const AnnexBFrames&) = delete;
  AnnexBFrames& operator=(const AnnexBFrames&) = delete;

  // The bytes to decode, valid until the next call; null when the frame cannot be brought
  // into shape (its record is damaged). Other codecs pass unchanged.
  const uint8_t* Convert(const PLAYER_FRAME& f, bool key, uint32_t* length);
  void Reset();

 private:
  bool MakeFilter(const PLAYER_FRAME& f);

  AVBSFContext* bsf_ = nullptr;
  AVPacket* packet_ = nullptr;
  uint32_t bsf_codec_ = 0;
  std::vector<uint8_t> bsf_record_;  // the record the filter was made for
  std::vector<uint8_t> out_;
};

// What the frame input keeps between calls (under the player's frame lock).
struct FrameInputState {
  FrameRateFromPts rate;
  AnnexBFrames annexb;
  AudioFrameDecoder audio;
  std::vector<uint8_t> pcm;
  void Reset() {
    rate.Reset();
    annexb.Reset();
    audio.Close();
    pcm.clear();
  }
};

// Whether extradata of this length starts as an Annex B byte stream does.
bool LooksAnnexB(const uint8_t* data, uint32_t length);

}  // namespace player
