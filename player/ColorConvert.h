// Planar YUV 4:2:0 to bottom-up BGR24 with BT.601 studio-range integer arithmetic, and the
// 90-degree turn. Any size works: chroma planes are (w + 1) / 2 by (h + 1) / 2.
#pragma once

#include <cstdint>

namespace player {

inline int ChromaSize(int n) { return (n + 1) / 2; }

// The conversion's coefficients in 16.16 fixed point.
constexpr int32_t kLumaScale = 76309;
constexpr int32_t kRedFromV = 104597;
constexpr int32_t kBlueFromU = 132201;
constexpr int32_t kGreenFromU = 25675;
constexpr int32_t kGreenFromV = 53279;

// Row stride of a BGR24 picture as the window takes it: padded to 4 bytes.
inline int BgrStride(int width) { return (width * 3 + 3) & ~3; }

// Converts w x h (Y stride w, chroma stride ChromaSize(w)) into bgr, whose row 0 in
// memory receives the picture's last row.
void YuvToBgrBottomUp(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h,
                      uint8_t* bgr, int stride);

// Turns a w x h plane by 90 degrees: the rightmost column becomes the first row, read top
// to bottom. dst is h wide and w high.
void RotatePlane90(const uint8_t* src, int w, int h, uint8_t* dst);

}  // namespace player
