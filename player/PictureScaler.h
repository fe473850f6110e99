// A decoded picture converted and scaled in one pass to the 32-bit RGB a screen paints, with
// the picture's range and matrix: libswscale's bilinear scaler (area averaging when shrunk
// to half or less), which measured faster than converting at full size and then scaling at
// equal quality (bench/yuv_to_rgb).
#pragma once

#include <cstdint>

#include "player/ColorConvert.h"

struct SwsContext;

namespace player {

class PictureScaler {
 public:
  PictureScaler() = default;
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // Writes dw x dh pixels (bytes B, G, R, 0xFF) at dst. False when nothing could be written.
  bool ToRgb32(const PlaneView& picture, uint8_t* dst, int dw, int dh, int dst_stride);

 private:
  SwsContext* ctx_ = nullptr;
  // The colour the context was set up for; set again only when it changes.
  const SwsContext* set_for_ = nullptr;
  bool full_range_ = false, bt709_ = false;
};

}  // namespace player
