#include "app/settings/ConfigDir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace settings {

std::string ConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and must be ignored.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/tarvo";
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && home[0] == '/') {
    base = home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    base = pw->pw_dir;
  } else {
    return {};
  }
  return base + "/.config/tarvo";
}

bool EnsureDir(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = dir.substr(0, slash);
    if (stat(parent.c_str(), &st) != 0 && !EnsureDir(parent)) return false;
  }
  if (mkdir(dir.c_str(), 0700) == 0) return true;
  return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

std::string DirOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is only lasting once the folder's entry is on the disk too.
void SyncDir(const std::string& path) {
  int fd = open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The file as it is now becomes the backup: a second name for it (nothing is copied), or
// a copy where the file system has no hard links. Only a whole regular file is kept.
bool KeepBackup(const std::string& path, const std::string& backup) {
  if (KindOf(path) != PathKind::Regular) return true;  // nothing there yet
  const std::string tmp = backup + ".new";
  unlink(tmp.c_str());
  if (link(path.c_str(), tmp.c_str()) != 0) {
    std::string bytes;
    if (!ReadSmallFile(path, &bytes, 64u << 20) || !WritePrivateFile(tmp, bytes)) return false;
  }
  if (rename(tmp.c_str(), backup.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

PathKind KindOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? PathKind::Missing : PathKind::Other;
  return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Other;
}

std::string KeepAside(const std::string& path, long long unix_time) {
  const time_t t = static_cast<time_t>(unix_time);
  struct tm local {};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + ".broken-" + stamp;
  for (int n = 1; n < 100; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    // link + unlink rather than rename: a name already taken is never replaced.
    if (link(path.c_str(), aside.c_str()) == 0) {
      unlink(path.c_str());
      SyncDir(path);
      return aside;
    }
    if (errno != EEXIST) {
      struct stat st {};
      if (stat(aside.c_str(), &st) == 0) continue;
      if (rename(path.c_str(), aside.c_str()) == 0) return aside;  // no hard links here
      return {};
    }
  }
  return {};
}

bool WritePrivateFile(const std::string& path, const std::string& bytes, const std::string& backup) {
  if (KindOf(path) == PathKind::Other) return false;
  std::string tmp_name = path + ".XXXXXX";
  std::vector<char> tmp(tmp_name.begin(), tmp_name.end());
  tmp.push_back('\0');
  int fd = mkstemp(tmp.data());  // mkstemp creates with mode 0600
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  // Without its backup the old file is not replaced: the next write may still fail.
  if (ok && !backup.empty()) ok = KeepBackup(path, backup);
  if (ok) ok = rename(tmp.data(), path.c_str()) == 0;
  if (!ok) unlink(tmp.data());
  if (ok) SyncDir(path);
  return ok;
}

bool ReadSmallFile(const std::string& path, std::string* bytes, size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer, for ever.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_size) > max_bytes) {
    close(fd);
    return false;
  }
  bytes->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (bytes->size() + static_cast<size_t>(n) > max_bytes) {
      close(fd);
      return false;
    }
    bytes->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace settings
