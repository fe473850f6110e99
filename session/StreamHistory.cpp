#include "session/StreamHistory.h"

#include <cstring>

namespace session {

namespace {

// A ZKAV frame starts with "ZKAV" and its type byte; these two types are key frames.
constexpr uint8_t kMagic[4] = {'Z', 'K', 'A', 'V'};
bool KeyType(uint8_t type) { return type == 0xFD || type == 0xFB; }

// The offset of the last key-frame start within [from, size) of data, or -1. A start whose
// type byte lies past the end is not taken.
long LastKeyStart(const uint8_t* data, size_t size, size_t from) {
  long found = -1;
  size_t at = from;
  while (at + 5 <= size) {
    const void* hit = memmem(data + at, size - at, kMagic, sizeof kMagic);
    if (!hit) break;
    const size_t pos = size_t(static_cast<const uint8_t*>(hit) - data);
    if (pos + 5 > size) break;
    if (KeyType(data[pos + 4])) found = long(pos);
    at = pos + 1;
  }
  return found;
}

}  // namespace

void StreamHistory::Append(const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0) return;
  // A start that spans the previous piece and this one is found from the previous tail.
  const size_t tail = bytes_.size() < 4 ? bytes_.size() : 4;
  const size_t old = bytes_.size();
  bytes_.insert(bytes_.end(), bytes, bytes + count);
  const long key = LastKeyStart(bytes_.data(), bytes_.size(), old - tail);
  if (key > 0) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + key);
  } else if (bytes_.size() > kMaxBytes + kMaxBytes / 4) {
    // Trimmed a quarter at a time, not at every piece: the move is of the whole history.
    bytes_.erase(bytes_.begin(), bytes_.end() - long(kMaxBytes));
  }
}

void StreamHistory::Clear() { bytes_.clear(); }

void FrameHistory::Append(const PLAYER_FRAME& frame) {
  if (!frame.data || frame.length == 0) return;
  if (frame.kind == PLAYER_FRAME_VIDEO && frame.key) {
    count_ = 0;
    bytes_ = 0;
    keeping_ = true;
  }
  if (!keeping_) return;
  const size_t extra = frame.extradata ? frame.extradata_length : 0;
  if (bytes_ + frame.length + extra > kMaxBytes) {
    Clear();
    return;
  }
  if (count_ == kept_.size()) kept_.emplace_back();
  Kept& k = kept_[count_++];
  k.frame = frame;
  k.data.assign(frame.data, frame.data + frame.length);
  k.extradata.assign(frame.extradata, frame.extradata + extra);
  bytes_ += frame.length + extra;
}

void FrameHistory::Clear() {
  count_ = 0;
  bytes_ = 0;
  keeping_ = false;
}

void FrameHistory::ForEach(const std::function<void(const PLAYER_FRAME&)>& each) const {
  for (size_t i = 0; i < count_; ++i) {
    PLAYER_FRAME f = kept_[i].frame;
    f.data = kept_[i].data.data();
    f.extradata = kept_[i].extradata.empty() ? nullptr : kept_[i].extradata.data();
    f.extradata_length = uint32_t(kept_[i].extradata.size());
    each(f);
  }
}

}  // namespace session
