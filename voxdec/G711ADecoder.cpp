/*
 * Builds the A-law table at compile time for the shared G.711 decoder.
 */
#include "voxdec/G711ADecoder.h"

namespace voxdec {
namespace {

// 13-bit linear value shifted left by 3.
constexpr int16_t AlawToLinear(uint8_t code) {
  // Code 0xAA becomes 0xFF: segment 7, (248 + 256) << 6 = 32256.
  const int a = code ^ 0x55;
  const int segment = (a >> 4) & 7;
  int magnitude = ((a & 0x0F) << 4) + 8;
  if (segment) magnitude = (magnitude + 0x100) << (segment - 1);
  return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

constexpr G711Table kAlaw = MakeG711Table(AlawToLinear);

}  // namespace

G711ADecoder::G711ADecoder() : G711Decoder(kAlaw) {}

}  // namespace voxdec
