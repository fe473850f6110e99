/*
 * Builds the names of recording files and deletes old recordings to hold a folder to its cap. The
 * two halves meet in the name pattern: ApplyCap counts and removes only what IsSegmentName
 * accepts. A change to SegmentName's layout or a new extension must therefore go into the regex as
 * well, or those files would escape the cap.
 */
#include "session/RecordFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>

namespace session {

namespace {

bool Safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

}  // namespace

std::string SafeNamePart(const std::string& text) {
  std::string out;
  for (char c : text) out += Safe(c) ? c : '_';
  // A name of dots alone would mean a folder.
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) out = "device";
  if (out.size() > 64) out.resize(64);
  return out;
}

std::string SegmentName(const std::string& device, int32_t channel, std::time_t when,
                        const std::string& ext, int32_t attempt) {
  std::tm t{};
  localtime_r(&when, &t);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string name = SafeNamePart(device) + "_" + std::to_string(channel) + "_" + stamp;
  // Attempt 0 adds nothing and attempt 1 adds "-2", so the number reads as the second file of that
  // name.
  if (attempt > 0) name += "-" + std::to_string(attempt + 1);
  return name + "." + ext;
}

bool IsSegmentName(const std::string& name) {
  static const std::regex kName(
      R"(^[A-Za-z0-9._-]+_[0-9]+_[0-9]{8}-[0-9]{6}(-[0-9]{1,4})?\.(mkv|stream)$)");
  return std::regex_match(name, kName);
}

std::vector<std::string> ApplyCap(const std::string& folder, const RecordCap& cap,
                                  std::time_t now, const std::string& keep) {
  std::vector<std::string> removed;
  if (!cap.Any()) return removed;
  struct Entry {
    std::string name;
    std::time_t mtime;
    uint64_t size;
  };
  std::vector<Entry> files;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return removed;
  // The descriptor belongs to dir, so closedir has to wait until after the last unlinkat.
  const int dfd = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (!IsSegmentName(name)) continue;
    struct stat st {};
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != getuid()) continue;
    files.push_back({name, st.st_mtime, uint64_t(st.st_size)});
  }
  uint64_t total = 0;
  // The file in `keep` counts towards the total though it is never removed, so older ones make
  // room for it.
  for (const auto& f : files) total += f.size;
  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
  });
  for (const auto& f : files) {
    if (f.name == keep) continue;
    // With a cap of 100 and sizes 50, 40 and 30, the total of 120 drops to 70 after the oldest,
    // and the others stay unless too old. A failed unlink leaves the total as it was, so the next
    // file is tried.
    const bool too_big = cap.bytes != 0 && total > cap.bytes;
    const bool too_old = cap.seconds != 0 && now - f.mtime > cap.seconds;
    if (!too_big && !too_old) continue;
    if (unlinkat(dfd, f.name.c_str(), 0) == 0) {
      removed.push_back(f.name);
      total -= f.size;
    }
  }
  closedir(dir);
  return removed;
}

}  // namespace session
