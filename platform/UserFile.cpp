/*
 * Opens output files exclusively and keeps a table, from path to device and inode, of those made
 * through the rewrite functions. A later rewrite of the same path compares the file found there
 * with its entry and empties it on a match; otherwise exclusive creation decides. The stream
 * variants wrap the descriptor in stdio, which then owns it.
 */
#include "platform/UserFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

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

namespace {

std::mutex g_own_mutex;
// Allocated once and not destroyed, so the table outlives static destructors at exit. Use it with
// g_own_mutex held.
std::map<std::string, std::pair<dev_t, ino_t>>& OwnFiles() {
  static auto* files = new std::map<std::string, std::pair<dev_t, ino_t>>;
  return *files;
}

std::FILE* AsStream(int fd, const std::string& path, std::string* error) {
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    if (error) *error = path + ": " + std::strerror(errno);
    ::close(fd);
  }
  return f;
}

}  // namespace

int CreateOrRewriteOwnFile(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(g_own_mutex);
  auto& own = OwnFiles();
  const auto it = own.find(path);
  if (it != own.end()) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // Identity is read from the open descriptor, not the path, so the file compared is the file
    // emptied. Truncation comes last: a mismatch leaves the contents alone.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == it->second.first &&
        st.st_ino == it->second.second && ::ftruncate(fd, 0) == 0) {
      return fd;
    }
    if (fd >= 0) ::close(fd);
    // A stale entry goes first; if the path is still occupied, the creation below fails with
    // EEXIST.
    own.erase(path);
  }
  const int fd = CreateUserFile(path, error);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) own[path] = {st.st_dev, st.st_ino};
  return fd;
}

std::FILE* CreateOrRewriteOwnStream(const std::string& path, std::string* error) {
  return AsStream(CreateOrRewriteOwnFile(path, error), path, error);
}

}  // namespace platform
