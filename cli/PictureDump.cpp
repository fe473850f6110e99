#include "cli/PictureDump.h"

namespace cli {

PictureDump::~PictureDump() { Close(); }

bool PictureDump::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  failed_ = false;
  return file_ != nullptr;
}

bool PictureDump::Close() {
  if (!file_) return !failed_;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

void PictureDump::Present(const uint8_t* bgr, int width, int height, int stride) {
  inner_->Present(bgr, width, height, stride);
  if (!file_ || failed_ || width <= 0 || height <= 0) return;
  if (std::fprintf(file_, "P6\n%d %d\n255\n", width, height) < 0) failed_ = true;
  row_.resize(size_t(width) * 3);
  // Bottom-up BGR to top-down RGB.
  for (int r = 0; r < height && !failed_; ++r) {
    const uint8_t* in = bgr + size_t(height - 1 - r) * stride;
    for (int x = 0; x < width; ++x) {
      row_[3 * x] = in[3 * x + 2];
      row_[3 * x + 1] = in[3 * x + 1];
      row_[3 * x + 2] = in[3 * x];
    }
    if (std::fwrite(row_.data(), 1, row_.size(), file_) != row_.size()) failed_ = true;
  }
}

}  // namespace cli
