#include "voxdec/G711ADecoder.h"

#include "voxdec/G711Expand.h"

namespace voxdec {
namespace {

// 13-bit linear value shifted left by 3.
constexpr int16_t AlawToLinear(uint8_t code) {
  const int a = code ^ 0x55;
  const int segment = (a >> 4) & 7;
  int magnitude = ((a & 0x0F) << 4) + 8;
  if (segment) magnitude = (magnitude + 0x100) << (segment - 1);
  return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

constexpr G711Table MakeTable() {
  G711Table t{};
  for (int i = 0; i < 256; ++i) t[i] = AlawToLinear(static_cast<uint8_t>(i));
  return t;
}

constexpr G711Table kAlaw = MakeTable();

}  // namespace

int G711ADecoder::Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) {
  if (!output_ || !Fits(2ull * count)) return -1;
  ExpandG711(kAlaw, in, count, Samples());
  Report(out, outCount, static_cast<int32_t>(2 * count));
  return 0;
}

}  // namespace voxdec
