/*
 * Paints decoded planes into a window. The holder creates a renderer and passes each picture to
 * it; the renderer turns the picture if asked, then takes one of two ways. When the window names a
 * size to paint at, the planes are scaled and converted straight into the window's buffer;
 * otherwise they are converted at their own size into a buffer kept here and presented from it.
 * The window is borrowed, so it has to outlive the renderer.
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

PlaneView ViewOf(const vdec::Picture& picture) {
  PlaneView p;
  p.y = picture.plane[0];
  p.u = picture.plane[1];
  p.v = picture.plane[2];
  p.y_stride = picture.stride[0];
  p.u_stride = picture.stride[1];
  p.v_stride = picture.stride[2];
  p.width = picture.width;
  p.height = picture.height;
  p.full_range = picture.range == vdec::Range::kFull;
  p.bt709 = picture.matrix == vdec::Matrix::kBt709;
  return p;
}

int VideoRenderer::Draw(int rotate, const PlaneView& picture) {
  if (!window_) return -1;
  const int w = picture.width, h = picture.height;
  const bool gray = !picture.u || !picture.v;
  if (!picture.y || w <= 0 || h <= 0) return 0;
  // A hidden window costs no conversion; the picture still counts as shown.
  if (!window_->Visible()) return 0;

  PlaneView view = picture;
  const int cw = ChromaSize(w), ch = ChromaSize(h);
  int out_w = w, out_h = h;
  if (rotate) {
    // The turned planes lie back to back in one buffer: a 5 x 3 picture takes 15 bytes of luma and
    // twice 3 x 2 of chroma, 27 in all. Gray pictures take the luma alone.
    const size_t luma = static_cast<size_t>(w) * h, chroma = gray ? 0 : static_cast<size_t>(cw) * ch;
    try {
      turned_.resize(luma + 2 * chroma);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    // Taken after the resize, which may move the storage; the view points into it until the
    // conversion below is done.
    uint8_t* ty = turned_.data();
    RotatePlane90(picture.y, picture.y_stride, w, h, ty);
    view.y = ty;
    // Turned rows are as long as the source is high.
    view.y_stride = h;
    if (!gray) {
      uint8_t* tu = ty + luma;
      uint8_t* tv = tu + chroma;
      RotatePlane90(picture.u, picture.u_stride, cw, ch, tu);
      RotatePlane90(picture.v, picture.v_stride, cw, ch, tv);
      view.u = tu;
      view.v = tv;
      view.u_stride = view.v_stride = ch;
    }
    out_w = h;
    out_h = w;
    view.width = out_w;
    view.height = out_h;
  }

  // A screen's window: converted and scaled once, to what it paints.
  int sw = 0, sh = 0;
  window_->ScaledSize(out_w, out_h, &sw, &sh);
  if (sw > 0 && sh > 0) {
    shown_size_ = static_cast<uint64_t>(sw) << 32 | static_cast<uint32_t>(sh);
    int scaled_stride = 0;
    uint8_t* dst = window_->ScaledBuffer(sw, sh, &scaled_stride);
    if (dst && scaler_.ToRgb32(view, dst, sw, sh, scaled_stride)) {
      window_->PresentScaled();
      if (overlay_) overlay_(user_);
    }
    return 0;
  }

  shown_size_ = static_cast<uint64_t>(out_w) << 32 | static_cast<uint32_t>(out_h);
  const int stride = BgrStride(out_w);
  if (out_w != rgb_width_ || out_h != rgb_height_) {
    try {
      rgb_.assign(static_cast<size_t>(stride) * out_h, 0);
    } catch (const std::bad_alloc&) {
      // Width and height are above zero here, so 0 x 0 matches no picture and the next one tries
      // the allocation again.
      rgb_width_ = rgb_height_ = 0;
      return -1;
    }
    rgb_width_ = out_w;
    rgb_height_ = out_h;
  }
  YuvToBgrBottomUp(view, rgb_.data(), stride);
  window_->Present(rgb_.data(), out_w, out_h, stride);
  if (overlay_) overlay_(user_);
  return 0;
}

int RendererHolder::Open(platform::VideoWindow* window) {
  auto renderer = std::unique_ptr<VideoRenderer>(new (std::nothrow) VideoRenderer);
  if (!renderer) return -1;
  // The requested size is not used: pictures are stretched over the client area.
  if (renderer->Open(0, window, 320, 240, nullptr) != 0) return -1;
  // Replaced only once opening has succeeded; until then the local pointer owns the new renderer
  // and frees it on failure.
  renderer_ = std::move(renderer);
  return 0;
}

int RendererHolder::Draw(int rotate, const PlaneView& picture) {
  return renderer_ ? renderer_->Draw(rotate, picture) : -1;
}

void RendererHolder::Close() { renderer_.reset(); }

}  // namespace player
