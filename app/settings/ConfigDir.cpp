#include "app/settings/ConfigDir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

bool WritePrivateFile(const std::string& path, const std::string& bytes) {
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
  if (ok) ok = rename(tmp.data(), path.c_str()) == 0;
  if (!ok) unlink(tmp.data());
  return ok;
}

bool ReadSmallFile(const std::string& path, std::string* bytes, size_t max_bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
