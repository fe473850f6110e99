// What a live channel received since its last key frame, so that a recording begun now
// starts with the picture on the screen instead of waiting for the next key frame. Called
// on the network thread with every piece: it looks for the start of a ZKAV key frame in
// the piece (a bounded search, no parsing) and forgets what came before it. Bounded: past
// kMaxBytes the oldest bytes go (the recording then starts at the next key frame). For
// other stream formats, where no key frame is seen, it is simply the last kMaxBytes; the
// recorder starts at the last key frame it finds in them either way.
//
// FrameHistory is the same for channels whose frames come already cut (cameras by URL):
// copies of the frames since the last video key frame, the sound among them in the order
// they came.
//
// Not locked: the owner calls them under the lock that guards its recording tap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "player/Player.h"

namespace session {

class StreamHistory {
 public:
  static constexpr size_t kMaxBytes = 4u << 20;

  void Append(const uint8_t* bytes, uint32_t count);
  // A new stream: what came before is no picture of it.
  void Clear();
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class FrameHistory {
 public:
  // Past this, nothing is kept until the next key frame: the recording then starts there.
  static constexpr size_t kMaxBytes = StreamHistory::kMaxBytes;

  // On the network thread with every frame. The copies reuse the buffers of the frames
  // forgotten at the last key frame, so the steady state allocates nothing.
  void Append(const PLAYER_FRAME& frame);
  void Clear();
  // The frames kept, oldest first; data and extradata point into the history.
  void ForEach(const std::function<void(const PLAYER_FRAME&)>& each) const;
  size_t Count() const { return count_; }
  size_t Bytes() const { return bytes_; }

 private:
  struct Kept {
    PLAYER_FRAME frame{};
    std::vector<uint8_t> data, extradata;
  };
  std::vector<Kept> kept_;  // the first count_ are the history; the rest wait for reuse
  size_t count_ = 0;
  size_t bytes_ = 0;
  bool keeping_ = false;  // from a key frame on, until the bound is passed
};

}  // namespace session
