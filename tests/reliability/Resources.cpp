/*
 * Reads a process's descriptor, thread and memory figures from /proc, and runs child programs
 * whose output goes to files in a temporary directory. The settling functions repeat the counts
 * until they are low enough or stable, or a deadline passes. A child starts in its constructor;
 * after that Running alone collects its exit status, and Signal, Wait and the destructor go
 * through it. The output methods just read the files, so they work during the run and after it.
 */
#include "tests/reliability/Resources.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace reliability {

namespace {

std::string ProcPath(pid_t pid, const char* what) {
  return (pid == 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") + what;
}

// Names starting with a dot are skipped, which leaves out "." and "..". Callers pass the -1 for an
// unreadable directory on, so it must not be taken for a count.
int CountEntries(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TempDir::TempDir() {
  char name[] = "/tmp/tarvo-test-XXXXXX";
  if (mkdtemp(name)) path = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

int CountDescriptors(pid_t pid) {
  const int n = CountEntries(ProcPath(pid, "fd"));
  // Our own count includes the descriptor opendir holds while it reads.
  return (pid == 0 && n > 0) ? n - 1 : n;
}

int CountThreads(pid_t pid) { return CountEntries(ProcPath(pid, "task")); }

long ResidentKb(pid_t pid) {
  std::ifstream in(ProcPath(pid, "status"));
  // strtol skips the blanks after the label and stops at the unit: "VmRSS:  5120 kB" gives 5120.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

Counts Take(pid_t pid) { return {CountDescriptors(pid), CountThreads(pid)}; }

std::string Describe(const Counts& c) {
  return std::to_string(c.descriptors) + " descriptors, " + std::to_string(c.threads) + " threads";
}

Counts SettleTo(const Counts& limit, int timeout_ms, pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Counts now = Take(pid);
  // A process that is gone counts as -1, which is within a limit of zero or more, so the wait ends
  // at once.
  while ((now.descriptors > limit.descriptors || now.threads > limit.threads) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = Take(pid);
  }
  return now;
}

Counts Settled(int timeout_ms, pid_t pid) {
  constexpr auto kSteady = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(timeout_ms);
  Counts last = Take(pid);
  auto since = start;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now - since >= kSteady || now >= end) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Counts next = Take(pid);
    // A change restarts the 300 ms: if the last one is seen at 120 ms, the counts are returned at
    // about 420 ms, unless timeout_ms runs out first.
    if (!(next == last)) {
      last = next;
      since = std::chrono::steady_clock::now();
    }
  }
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  char dir_template[] = "/tmp/tarvo-reliability-XXXXXX";
  if (!mkdtemp(dir_template)) return;
  dir_ = dir_template;
  // envp points into these strings, so the list must be complete before the pointers are taken: a
  // growing vector moves its strings.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn does not search PATH, so argv[0] must be a path. With pid_ at -1, Running is false
  // and Wait returns -1.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (Running()) {
    Signal(SIGKILL);
    Wait(5000);
  }
  if (!dir_.empty()) {
    std::remove((dir_ + "/out").c_str());
    std::remove((dir_ + "/err").c_str());
    rmdir(dir_.c_str());
  }
}

bool Child::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  // waitpid hands out the status once, so it is stored here. Afterwards the kernel may reuse the
  // pid, and reaped_ keeps this object from waiting for or signalling a stranger.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = status;
    return false;
  }
  return true;
}

void Child::Signal(int sig) {
  if (Running()) kill(pid_, sig);
}

int Child::Wait(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reaped_) return -1;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

std::string Child::Out() const { return dir_.empty() ? "" : ReadFile(dir_ + "/out"); }
std::string Child::Err() const { return dir_.empty() ? "" : ReadFile(dir_ + "/err"); }

bool Child::WaitForOutput(const std::string& text, int timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Looking before checking the clock lets text that is already there succeed even with a
    // timeout of 0.
    if (Out().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

size_t Child::CountOutput(const std::string& text) const {
  const std::string out = Out();
  size_t n = 0;
  // Matches do not overlap: "aa" is counted twice in "aaaa". The search advances by the length of
  // the text, so the text must not be empty.
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size()))
    ++n;
  return n;
}

bool ReturnsWithin(int timeout_ms, void (*fn)(void*), void* arg) {
  // The worker uses this state and the caller's arg by reference, so the function joins it before
  // returning. With a timeout of 2000 ms, a call that takes 5 s prints the message at 2 s and
  // yields false at 5 s.
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } state;
  std::thread worker([&] {
    fn(arg);
    std::lock_guard<std::mutex> lock(state.m);
    state.done = true;
    state.cv.notify_all();
  });
  bool in_time;
  {
    std::unique_lock<std::mutex> lock(state.m);
    in_time = state.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state.done; });
    if (!in_time) {
      std::fprintf(stderr, "did not return within %d ms\n", timeout_ms);
      // The call still uses the caller's objects: a hang ends the program here rather
      // than leaving a thread on a dead stack.
      if (!state.cv.wait_for(lock, std::chrono::seconds(60), [&] { return state.done; })) {
        std::fprintf(stderr, "still hanging after another 60 s\n");
        std::abort();
      }
    }
  }
  worker.join();
  return in_time;
}

}  // namespace reliability
