// Every picture shown, written as it was shown: a stream of binary PPM images (P6, RGB),
// which image tools and ffmpeg (-f image2pipe -c:v ppm) read, for comparing picture by
// picture with another decoder.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/VideoWindow.h"

namespace cli {

class PictureDump : public platform::VideoWindow {
 public:
  explicit PictureDump(platform::VideoWindow* inner) : inner_(inner) {}
  ~PictureDump() override;
  PictureDump(const PictureDump&) = delete;
  PictureDump& operator=(const PictureDump&) = delete;

  bool Open(const std::string& path);
  // False once a write failed (a full disk): the file then lacks pictures.
  bool Close();
  void ClientSize(int* width, int* height) const override { inner_->ClientSize(width, height); }
  bool Visible() const override { return inner_->Visible(); }
  void Present(const uint8_t* bgr, int width, int height, int stride) override;

 private:
  platform::VideoWindow* inner_;
  FILE* file_ = nullptr;  // written by the display thread only, while open
  bool failed_ = false;
  std::vector<uint8_t> row_;
};

}  // namespace cli
