#include "voxdec/G711UDecoder.h"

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

constexpr G711Table kUlaw = MakeG711Table(UlawToLinear);

}  // namespace

G711UDecoder::G711UDecoder() : G711Decoder(kUlaw) {}

}  // namespace voxdec
