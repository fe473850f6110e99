/*
 * Scales a bottom-up 24-bit picture to a top-down 32-bit one by bilinear blending. Each axis first
 * gets a table of source positions and weights, and the pixel loop then mixes four source pixels
 * per output pixel in integer arithmetic. The tables are kept per thread and rebuilt when the size
 * on their axis changes.
 */
#include "app/TileScale.h"

#include <algorithm>
#include <vector>

namespace grid {

namespace {

struct Tap {
  int a, b;   // neighbouring source positions
  int w;      // weight of b in 1/256
};

// Pixel centres mapped onto each other, as image scalers do.
std::vector<Tap> Taps(int src, int dst) {
  std::vector<Tap> taps(static_cast<size_t>(dst));
  for (int i = 0; i < dst; ++i) {
    // The half pixel is 128 here: from 4 to 2, i = 0 gives 256 - 128 = 128, halfway between pixels
    // 0 and 1. Enlarging goes below 0 at the edge, hence the clamp.
    const int64_t pos = ((2 * static_cast<int64_t>(i) + 1) * src * 256) / (2 * dst) - 128;
    const int64_t clamped = std::clamp<int64_t>(pos, 0, static_cast<int64_t>(src - 1) * 256);
    const int a = static_cast<int>(clamped >> 8);
    taps[static_cast<size_t>(i)] = {a, std::min(a + 1, src - 1), static_cast<int>(clamped & 255)};
  }
  return taps;
}

}  // namespace

void ScaleBgrToRgb32(const uint8_t* src, int sw, int sh, int src_stride, uint8_t* dst, int dw,
                     int dh, int dst_stride) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  thread_local std::vector<Tap> xs, ys;
  thread_local int last_sw = -1, last_dw = -1, last_sh = -1, last_dh = -1;
  if (sw != last_sw || dw != last_dw) xs = Taps(sw, dw), last_sw = sw, last_dw = dw;
  if (sh != last_sh || dh != last_dh) ys = Taps(sh, dh), last_sh = sh, last_dh = dh;
  for (int y = 0; y < dh; ++y) {
    const Tap& ty = ys[static_cast<size_t>(y)];
    // Rows come bottom-up.
    const uint8_t* r0 = src + static_cast<size_t>(sh - 1 - ty.a) * src_stride;
    const uint8_t* r1 = src + static_cast<size_t>(sh - 1 - ty.b) * src_stride;
    const int wy = ty.w;
    uint8_t* out = dst + static_cast<size_t>(y) * dst_stride;
    for (int x = 0; x < dw; ++x, out += 4) {
      const Tap& tx = xs[static_cast<size_t>(x)];
      const uint8_t* p00 = r0 + tx.a * 3;
      const uint8_t* p01 = r0 + tx.b * 3;
      const uint8_t* p10 = r1 + tx.a * 3;
      const uint8_t* p11 = r1 + tx.b * 3;
      const int wx = tx.w;
      for (int c = 0; c < 3; ++c) {
        const int top = p00[c] * (256 - wx) + p01[c] * wx;
        const int bottom = p10[c] * (256 - wx) + p11[c] * wx;
        // The weights sum to 65536, so 1 << 15 rounds to nearest and 255 stays 255.
        out[c] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + (1 << 15)) >> 16);
      }
      out[3] = 0xFF;
    }
  }
}

}  // namespace grid
