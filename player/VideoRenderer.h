// Puts decoded pictures into a video window: optional 90-degree turn, YUV to BGR, present.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "player/ColorConvert.h"
#include "player/PictureScaler.h"
#include "vdec/VideoDec.h"

namespace platform {
class VideoWindow;
}

namespace player {

// Called after each picture with the user value; the player passes none.
using OverlayCallback = void (*)(uintptr_t user);

class RendererBase {
 public:
  virtual ~RendererBase() = default;
  virtual int Open(uintptr_t user, platform::VideoWindow* window, int requested_width,
                   int requested_height, OverlayCallback overlay) = 0;
  // 0 drawn or skipped, -1 no window.
  virtual int Draw(int rotate, const PlaneView& picture) = 0;
  // Planes: Y stride w, chroma stride (w + 1) / 2, limited range BT.601.
  int Draw(int rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h) {
    return Draw(rotate, PackedView(y, u, v, w, h));
  }
};

// What a decoded picture is, for drawing.
PlaneView ViewOf(const vdec::Picture& picture);

class VideoRenderer : public RendererBase {
 public:
  int Open(uintptr_t user, platform::VideoWindow* window, int requested_width,
           int requested_height, OverlayCallback overlay) override;
  using RendererBase::Draw;
  int Draw(int rotate, const PlaneView& picture) override;
  // The size the last picture drawn was painted at, packed as width << 32 | height (its
  // own when presented unscaled); 0 before the first. A hidden window keeps the last.
  uint64_t ShownSize() const { return shown_size_; }

 private:
  uint64_t shown_size_ = 0;
  uintptr_t user_ = 0;
  platform::VideoWindow* window_ = nullptr;
  OverlayCallback overlay_ = nullptr;
  // Reused from picture to picture; they only grow when the size changes.
  std::vector<uint8_t> rgb_;
  int rgb_width_ = 0;
  int rgb_height_ = 0;
  std::vector<uint8_t> turned_;
  PictureScaler scaler_;
};

// Owns at most one renderer.
class RendererHolder {
 public:
  // 0 opened, -1 failed (nothing kept).
  int Open(platform::VideoWindow* window);
  int Draw(int rotate, const PlaneView& picture);
  int Draw(int rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h) {
    return Draw(rotate, PackedView(y, u, v, w, h));
  }
  void Close();
  bool IsOpen() const { return renderer_ != nullptr; }
  uint64_t ShownSize() const { return renderer_ ? renderer_->ShownSize() : 0; }

 private:
  std::unique_ptr<VideoRenderer> renderer_;
};

}  // namespace player
