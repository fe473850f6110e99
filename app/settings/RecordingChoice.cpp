/*
 * Words the recording settings for the menu and keeps them as "name value" lines in a small file.
 * Loading resolves the path, reads the bytes and parses them over a default-made choice, so a
 * missing file or a bad line leaves defaults. Saving resolves the path the same way, makes the
 * directory and writes what the printer gives.
 */
#include "app/settings/RecordingChoice.h"

#include <algorithm>

#include "app/settings/ConfigDir.h"

namespace settings {

namespace {

// One day in seconds; as the parser checks against it first, the cast to int32_t cannot lose
// anything.
constexpr int64_t kMaxSegment = 86400;
constexpr int64_t kMaxAge = 366 * 86400;
constexpr uint64_t kMaxBytes = 1ull << 50;

// Digits only, no sign, at most 16 of them.
bool Number(const std::string& text, uint64_t* value) {
  // Sixteen digits stay below 10^16, well within 64 bits, so the sum below cannot overflow.
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  *value = v;
  return true;
}

// One drops the number, giving "every hour" beside "every 5 minutes".
std::string Plural(int64_t n, const char* one) {
  return n == 1 ? std::string(one) : std::to_string(n) + " " + one + "s";
}

std::string PathOr(const std::string& path) {
  if (!path.empty()) return path;
  const std::string dir = ConfigDir();
  return dir.empty() ? std::string() : dir + "/recording.conf";
}

}  // namespace

// The largest unit that divides evenly wins: 7200 reads as 2 hours, 5400 as 90 minutes, 90 as 90
// seconds.
std::string RecordingChoice::SegmentText(int32_t seconds) {
  if (seconds <= 0) return "One file";
  if (seconds % 3600 == 0) return "A new file every " + Plural(seconds / 3600, "hour");
  if (seconds % 60 == 0) return "A new file every " + Plural(seconds / 60, "minute");
  return "A new file every " + Plural(seconds, "second");
}

std::string RecordingChoice::KeepText(uint64_t bytes, int64_t seconds) {
  if (bytes == 0 && seconds == 0) return "Keep every file";
  std::string text = "Keep ";
  if (bytes != 0) {
    // Units are powers of two and never rounded: 1536 << 20 is no whole GB, so it reads "1536 MB".
    if (bytes % (1ull << 30) == 0) text += std::to_string(bytes >> 30) + " GB";
    else if (bytes % (1ull << 20) == 0) text += std::to_string(bytes >> 20) + " MB";
    else text += std::to_string(bytes) + " bytes";
    text += " at most";
    if (seconds != 0) text += ", ";
  }
  if (seconds != 0) {
    if (seconds % 86400 == 0) text += seconds == 86400 ? "1 day" : std::to_string(seconds / 86400) + " days";
    else if (seconds % 3600 == 0) text += seconds == 3600 ? "1 hour" : std::to_string(seconds / 3600) + " hours";
    else text += std::to_string(seconds) + " seconds";
  }
  return text;
}

RecordingChoice ParseRecordingChoice(const std::string& text) {
  RecordingChoice c;
  size_t at = 0;
  while (at < text.size()) {
    // Without a final newline find gives npos, and min turns that into the text's end; at then
    // passes the size and the loop stops.
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string name = line.substr(0, space);
    uint64_t v = 0;
    // Everything after the first space must be digits, so a second space or a trailing one drops
    // the line.
    if (!Number(line.substr(space + 1), &v)) continue;
    // A repeated name overwrites the earlier value, so the last valid line counts.
    if (name == "segment" && v <= uint64_t(kMaxSegment)) c.segment_seconds = int32_t(v);
    else if (name == "max-size" && v <= kMaxBytes) c.max_bytes = v;
    else if (name == "max-age" && v <= uint64_t(kMaxAge)) c.max_age_seconds = int64_t(v);
  }
  return c;
}

std::string PrintRecordingChoice(const RecordingChoice& c) {
  return "segment " + std::to_string(c.segment_seconds) + "\nmax-size " + std::to_string(c.max_bytes) +
         "\nmax-age " + std::to_string(c.max_age_seconds) + "\n";
}

RecordingChoice LoadRecordingChoice(const std::string& path) {
  const std::string p = PathOr(path);
  std::string bytes;
  if (p.empty() || !ReadSmallFile(p, &bytes, 4096)) return {};
  return ParseRecordingChoice(bytes);
}

bool SaveRecordingChoice(const RecordingChoice& choice, const std::string& path) {
  const std::string p = PathOr(path);
  if (p.empty()) return false;
  const size_t slash = p.rfind('/');
  // A failed directory ends the save before any write; a bare file name or one directly under the
  // root needs none made.
  if (slash != std::string::npos && slash > 0 && !EnsureDir(p.substr(0, slash))) return false;
  return WritePrivateFile(p, PrintRecordingChoice(choice));
}

}  // namespace settings
