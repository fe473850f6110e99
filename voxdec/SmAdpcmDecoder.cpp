/*
 * Turns one chunk into 16-bit samples: a four-byte header seeds a running value and delta, then
 * Expand updates both for each 4-bit code, low nibble first. Both are locals, so chunks decode
 * independently.
 */
#include "voxdec/SmAdpcmDecoder.h"

#include <algorithm>

namespace voxdec {
namespace {

constexpr int32_t kAdapt[8] = {230, 230, 230, 230, 307, 409, 512, 614};
constexpr int32_t kMinDelta = 16;

// Bit 3 is the sign, bits 0-2 the magnitude: from value 0 and delta 16, code 0xF gives -112 and
// delta 16 * 614 >> 8 = 38.
inline int16_t Expand(unsigned code, int32_t& value, int32_t& delta) {
  const int32_t m = static_cast<int32_t>(code & 7);
  value = std::clamp<int32_t>((code & 8) ? value - m * delta : value + m * delta, -32768, 32767);
  // The delta lives in 16 bits: a large one wraps negative and is then raised to the floor.
  delta = static_cast<int16_t>((delta * kAdapt[m]) >> 8);
  if (delta < kMinDelta) delta = kMinDelta;
  return static_cast<int16_t>(value);
}

}  // namespace

int SmAdpcmDecoder::Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) {
  if (!output_) return -1;
  if (count < kHeaderSize) {
    Report(out, outCount, 0);
    return 0;
  }
  // Each data byte holds two codes, hence four output bytes.
  if (!Fits(4ull * (count - kHeaderSize))) return -1;
  int32_t value = static_cast<int16_t>(in[0] | (in[1] << 8));
  int32_t delta = static_cast<int16_t>(in[2] | (in[3] << 8));
  int16_t* o = Samples();
  for (uint32_t i = kHeaderSize; i < count; ++i) {
    const unsigned byte = in[i];
    *o++ = Expand(byte & 0x0F, value, delta);
    *o++ = Expand(byte >> 4, value, delta);
  }
  Report(out, outCount, static_cast<int32_t>(4 * (count - kHeaderSize)));
  return 0;
}

}  // namespace voxdec
