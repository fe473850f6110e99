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
};

}  // namespace platform
