// Where the player's pictures go: a window, an image file, or memory in tests.
#pragma once

#include <cstdint>

namespace platform {

class VideoWindow {
 public:
  virtual ~VideoWindow() = default;
  // Client area in pixels; 0 x 0 when not known.
  virtual void ClientSize(int* width, int* height) const = 0;
  virtual bool Visible() const = 0;
  // Presents a bottom-up BGR24 picture (rows padded to 4 bytes) stretched over the
  // client area. Called on the player's display thread; must never wait for another
  // thread (store the picture and schedule a repaint).
  virtual void Present(const uint8_t* bgr_bottom_up, int width, int height, int stride) = 0;

  // A window on a screen takes its pictures converted and scaled once, straight to what it
  // paints: top-down 32-bit RGB (bytes B, G, R, 0xFF) at the size it asks for a picture of
  // picture_width x picture_height. 0 x 0 (the default): Present at the picture's own size.
  virtual void ScaledSize(int picture_width, int picture_height, int* width, int* height) const {
    (void)picture_width;
    (void)picture_height;
    *width = *height = 0;
  }
  // Where the next scaled picture of width x height goes, with its row stride in bytes;
  // null when there is none. The display thread only. PresentScaled then shows it.
  virtual uint8_t* ScaledBuffer(int width, int height, int* stride) {
    (void)width;
    (void)height;
    (void)stride;
    return nullptr;
  }
  virtual void PresentScaled() {}
};

}  // namespace platform
