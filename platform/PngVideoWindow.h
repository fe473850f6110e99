// A video window whose latest picture can be written as a PNG file (snapshots, the
// command-line client). Present only copies; the file is written by SaveSnapshot.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/VideoWindow.h"

namespace platform {

// Writes a bottom-up BGR24 picture as an upright RGB PNG. False on any failure.
bool WritePngFromBgrBottomUp(const std::string& path, const uint8_t* bgr, int width, int height,
                             int stride);

class PngVideoWindow : public VideoWindow {
 public:
  PngVideoWindow(int width = 352, int height = 288);

  void ClientSize(int* width, int* height) const override;
  bool Visible() const override { return true; }
  void Present(const uint8_t* bgr_bottom_up, int width, int height, int stride) override;

  size_t PresentCount() const;
  // Writes the latest picture at its own size; false when none arrived yet or on error.
  bool SaveSnapshot(const std::string& path) const;

 private:
  mutable std::mutex mutex_;  // held only for copying
  int width_, height_;
  size_t count_ = 0;
  int pic_width_ = 0, pic_height_ = 0, pic_stride_ = 0;
  std::vector<uint8_t> picture_;
};

}  // namespace platform
