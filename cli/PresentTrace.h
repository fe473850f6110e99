// When each picture reached the screen: one line per picture, "<monotonic µs> <count>",
// for measuring delay and start-up from outside.
#pragma once

#include <atomic>
#include <string>

#include "platform/VideoWindow.h"

namespace cli {

class PresentTrace : public platform::VideoWindow {
 public:
  explicit PresentTrace(platform::VideoWindow* inner) : inner_(inner) {}
  ~PresentTrace() override;
  PresentTrace(const PresentTrace&) = delete;
  PresentTrace& operator=(const PresentTrace&) = delete;

  bool Open(const std::string& path);
  void ClientSize(int* width, int* height) const override { inner_->ClientSize(width, height); }
  bool Visible() const override { return inner_->Visible(); }
  void Present(const uint8_t* bgr, int width, int height, int stride) override;

 private:
  platform::VideoWindow* inner_;
  int fd_ = -1;
  std::atomic<uint64_t> count_{0};
};

}  // namespace cli
