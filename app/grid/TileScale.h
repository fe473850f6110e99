// A picture scaled to a tile while it is converted: bottom-up BGR24 in, top-down 32-bit RGB
// (bytes B, G, R, 0xFF) out, bilinear. Done once per picture on the display thread, so the
// paint only copies, however many tiles there are.
#pragma once

#include <cstdint>

namespace grid {

// dst: dw x dh pixels, dst_stride bytes per row. Nothing is written for an empty size.
void ScaleBgrToRgb32(const uint8_t* src, int sw, int sh, int src_stride, uint8_t* dst, int dw,
                     int dh, int dst_stride);

}  // namespace grid
