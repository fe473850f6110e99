/*
 * Converts planar YUV pictures to BGR and presents them in a window that the renderer only points
 * to and does not free. Draw goes in stages: an optional turn into turned_, conversion into rgb_,
 * then Present and the overlay callback. RendererHolder owns the renderer and answers -1 while
 * there is none.
 */
#include "player/VideoRenderer.h"

#include <new>

#include "platform/VideoWindow.h"
#include "player/ColorConvert.h"

namespace player {

int VideoRenderer::Open(uintptr_t user, platform::VideoWindow* window, int, int,
                        OverlayCallback overlay) {
  if (!window) return -1;
  user_ = user;
  window_ = window;
  overlay_ = overlay;
  return 0;
}

int VideoRenderer::Draw(int rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        int w, int h) {
  if (!window_) return -1;
  if (!y || !u || !v || w <= 0 || h <= 0) return 0;
  // A hidden window costs no conversion; the picture still counts as shown.
  if (!window_->Visible()) return 0;

  const int cw = ChromaSize(w), ch = ChromaSize(h);
  int out_w = w, out_h = h;
  // The chroma planes turn too: 352 x 288 becomes 288 x 352, its chroma 144 x 176. From here on
  // the plane pointers refer to turned_, so the conversion below needs no second path.
  if (rotate) {
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(cw) * ch;
    try {
      turned_.resize(luma + 2 * chroma);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    uint8_t* ty = turned_.data();
    uint8_t* tu = ty + luma;
    uint8_t* tv = tu + chroma;
    RotatePlane90(y, w, h, ty);
    RotatePlane90(u, cw, ch, tu);
    RotatePlane90(v, cw, ch, tv);
    y = ty;
    u = tu;
    v = tv;
    out_w = h;
    out_h = w;
  }

  const int stride = BgrStride(out_w);
  if (out_w != rgb_width_ || out_h != rgb_height_) {
    try {
      rgb_.assign(static_cast<size_t>(stride) * out_h, 0);
    } catch (const std::bad_alloc&) {
      // Zero matches no picture size, so the next Draw allocates again instead of relying on rgb_
      // after a failed resize.
      rgb_width_ = rgb_height_ = 0;
      return -1;
    }
    rgb_width_ = out_w;
    rgb_height_ = out_h;
  }
  YuvToBgrBottomUp(y, u, v, out_w, out_h, rgb_.data(), stride);
  window_->Present(rgb_.data(), out_w, out_h, stride);
  if (overlay_) overlay_(user_);
  return 0;
}

int RendererHolder::Open(platform::VideoWindow* window) {
  auto renderer = std::unique_ptr<VideoRenderer>(new (std::nothrow) VideoRenderer);
  if (!renderer) return -1;
  // The requested size is not used: pictures are stretched over the client area.
  if (renderer->Open(0, window, 320, 240, nullptr) != 0) return -1;
  // Reached only on success; a failed Open leaves an earlier renderer in place.
  renderer_ = std::move(renderer);
  return 0;
}

int RendererHolder::Draw(int rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                         int h) {
  return renderer_ ? renderer_->Draw(rotate, y, u, v, w, h) : -1;
}

void RendererHolder::Close() { renderer_.reset(); }

}  // namespace player
