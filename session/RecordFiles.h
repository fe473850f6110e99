// Names and upkeep of recording files: segment names from a safe alphabet, and the cap on
// the total size or age of a folder's recordings, which removes the oldest of Tarvo's own
// files only (named as Tarvo names its segments, regular files of this user: never a link,
// never anything else in the folder).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace session {

// Letters, digits, '.', '-' kept; every other byte becomes '_'; empty gives "device".
std::string SafeNamePart(const std::string& text);

// "device_channel_YYYYmmdd-HHMMSS.ext" in local time; channel counts from 1. ext without
// the dot ("mkv", "stream").
std::string SegmentName(const std::string& device, int32_t channel, std::time_t when,
                        const std::string& ext, int32_t attempt = 0);

// Is the file name one SegmentName makes (any device, channel, time, attempt)?
bool IsSegmentName(const std::string& name);

struct RecordCap {
  uint64_t bytes = 0;       // 0: no limit on the total size
  int64_t seconds = 0;      // 0: no limit on the age
  bool Any() const { return bytes != 0 || seconds != 0; }
};

// Removes the oldest of Tarvo's recordings in `folder` until they fit the cap; `keep` (a
// file name being written) is never removed. The names removed, oldest first.
std::vector<std::string> ApplyCap(const std::string& folder, const RecordCap& cap,
                                  std::time_t now, const std::string& keep);

}  // namespace session
