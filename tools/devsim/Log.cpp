/*
 * Builds JSON fields as text and writes them to the log with a timestamp. A JsonLine collects
 * comma-separated members without the outer braces, so that lines can be joined with Append;
 * Logger::Write adds the common fields and the braces. Threads may share one Logger after Open has
 * succeeded, as the mutex guards the output.
 */
#include "tools/devsim/Log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim {

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void JsonLine::Key(std::string_view key) {
  if (!text_.empty()) text_ += ',';
  text_ += '"';
  // Keys are copied without escaping, so they must be plain text.
  text_ += key;
  text_ += "\":";
}

JsonLine& JsonLine::Str(std::string_view key, std::string_view value) {
  Key(key);
  text_ += '"';
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        text_ += "\\\"";
        break;
      case '\\':
        text_ += "\\\\";
        break;
      case '\n':
        text_ += "\\n";
        break;
      case '\r':
        text_ += "\\r";
        break;
      case '\t':
        text_ += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          text_ += buf;
        } else {
          text_ += char(c);
        }
    }
  }
  text_ += '"';
  return *this;
}

JsonLine& JsonLine::Int(std::string_view key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::Append(const JsonLine& other) {
  if (!other.text_.empty()) {
    if (!text_.empty()) text_ += ',';
    text_ += other.text_;
  }
  return *this;
}

Logger::~Logger() {
  if (file_) std::fclose(file_);
}

bool Logger::Open(const std::string& path, std::string* error) {
  // An existing log is emptied, a new one is readable by its owner alone, and child programs do
  // not inherit the descriptor.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open log " + path + ": " + std::strerror(errno);
    return false;
  }
  file_ = fdopen(fd, "w");
  if (!file_) {
    ::close(fd);
    *error = "cannot open log " + path;
    return false;
  }
  return true;
}

void Logger::Write(std::string_view direction, int64_t connection, const JsonLine& fields) {
  // Without an open log this does nothing, so callers need not check first.
  if (!file_) return;
  std::string line = "{\"t\":" + std::to_string(MonotonicMs()) + ",\"dir\":\"";
  line += direction;
  line += "\",\"conn\":" + std::to_string(connection);
  if (!fields.text().empty()) line += ',' + fields.text();
  line += "}\n";
  // The text is complete before the lock is taken, so threads wait only for the output itself.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace devsim
