// What the commands of tarvo-cli share: the main loop's wake-ups and stop request,
// output lines, and a headless picture sink.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "platform/PngVideoWindow.h"

namespace cli {

using Clock = std::chrono::steady_clock;

// Wakes WaitUntil; async-signal-safe, so the poll thread and signal handlers may call it.
void Wake();
// Sleeps until the deadline, a wake-up or a stop request.
void WaitUntil(Clock::time_point deadline);
bool StopRequested();
// Clock::time_point::max() for 0 seconds (no end).
Clock::time_point EndAfter(double seconds);

// One line on standard output, flushed at once for pipes.
void Say(const std::string& line);
// Text that came from a device, safe for a terminal: control bytes (an escape sequence
// would change the terminal) and backslashes are written as \xHH and \\.
std::string Printable(const std::string& text);

// One line on standard error.
void Complain(const std::string& message);

// Counts the pictures shown and remembers their size, keeping the latest for a snapshot.
class CountingWindow : public platform::VideoWindow {
 public:
  // `keep`: the last picture is kept for Save; without a snapshot to write, the copy of
  // every picture is work for nothing.
  explicit CountingWindow(bool keep = true) : keep_(keep) {}
  void ClientSize(int* width, int* height) const override { png_.ClientSize(width, height); }
  bool Visible() const override { return true; }
  void Present(const uint8_t* bgr, int width, int height, int stride) override {
    if (keep_) png_.Present(bgr, width, height, stride);
    width_ = width;
    height_ = height;
    count_.fetch_add(1);
  }
  size_t Count() const { return count_.load(); }
  int Width() const { return width_.load(); }
  int Height() const { return height_.load(); }
  bool Save(const std::string& path) const { return png_.SaveSnapshot(path); }

 private:
  const bool keep_;
  platform::PngVideoWindow png_;
  std::atomic<size_t> count_{0};
  std::atomic<int> width_{0}, height_{0};
};

}  // namespace cli
