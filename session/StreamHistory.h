// What a live channel received since its last key frame, so that a recording begun now
// starts with the picture on the screen instead of waiting for the next key frame. Called
// on the network thread with every piece: it looks for the start of a ZKAV key frame in
// the piece (a bounded search, no parsing) and forgets what came before it. Bounded: past
// kMaxBytes the oldest bytes go (the recording then starts at the next key frame). For
// other stream formats, where no key frame is seen, it is simply the last kMaxBytes; the
// recorder starts at the last key frame it finds in them either way.
//
// Not locked: the owner calls it under the lock that guards its recording tap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace session
