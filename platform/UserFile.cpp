#include "platform/UserFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

int CreateUserFile(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) {
      if (errno == EEXIST)
        *error = path + " already exists (it is never overwritten)";
      else
        *error = path + ": " + std::strerror(errno);
    }
    return -1;
  }
  // The umask may only take bits away, but a file for the user alone must not have more.
  ::fchmod(fd, 0600);
  return fd;
}

std::FILE* CreateUserStream(const std::string& path, std::string* error) {
  const int fd = CreateUserFile(path, error);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    if (error) *error = path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
  }
  return f;
}

}  // namespace platform
