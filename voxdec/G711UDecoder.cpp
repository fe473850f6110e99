#include "voxdec/G711UDecoder.h"

#include "voxdec/G711Expand.h"

namespace voxdec {
namespace {

// 14-bit linear value shifted left by 2.
constexpr int16_t UlawToLinear(uint8_t code) {
  // The two zero-magnitude codes keep their sign as -2 and +2 instead of both giving 0.
  if (code == 0x7F) return -2;
  if (code == 0xFF) return 2;
  const int u = ~code & 0xFF;
  const int magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
  return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

constexpr G711Table MakeTable() {
  G711Table t{};
  for (int i = 0; i < 256; ++i) t[i] = UlawToLinear(static_cast<uint8_t>(i));
  return t;
}

constexpr G711Table kUlaw = MakeTable();

}  // namespace

int G711UDecoder::Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) {
  if (!output_ || !Fits(2ull * count)) return -1;
  ExpandG711(kUlaw, in, count, Samples());
  Report(out, outCount, static_cast<int32_t>(2 * count));
  return 0;
}

}  // namespace voxdec
