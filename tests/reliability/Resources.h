// What a process holds, read from /proc: open descriptors, threads, resident memory. And a
// child program that keeps running while a test looks at it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace reliability {

// pid 0: this process. -1 when the process is gone.
int CountDescriptors(pid_t pid = 0);
int CountThreads(pid_t pid = 0);
long ResidentKb(pid_t pid = 0);

struct Counts {
  int descriptors = 0;
  int threads = 0;
  bool operator==(const Counts&) const = default;
};
Counts Take(pid_t pid = 0);
std::string Describe(const Counts& c);

// Waits (bounded) until the process holds no more than `limit`: threads and descriptors
// that end asynchronously get a moment. Returns the last counts seen.
Counts SettleTo(const Counts& limit, int timeout_ms, pid_t pid = 0);
// Waits (bounded) until the counts have stayed the same for a while: a thread that was
// joined may still be listed until the kernel is done with it. For counts to compare with.
Counts Settled(int timeout_ms, pid_t pid = 0);

// A private directory under /tmp, removed with what is in it; path is empty when it
// could not be made.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A program of the build run with its standard output and error in files, stdin /dev/null.
class Child {
 public:
  // env: extra VAR=value entries on top of this process's environment.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~Child();  // kills it if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  void Signal(int sig);
  // Exit code, 128 + signal when killed by one, -1 when it did not end in time.
  int Wait(int timeout_ms);
  std::string Out() const;
  std::string Err() const;
  // Waits until standard output holds `text`.
  bool WaitForOutput(const std::string& text, int timeout_ms) const;
  // How many times standard output holds `text`.
  size_t CountOutput(const std::string& text) const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string dir_;
};

// Runs fn on another thread and waits up to timeout_ms for it: false when it has not
// returned by then (the thread is left to finish; the test has failed anyway).
bool ReturnsWithin(int timeout_ms, void (*fn)(void*), void* arg);
template <typename F>
bool ReturnsWithin(int timeout_ms, F&& f) {
  return ReturnsWithin(
      timeout_ms, [](void* p) { (*static_cast<F*>(p))(); }, &f);
}

}  // namespace reliability
