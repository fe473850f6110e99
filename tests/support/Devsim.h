// Test fixture: runs tarvo-devsim on 127.0.0.1 with a free port and reads its packet log.
//
//   devsim_test::DevsimProcess sim({"--channels", "8"});
//   ASSERT_TRUE(sim.Running()) << sim.Error();
//   ... connect to 127.0.0.1:sim.Port() ...
//   EXPECT_TRUE(sim.WaitForLog(devsim_test::Received(0xA1), 6000));
//
// Log lines: "dir" is "rx" (from the client), "tx" (to the client) or "ev" (the
// simulator's own events: "accept", "login", "bind", "channel_open", "stream_start",
// "ignored", "close", "fault_drop", ...). Packets carry "cmd", "len", "b8" and "hdr" (the 32
// header bytes in hex; a login request's credential bytes are blanked).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace devsim_test {

struct LogEntry {
  std::string direction;        // "rx", "tx" or "ev"
  int64_t connection = -1;      // the simulator's connection id; 0 for events of no connection
  int command = -1;             // packet command code; -1 for events
  int64_t time_ms = 0;          // CLOCK_MONOTONIC ms, the clock of std::chrono::steady_clock
  std::vector<uint8_t> header;  // the 32 header bytes of a packet, empty for events
  int64_t body_length = -1;     // -1 for events
  std::string event;            // for "ev": what happened
  std::map<std::string, std::string> fields;  // every key; strings unescaped, others as written
  std::string line;                           // the raw JSON line

  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  std::string Get(const std::string& key, const std::string& fallback = "") const;
  int64_t GetInt(const std::string& key, int64_t fallback = -1) const;
  bool IsPacket(const char* dir, int cmd) const { return direction == dir && command == cmd; }
};

// Parses one line of the log; false for anything that is not a flat JSON object.
bool ParseLogLine(std::string_view line, LogEntry* out);

// Predicates for WaitForLog.
std::function<bool(const LogEntry&)> Received(int command);
std::function<bool(const LogEntry&)> Sent(int command);
std::function<bool(const LogEntry&)> EventNamed(const std::string& event);

// A 127.0.0.1 port on which nothing listens (just bound and released), for the tests of a
// refused connection.
uint16_t UnusedLocalPort();

// The loop cache shared by every test of this build tree, so a run encodes once.
std::string SharedCacheDir();

// Create it on a thread that outlives it: the simulator is tied to the creating thread
// and ends with it, so a crashed test never leaves one behind.
class DevsimProcess {
 public:
  // Starts the simulator with --port 0, a temporary --log and the shared --cache, then
  // the extra arguments; waits (bounded) for its "listening on" line.
  explicit DevsimProcess(std::vector<std::string> extra_args = {}, int startup_timeout_ms = 60000);
  ~DevsimProcess();
  DevsimProcess(const DevsimProcess&) = delete;
  DevsimProcess& operator=(const DevsimProcess&) = delete;

  uint16_t Port() const { return port_; }
  bool Running() const;
  // SIGTERM, then SIGKILL if it has not ended within a few seconds. Returns its exit
  // status as waitpid gave it (-1 when it was not running).
  int Stop();
  pid_t Pid() const { return pid_; }
  // Why start-up failed, with what the program printed.
  const std::string& Error() const { return error_; }
  const std::string& LogPath() const { return log_path_; }

  std::vector<LogEntry> ReadLog() const;
  bool WaitForLog(std::function<bool(const LogEntry&)> pred, int timeout_ms) const;
  // Waits until `count` entries match; returns those seen (fewer on time-out).
  std::vector<LogEntry> WaitForCount(std::function<bool(const LogEntry&)> pred, size_t count,
                                     int timeout_ms) const;

 private:
  void Reap(int timeout_ms);
  std::string ReadOutput() const;

  pid_t pid_ = -1;
  mutable std::atomic<int> status_{-1};
  uint16_t port_ = 0;
  std::string dir_;
  std::string log_path_;
  std::string out_path_;
  std::string error_;
  // The log is read incrementally: whole lines are parsed once and kept.
  mutable std::mutex log_mutex_;
  mutable size_t log_offset_ = 0;
  mutable std::vector<LogEntry> entries_;
};

}  // namespace devsim_test
