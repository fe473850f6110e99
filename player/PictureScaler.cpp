#include "player/PictureScaler.h"

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

namespace player {

PictureScaler::~PictureScaler() { sws_freeContext(ctx_); }

bool PictureScaler::ToRgb32(const PlaneView& p, uint8_t* dst, int dw, int dh, int dst_stride) {
  if (!p.y || p.width <= 0 || p.height <= 0 || !dst || dw <= 0 || dh <= 0) return false;
  const bool gray = !p.u || !p.v;
  // Shrunk to half or less (grid tiles): swscale's area averaging, a third cheaper than its
  // bilinear filter there and as close to bicubic; bilinear for everything else.
  const int flags = dw * 2 <= p.width && dh * 2 <= p.height ? SWS_AREA : SWS_BILINEAR;
  // The context is kept while size and form stay the same.
  ctx_ = sws_getCachedContext(ctx_, p.width, p.height, gray ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUV420P,
                              dw, dh, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
  if (!ctx_) return false;
  if (set_for_ != ctx_ || full_range_ != p.full_range || bt709_ != p.bt709) {
    const int* from = sws_getCoefficients(p.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    if (sws_setColorspaceDetails(ctx_, from, p.full_range ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16) < 0)
      return false;
    set_for_ = ctx_;
    full_range_ = p.full_range;
    bt709_ = p.bt709;
  }
  const uint8_t* planes[4] = {p.y, p.u, p.v, nullptr};
  const int strides[4] = {p.y_stride, gray ? 0 : p.u_stride, gray ? 0 : p.v_stride, 0};
  uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
  const int out_strides[4] = {dst_stride, 0, 0, 0};
  return sws_scale(ctx_, planes, strides, 0, p.height, out, out_strides) == dh;
}

}  // namespace player
