#include "session/StreamRecorder.h"

#include <fcntl.h>
#include <unistd.h>

namespace core {

bool StreamRecorder::Open(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  file_ = fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    return false;
  }
  ok_ = true;
  return true;
}

bool StreamRecorder::Close() {
  if (!file_) return ok_;
  ok_ = std::fclose(file_) == 0 && ok_;
  file_ = nullptr;
  return ok_;
}

void StreamRecorder::Tap(const uint8_t* bytes, uint32_t length, uintptr_t context) {
  auto* self = reinterpret_cast<StreamRecorder*>(context);
  if (self->file_ && std::fwrite(bytes, 1, length, self->file_) != length) self->ok_ = false;
}

}  // namespace core
