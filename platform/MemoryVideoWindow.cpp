/*
 * Stores presented pictures in memory: the latest one, the first keep_first_ ones, and a ring of
 * present times. Present overwrites the latest picture and advances count_, which is both the
 * total and the ring's write position. The readers return copies made under the same mutex, so a
 * later Present does not change what a caller holds.
 */
#include "platform/MemoryVideoWindow.h"

#include <cstring>

#include "platform/Thread.h"

namespace platform {

namespace {
constexpr size_t kTickRing = 4096;
}

MemoryVideoWindow::MemoryVideoWindow(int width, int height, size_t keep_first)
    : width_(width), height_(height), keep_first_(keep_first) {
  ticks_.reserve(kTickRing);
}

void MemoryVideoWindow::ClientSize(int* width, int* height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (width) *width = width_;
  if (height) *height = height_;
}

bool MemoryVideoWindow::Visible() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return visible_;
}

void MemoryVideoWindow::SetVisible(bool visible) {
  std::lock_guard<std::mutex> lock(mutex_);
  visible_ = visible;
}

void MemoryVideoWindow::Present(const uint8_t* bgr, int width, int height, int stride) {
  // A stride below three bytes per pixel is refused, as are negative ones; refused pictures are
  // not counted.
  if (!bgr || width <= 0 || height <= 0 || stride < width * 3) return;
  const uint32_t now = TickCount();
  const size_t bytes = static_cast<size_t>(stride) * height;
  std::lock_guard<std::mutex> lock(mutex_);
  // Same-size pictures reuse the last buffer, so steady playback allocates nothing here.
  last_.width = width;
  last_.height = height;
  last_.stride = stride;
  last_.tick = now;
  last_.bgr.resize(bytes);
  std::memcpy(last_.bgr.data(), bgr, bytes);
  // Stores a full copy of the pixels, so memory grows with keep_first_ and then stops.
  if (kept_.size() < keep_first_) kept_.push_back(last_);
  if (ticks_.size() < kTickRing) ticks_.push_back(now);
  else ticks_[count_ % kTickRing] = now;
  ++count_;
}

size_t MemoryVideoWindow::PresentCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

std::vector<MemoryVideoWindow::Picture> MemoryVideoWindow::KeptPictures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}

std::vector<uint32_t> MemoryVideoWindow::PresentTicks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticks_.size() < kTickRing) return ticks_;
  std::vector<uint32_t> ordered;
  ordered.reserve(kTickRing);
  // Once the ring is full, count_ % kTickRing is the oldest slot: after 4098 presents the newest
  // tick is in slot 1, so reading starts at slot 2.
  for (size_t i = 0; i < kTickRing; ++i) ordered.push_back(ticks_[(count_ + i) % kTickRing]);
  return ordered;
}

MemoryVideoWindow::Picture MemoryVideoWindow::LastPicture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

}  // namespace platform
