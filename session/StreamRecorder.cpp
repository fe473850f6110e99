/*
 * Writes stream bytes to a file under one mutex; a failed write is only noted in ok_, which Close
 * reports.
 */
#include "session/StreamRecorder.h"

#include <fcntl.h>
#include <unistd.h>

namespace core {

bool StreamRecorder::Open(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    return false;
  }
  // Taken only now: Close locks the same mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = file;
  ok_ = true;
  return true;
}

bool StreamRecorder::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

bool StreamRecorder::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return ok_;
  // fclose runs first, so the file closes even after a failed write; its flush can fail too.
  ok_ = std::fclose(file_) == 0 && ok_;
  file_ = nullptr;
  return ok_;
}

void StreamRecorder::OnStreamBytes(const uint8_t* bytes, uint32_t count) {
  // Buffered by stdio: a write to the page cache, not a wait for the disk.
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ && std::fwrite(bytes, 1, count, file_) != count) ok_ = false;
}

}  // namespace core
