// A video window in memory: keeps the pictures it is given, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/VideoWindow.h"

namespace platform {

class MemoryVideoWindow : public VideoWindow {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    int stride = 0;
    uint32_t tick = 0;  // TickCount() when presented
    std::vector<uint8_t> bgr;  // bottom-up rows as presented
  };

  // keep_first: how many of the first pictures are kept whole; the rest only counted.
  explicit MemoryVideoWindow(int width = 352, int height = 288, size_t keep_first = 8);

  void ClientSize(int* width, int* height) const override;
  bool Visible() const override;
  void Present(const uint8_t* bgr_bottom_up, int width, int height, int stride) override;

  void SetVisible(bool visible);
  size_t PresentCount() const;
  std::vector<Picture> KeptPictures() const;
  // Ticks of every present (bounded by a fixed ring of the latest 4096).
  std::vector<uint32_t> PresentTicks() const;
  Picture LastPicture() const;

 private:
  // Held only to copy a picture in or out, never while waiting for anything.
  mutable std::mutex mutex_;
  int width_, height_;
  bool visible_ = true;
  size_t keep_first_;
  size_t count_ = 0;
  std::vector<Picture> kept_;
  Picture last_;
  std::vector<uint32_t> ticks_;
};

}  // namespace platform
