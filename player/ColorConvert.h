// Planar YUV 4:2:0 to bottom-up BGR24 with BT.601 studio-range integer arithmetic (bit-exact,
// vectorised), the same for full-range and BT.709 pictures and gray ones, and the 90-degree
// turn. Any size works: chroma planes are (w + 1) / 2 by (h + 1) / 2.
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

// A picture's planes as a decoder leaves them: strides of its own, levels and matrix as the
// stream says. u and v null: a gray picture.
struct PlaneView {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int y_stride = 0, u_stride = 0, v_stride = 0;
  int width = 0, height = 0;
  bool full_range = false;
  bool bt709 = false;
};

// Tightly packed planes, limited range, BT.601.
PlaneView PackedView(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h);

// Converts w x h (Y stride w, chroma stride ChromaSize(w)) into bgr, whose row 0 in
// memory receives the picture's last row.
void YuvToBgrBottomUp(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h,
                      uint8_t* bgr, int stride);
// The same for any view: limited-range BT.601 takes the exact path above, full range and
// BT.709 their own coefficients (rounded to nearest), gray pictures a neutral chroma.
void YuvToBgrBottomUp(const PlaneView& p, uint8_t* bgr, int stride);

// 16.16 coefficients of a range and matrix: luma offset and scale, then red from V, blue
// from U, green from U and from V (subtracted).
struct YuvCoefficients {
  int32_t luma_offset, luma, rv, bu, gu, gv;
};
YuvCoefficients CoefficientsFor(bool full_range, bool bt709);

// Turns a w x h plane by 90 degrees: the rightmost column becomes the first row, read top
// to bottom. dst is h wide and w high.
void RotatePlane90(const uint8_t* src, int w, int h, uint8_t* dst);
// The same for a plane with rows src_stride bytes apart.
void RotatePlane90(const uint8_t* src, int src_stride, int w, int h, uint8_t* dst);

}  // namespace player
