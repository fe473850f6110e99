#include "player/stream/RecoveryPoint.h"

namespace player {

namespace {

constexpr uint32_t kSeiRecoveryPoint = 6;

// The payload bytes of one NAL unit, emulation prevention bytes (00 00 03) left out.
class UnitReader {
 public:
  UnitReader(const uint8_t* p, uint32_t n) : p_(p), n_(n) {}
  bool Next(uint32_t* byte) {
    if (at_ >= n_) return false;
    if (zeros_ >= 2 && p_[at_] == 3) {
      ++at_;
      zeros_ = 0;
      if (at_ >= n_) return false;
    }
    *byte = p_[at_++];
    zeros_ = *byte == 0 ? zeros_ + 1 : 0;
    return true;
  }
  // A payload type or size: 0xFF bytes each add 255, the first other byte ends it.
  bool Number(uint32_t* value) {
    *value = 0;
    uint32_t b = 0;
    for (int i = 0; i < 64; ++i) {
      if (!Next(&b)) return false;
      *value += b;
      if (b != 0xFF) return true;
    }
    return false;
  }
  bool More() const { return at_ < n_; }

 private:
  const uint8_t* p_;
  uint32_t n_;
  uint32_t at_ = 0;
  int zeros_ = 0;
};

// Messages of one SEI unit (after its header byte) up to the stop bit.
bool SeiHasRecoveryPoint(const uint8_t* p, uint32_t n) {
  UnitReader r(p, n);
  for (int messages = 0; messages < 32 && r.More(); ++messages) {
    uint32_t type = 0, size = 0;
    if (!r.Number(&type)) return false;
    if (type == kSeiRecoveryPoint) return true;
    if (type == 0x80) return false;  // the stop bit: no more messages
    if (!r.Number(&size)) return false;
    uint32_t skipped = 0;
    for (uint32_t i = 0; i < size; ++i)
      if (!r.Next(&skipped)) return false;
  }
  return false;
}

}  // namespace

bool H264HasRecoveryPoint(const uint8_t* data, uint32_t length) {
  if (!data) return false;
  for (uint32_t i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint32_t start = i + 3;
    const uint32_t type = data[start] & 0x1F;
    if (type == 6) {
      // The unit runs to the next start code (or the end).
      uint32_t end = start + 1;
      while (end + 2 < length && !(data[end] == 0 && data[end + 1] == 0 &&
                                   (data[end + 2] == 1 || data[end + 2] == 0)))
        ++end;
      if (end + 2 >= length) end = length;
      if (SeiHasRecoveryPoint(data + start + 1, end - start - 1)) return true;
      i = end - 1;
    } else if (type >= 1 && type <= 5) {
      return false;  // SEI comes before the slices of its unit
    }
  }
  return false;
}

}  // namespace player
