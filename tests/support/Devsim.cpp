/*
 * Runs the tarvo-devsim program as a child process for a test and lets the test wait for what it
 * logs. The constructor makes a private directory, starts the child with its output sent to a file
 * there, and polls that file until the line with the port appears. ReadLog then reads the log from
 * where it last stopped, turns each whole line into a LogEntry and keeps the entries, and the wait
 * functions poll it with a predicate. Running is the one place that collects the child's status,
 * and Stop and the start-up loop build on it.
 */
#include "tests/support/Devsim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#ifndef TARVO_BINARY_DIR
#error "TARVO_BINARY_DIR must name the build tree"
#endif

namespace devsim_test {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps timeouts right when the system time is changed.
int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void SkipSpace(std::string_view s, size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t' || s[*i] == '\r' || s[*i] == '\n')) ++*i;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects *i at the opening quote and leaves it just past the closing one. On failure *i and *out
// may be half advanced, so callers must give up on the line.
bool ParseString(std::string_view s, size_t* i, std::string* out) {
  if (*i >= s.size() || s[*i] != '"') return false;
  ++*i;
  out->clear();
  while (*i < s.size()) {
    char c = s[(*i)++];
    if (c == '"') return true;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (*i >= s.size()) return false;
    char e = s[(*i)++];
    switch (e) {
      case '"':
        out->push_back('"');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case '/':
        out->push_back('/');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'u': {
        // *i never exceeds the size here, so the subtraction cannot wrap around.
        if (s.size() - *i < 4) return false;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
          int d = HexDigit(s[*i + size_t(k)]);
          if (d < 0) return false;
          v = v * 16 + unsigned(d);
        }
        *i += 4;
        // The simulator escapes single bytes only; wider characters are kept as UTF-8.
        if (v < 0x100) {
          out->push_back(char(v));
        } else if (v < 0x800) {
          out->push_back(char(0xC0 | (v >> 6)));
          out->push_back(char(0x80 | (v & 0x3F)));
        } else {
          out->push_back(char(0xE0 | (v >> 12)));
          out->push_back(char(0x80 | ((v >> 6) & 0x3F)));
          out->push_back(char(0x80 | (v & 0x3F)));
        }
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// Takes true, false, null or a number and keeps it as text. Objects and arrays fail the character
// check, so a line with nested values is refused.
bool ParseScalar(std::string_view s, size_t* i, std::string* out) {
  size_t start = *i;
  while (*i < s.size() && s[*i] != ',' && s[*i] != '}' && s[*i] != ' ') ++*i;
  std::string_view token = s.substr(start, *i - start);
  if (token == "true" || token == "false" || token == "null") {
    *out = std::string(token);
    return true;
  }
  if (token.empty()) return false;
  size_t k = token[0] == '-' ? 1 : 0;
  if (k == token.size()) return false;
  // Checks the characters, not the number's form; a token such as 1-2 passes here and is turned
  // down later by ToInt64.
  for (; k < token.size(); ++k) {
    char c = token[k];
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return false;
  }
  *out = std::string(token);
  return true;
}

bool ToInt64(const std::string& text, int64_t* out) {
  // strtoll consumes nothing from an empty text and leaves end at the terminator, which would pass
  // as a valid 0.
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be used up, so 1.5 and 1e3 are not integers here.
  if (*end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

std::string LogEntry::Get(const std::string& key, const std::string& fallback) const {
  auto it = fields.find(key);
  return it == fields.end() ? fallback : it->second;
}

// Fields are stored as text, so 5 and "5" read the same. A missing key and a value that is no
// integer both give the fallback.
int64_t LogEntry::GetInt(const std::string& key, int64_t fallback) const {
  int64_t v = 0;
  auto it = fields.find(key);
  return it != fields.end() && ToInt64(it->second, &v) ? v : fallback;
}

// Reads one flat JSON object. The entry is cleared first and filled along the way, so after a
// false return its contents must not be used.
bool ParseLogLine(std::string_view line, LogEntry* out) {
  *out = LogEntry{};
  size_t i = 0;
  SkipSpace(line, &i);
  if (i >= line.size() || line[i] != '{') return false;
  ++i;
  SkipSpace(line, &i);
  if (i < line.size() && line[i] == '}') {
    ++i;
  } else {
    for (;;) {
      std::string key, value;
      SkipSpace(line, &i);
      if (!ParseString(line, &i, &key)) return false;
      SkipSpace(line, &i);
      if (i >= line.size() || line[i] != ':') return false;
      ++i;
      SkipSpace(line, &i);
      if (i < line.size() && line[i] == '"') {
        if (!ParseString(line, &i, &value)) return false;
      } else if (!ParseScalar(line, &i, &value)) {
        return false;
      }
      // With a repeated key the last value wins.
      out->fields[key] = value;
      SkipSpace(line, &i);
      if (i >= line.size()) return false;
      if (line[i] == '}') {
        ++i;
        break;
      }
      if (line[i] != ',') return false;
      // A key must follow the comma, so an object ending in ",}" is refused by the next
      // ParseString.
      ++i;
    }
  }
  SkipSpace(line, &i);
  // Anything but white space after the closing brace makes the line unreadable.
  if (i != line.size()) return false;
  out->line = std::string(line);
  out->direction = out->Get("dir");
  out->connection = out->GetInt("conn", -1);
  out->time_ms = out->GetInt("t", 0);
  out->event = out->Get("ev");
  // Only lines whose direction is not "ev" get a command, a length and header bytes; a missing
  // command or length becomes -1.
  if (out->direction != "ev") {
    out->command = int(out->GetInt("cmd", -1));
    out->body_length = out->GetInt("len", -1);
    const std::string hex = out->Get("hdr");
    // Takes two digits per byte and leaves out an odd last digit: "0a1" gives the one byte 0A. A
    // character that is not a hex digit fails the whole line.
    for (size_t k = 0; k + 1 < hex.size(); k += 2) {
      int hi = HexDigit(hex[k]), lo = HexDigit(hex[k + 1]);
      if (hi < 0 || lo < 0) return false;
      out->header.push_back(uint8_t(hi << 4 | lo));
    }
  }
  return true;
}

// The command is captured by value, so the predicate can outlive this call, as it must while a
// wait function polls.
std::function<bool(const LogEntry&)> Received(int command) {
  return [command](const LogEntry& e) { return e.IsPacket("rx", command); };
}

std::function<bool(const LogEntry&)> Sent(int command) {
  return [command](const LogEntry& e) { return e.IsPacket("tx", command); };
}

std::function<bool(const LogEntry&)> EventNamed(const std::string& event) {
  return [event](const LogEntry& e) { return e.direction == "ev" && e.event == event; };
}

// Returns 0 if no port could be obtained. Nothing reserves the port after the return, so it should
// be used soon.
uint16_t UnusedLocalPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  // The port in addr is still 0 from the initialisation, so the system picks a free one, and
  // getsockname tells which.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  // Bound but never listening: closing it leaves a port nobody serves.
  ::close(fd);
  return port;
}

// Lies outside the private directory, so its contents outlast each simulator and are shared by all
// of them.
std::string SharedCacheDir() { return TARVO_BINARY_DIR "/devsim-cache"; }

DevsimProcess::DevsimProcess(std::vector<std::string> extra_args, int startup_timeout_ms) {
  std::string templ =
      (std::filesystem::temp_directory_path() / "tarvo-devsim-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so dir_ is set only afterwards. On failure it
  // stays empty and the destructor removes nothing.
  if (!::mkdtemp(templ.data())) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = templ;
  log_path_ = dir_ + "/log.jsonl";
  out_path_ = dir_ + "/output.txt";
  const std::string program = TARVO_BINARY_DIR "/tools/devsim/tarvo-devsim";
  std::vector<std::string> args = {program,   "--port",        "0", "--log", log_path_,
                                   "--cache", SharedCacheDir()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // The pointers refer to the strings in args, which must not change until the exec. All this is
  // built before the fork because the child must not allocate memory.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  // On Linux the death signal requested below is tied to the thread that forks, so a simulator
  // started from a short-lived thread ends with that thread.
  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. A test that dies takes the
    // simulator with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent id
    // reveals that.
    if (::getppid() != parent) ::_exit(126);
    int fd = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  pid_ = pid;

  const auto start = Clock::now();
  const std::string marker = "listening on 127.0.0.1:";
  while (ElapsedMs(start) < startup_timeout_ms) {
    std::string out = ReadOutput();
    size_t at = out.find(marker);
    // Waits for the newline as well, since the file may be read while the line is half written and
    // 54321 could be taken for 54.
    size_t end = at == std::string::npos ? at : out.find('\n', at);
    if (end != std::string::npos) {
      port_ = uint16_t(std::atoi(out.c_str() + at + marker.size()));
      if (port_ != 0) return;
      error_ = "bad listening line: " + out;
      break;
    }
    if (!Running()) {
      // Running has just stored the wait status. Exit code 127 is what the child uses when execv
      // returns, so it is reported as a program that could not be run.
      const int st = status_.load();
      if (WIFEXITED(st) && WEXITSTATUS(st) == 127)
        error_ = "cannot run " + program + " (is it built?)";
      else
        error_ = "tarvo-devsim ended during start-up (status " + std::to_string(st) + "): " + out;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A bad listening line has already set its own message, which must not be replaced by the
  // timeout text.
  if (error_.empty())
    error_ =
        "no listening line within " + std::to_string(startup_timeout_ms) + " ms: " + ReadOutput();
  Stop();
}

DevsimProcess::~DevsimProcess() {
  // The child has to be gone first, or it could still write into the directory while it is being
  // removed.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string DevsimProcess::ReadOutput() const {
  std::ifstream in(out_path_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A child's status can be collected only once, so it is kept in status_, where -1 means not
// collected yet. Without it, later calls could no longer learn how the child ended.
bool DevsimProcess::Running() const {
  if (pid_ <= 0 || status_ != -1) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  return r == 0;
}

// A negative timeout waits without limit. It can return with the child still running, so callers
// ask Running again.
void DevsimProcess::Reap(int timeout_ms) {
  const auto start = Clock::now();
  while (Running()) {
    if (timeout_ms >= 0 && ElapsedMs(start) >= timeout_ms) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Can be called repeatedly. Returns the raw wait status, not the exit code, so it needs WIFEXITED
// and WEXITSTATUS; -1 means no child was started.
int DevsimProcess::Stop() {
  if (pid_ <= 0) return -1;
  if (Running()) {
    ::kill(pid_, SIGTERM);
    Reap(5000);
    if (Running()) {
      std::printf("devsim fixture: tarvo-devsim %d ignored SIGTERM, killing it\n", int(pid_));
      ::kill(pid_, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this wait needs no limit.
      Reap(-1);
    }
  }
  return status_;
}

std::vector<LogEntry> DevsimProcess::ReadLog() const {
  // Guards the offset and the entries together; two threads reading at once could otherwise add
  // the same lines twice.
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::ifstream in(log_path_, std::ios::binary);
  if (in) {
    in.seekg(std::streamoff(log_offset_));
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    // Only whole lines: the simulator writes each line at once, but the read may catch
    // the end of the file before the newline.
    for (size_t nl; (nl = rest.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      LogEntry e;
      if (ParseLogLine(std::string_view(rest).substr(pos, nl - pos), &e))
        entries_.push_back(std::move(e));
      else
        std::printf("devsim fixture: unreadable log line: %s\n",
                    rest.substr(pos, nl - pos).c_str());
    }
    // Moves only past the last newline found. If 100 bytes of whole lines and 30 of an unfinished
    // one were read, the next call starts again at the unfinished one. Unreadable lines are passed
    // too, so each is reported once.
    log_offset_ += pos;
  }
  return entries_;
}

bool DevsimProcess::WaitForLog(std::function<bool(const LogEntry&)> pred, int timeout_ms) const {
  return !WaitForCount(std::move(pred), 1, timeout_ms).empty();
}

// Returns all matches so far, possibly more than count, or fewer once the time is up, so callers
// must check the size.
std::vector<LogEntry> DevsimProcess::WaitForCount(std::function<bool(const LogEntry&)> pred,
                                                  size_t count, int timeout_ms) const {
  const auto start = Clock::now();
  for (;;) {
    std::vector<LogEntry> found;
    // Each round goes through the whole log again, including entries from before the call, so the
    // predicate must not keep state between calls.
    for (const auto& e : ReadLog())
      if (pred(e)) found.push_back(e);
    // The time is checked after the log, so a timeout of 0 still looks once.
    if (found.size() >= count || ElapsedMs(start) >= timeout_ms) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace devsim_test
