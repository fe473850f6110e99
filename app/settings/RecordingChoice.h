// How the window records: one file per recording, or segments of a set length in the
// videos folder, as tarvo-cli's --segment does, with an optional cap on the total size or
// age of the segments there (--record-max-size, --record-max-age). Kept in recording.conf
// beside the settings file, one "name value" line each:
//   segment 300
//   max-size 1073741824
//   max-age 604800
#pragma once

#include <cstdint>
#include <string>

namespace settings {

struct RecordingChoice {
  int32_t segment_seconds = 0;  // 0: one file per recording; else 1 to 86400
  uint64_t max_bytes = 0;       // segments only; 0: no limit
  int64_t max_age_seconds = 0;  // segments only; 0: no limit; else up to 366 days

  bool operator==(const RecordingChoice&) const = default;
  // The menu's words for the length: "One file", "A new file every 5 minutes".
  static std::string SegmentText(int32_t seconds);
  // ... and for the cap: "Keep every file", "Keep 10 GB at most", "Keep 7 days".
  static std::string KeepText(uint64_t bytes, int64_t seconds);
};

// The choices the window's menu offers.
constexpr int32_t kSegmentChoices[] = {0, 60, 300, 900, 3600};
struct KeepChoice {
  uint64_t bytes;
  int64_t seconds;
};
constexpr KeepChoice kKeepChoices[] = {
    {0, 0}, {1ull << 30, 0}, {10ull << 30, 0}, {100ull << 30, 0}, {0, 86400}, {0, 7 * 86400}, {0, 30 * 86400}};

// Lines not understood, and values out of range, are skipped: they leave the default.
RecordingChoice ParseRecordingChoice(const std::string& text);
std::string PrintRecordingChoice(const RecordingChoice& choice);

// ConfigDir()/recording.conf, or the path given.
RecordingChoice LoadRecordingChoice(const std::string& path = {});
bool SaveRecordingChoice(const RecordingChoice& choice, const std::string& path = {});

}  // namespace settings
