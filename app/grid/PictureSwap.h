// Two 32-bit RGB pictures between a player's display thread and the GUI thread: the display
// thread fills the spare one and swaps it in; the GUI thread takes the one shown. Neither
// waits for the other beyond the swap.
#pragma once

#include <QImage>
#include <atomic>
#include <cstdint>
#include <mutex>

class PictureSwap {
 public:
  // Display thread: the spare picture at this size (reused while the size stays), or null.
  // bits() copies it first if a paint still shares it.
  uint8_t* Spare(int width, int height, int* stride) {
    if (spare_.width() != width || spare_.height() != height)
      spare_ = QImage(width, height, QImage::Format_RGB32);
    if (spare_.isNull()) return nullptr;
    *stride = static_cast<int>(spare_.bytesPerLine());
    return spare_.bits();
  }
  // Display thread: the spare picture becomes the one shown.
  void Publish(qreal device_pixel_ratio = 1.0) {
    spare_.setDevicePixelRatio(device_pixel_ratio);
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.swap(spare_);
    shown_number_ = presented_.fetch_add(1) + 1;
  }
  // The picture shown (null before the first) and which of the presented ones it is (0 none).
  QImage Shown(uint64_t* number = nullptr) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (number) *number = shown_.isNull() ? 0 : shown_number_;
    return shown_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_ = QImage();
  }
  // GUI thread: a picture from elsewhere shown until the display thread's next one.
  void Put(const QImage& picture) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_ = picture;
  }
  uint64_t Presented() const { return presented_.load(); }

 private:
  std::atomic<uint64_t> presented_{0};
  mutable std::mutex mutex_;  // guards shown_, shown_number_
  QImage shown_;
  uint64_t shown_number_ = 0;
  QImage spare_;  // display thread only
};
