// The packet log: one JSON object per line, written whole and flushed so that a reader
// polling the file never sees half a line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace devsim {

// Milliseconds of CLOCK_MONOTONIC, the clock of std::chrono::steady_clock.
int64_t MonotonicMs();
// Microseconds of the same clock.
int64_t MonotonicUs();

class JsonLine {
 public:
  JsonLine& Str(std::string_view key, std::string_view value);
  JsonLine& Int(std::string_view key, int64_t value);
  JsonLine& Bool(std::string_view key, bool value);
  JsonLine& Append(const JsonLine& other);
  const std::string& text() const { return text_; }

 private:
  void Key(std::string_view key);
  std::string text_;
};

class Logger {
 public:
  Logger() = default;
  ~Logger();
  bool Open(const std::string& path, std::string* error);
  bool enabled() const { return file_ != nullptr; }
  // Prefixes time, direction and connection, then the line's own fields.
  void Write(std::string_view direction, int64_t connection, const JsonLine& fields);

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

}  // namespace devsim
