#include "cli/PresentTrace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace cli {

PresentTrace::~PresentTrace() {
  if (fd_ >= 0) ::close(fd_);
}

bool PresentTrace::Open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

void PresentTrace::Present(const uint8_t* bgr, int width, int height, int stride) {
  inner_->Present(bgr, width, height, stride);
  if (fd_ < 0) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t us = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  char line[48];
  // One write per line, unbuffered: the trace is whole even when the program is killed.
  const int n = std::snprintf(line, sizeof line, "%" PRId64 " %" PRIu64 "\n", us, ++count_);
  if (n > 0) (void)!::write(fd_, line, size_t(n));
}

}  // namespace cli
