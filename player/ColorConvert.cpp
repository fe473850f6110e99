#include "player/ColorConvert.h"

namespace player {

namespace {

inline uint8_t Clamp(int32_t x) { return x < 0 ? 0 : (x > 255 ? 255 : static_cast<uint8_t>(x)); }

// One row. The products are exactly the table entries (no intermediate rounding), so
// the result is the table form's; written as plain arithmetic the compiler vectorises it.
__attribute__((target_clones("avx2", "default"))) void ConvertRow(
    const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
    uint8_t* __restrict out, int w) {
  const int pairs = w / 2;
  for (int i = 0; i < pairs; ++i) {
    const int32_t cu = u[i] - 128, cv = v[i] - 128;
    const int32_t db = cu * kBlueFromU;
    const int32_t dg = cu * kGreenFromU + cv * kGreenFromV;
    const int32_t dr = cv * kRedFromV;
    const int32_t l0 = (y[2 * i] - 16) * kLumaScale;
    const int32_t l1 = (y[2 * i + 1] - 16) * kLumaScale;
    uint8_t* p = out + 6 * i;
    p[0] = Clamp((l0 + db) >> 16);
    p[1] = Clamp((l0 - dg) >> 16);
    p[2] = Clamp((l0 + dr) >> 16);
    p[3] = Clamp((l1 + db) >> 16);
    p[4] = Clamp((l1 - dg) >> 16);
    p[5] = Clamp((l1 + dr) >> 16);
  }
  if (w & 1) {
    const int32_t cu = u[pairs] - 128, cv = v[pairs] - 128;
    const int32_t l = (y[w - 1] - 16) * kLumaScale;
    uint8_t* p = out + 3 * (w - 1);
    p[0] = Clamp((l + cu * kBlueFromU) >> 16);
    p[1] = Clamp((l - cu * kGreenFromU - cv * kGreenFromV) >> 16);
    p[2] = Clamp((l + cv * kRedFromV) >> 16);
  }
}

}  // namespace

void YuvToBgrBottomUp(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h,
                      uint8_t* bgr, int stride) {
  if (w <= 0 || h <= 0) return;
  const int cw = ChromaSize(w);
  for (int r = 0; r < h; ++r) {
    const int c = r / 2;
    ConvertRow(y + static_cast<intptr_t>(r) * w, u + static_cast<intptr_t>(c) * cw,
               v + static_cast<intptr_t>(c) * cw, bgr + static_cast<intptr_t>(h - 1 - r) * stride, w);
  }
}

void RotatePlane90(const uint8_t* src, int w, int h, uint8_t* dst) {
  // Output row r is source column w - 1 - r.
  for (int r = 0; r < w; ++r) {
    const uint8_t* col = src + (w - 1 - r);
    uint8_t* row = dst + static_cast<intptr_t>(r) * h;
    for (int c = 0; c < h; ++c) row[c] = col[static_cast<intptr_t>(c) * w];
  }
}

}  // namespace player
