#include "platform/PngVideoWindow.h"

#include "platform/UserFile.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

}  // namespace

bool WritePngFromBgrBottomUp(const std::string& path, const uint8_t* bgr, int width, int height,
                             int stride) {
  if (!bgr || width <= 0 || height <= 0 || stride < width * 3) return false;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  // A new file of the user's alone, never written through a link or over another file.
  FileCloser file{CreateUserStream(path)};
  if (!file.f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < height; ++r) {
    const uint8_t* src = bgr + static_cast<size_t>(height - 1 - r) * stride;
    for (int x = 0; x < width; ++x) {
      row[3 * x] = src[3 * x + 2];
      row[3 * x + 1] = src[3 * x + 1];
      row[3 * x + 2] = src[3 * x];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(file.f) == 0;
}

PngVideoWindow::PngVideoWindow(int width, int height) : width_(width), height_(height) {}

void PngVideoWindow::ClientSize(int* width, int* height) const {
  if (width) *width = width_;
  if (height) *height = height_;
}

void PngVideoWindow::Present(const uint8_t* bgr, int width, int height, int stride) {
  if (!bgr || width <= 0 || height <= 0 || stride < width * 3) return;
  const size_t bytes = static_cast<size_t>(stride) * height;
  std::lock_guard<std::mutex> lock(mutex_);
  picture_.resize(bytes);
  std::memcpy(picture_.data(), bgr, bytes);
  pic_width_ = width;
  pic_height_ = height;
  pic_stride_ = stride;
  ++count_;
}

size_t PngVideoWindow::PresentCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool PngVideoWindow::SaveSnapshot(const std::string& path) const {
  std::vector<uint8_t> copy;
  int w, h, stride;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Before the first Present there is no picture and its size is still zero.
    if (count_ == 0) return false;
    copy = picture_;
    w = pic_width_;
    h = pic_height_;
    stride = pic_stride_;
  }
  // Called after the lock is let go, so slow file writing does not hold up Present.
  return WritePngFromBgrBottomUp(path, copy.data(), w, h, stride);
}

}  // namespace platform
