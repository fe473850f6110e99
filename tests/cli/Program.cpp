/*
 * Starts programs for the tests and collects what they print and how they end. Both ways of
 * starting build their arrays with Command, read output in a poll loop and reap the child only
 * after it, so the pid stays valid for signals inside the loop. RunWatched uses two pipes and a
 * session without a terminal, while RunOnTerminal uses a pseudo-terminal, where both streams
 * arrive in out. A child killed at its timeout keeps exit code -1; one ended by another signal
 * gets 128 plus its number, such as 130 for SIGINT.
 */
#include "Program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace clitest {

namespace {
// Monotonic, so a change of the wall clock cannot move a deadline.
long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
// argv and environment as exec wants them; the test's own password never leaks in.
struct Command {
  // args and envp point into the strings of arg_text and env_text. Both text vectors are therefore
  // complete before the first data() is taken, as a later insertion could move the strings, and
  // the object has to live until the program has been started.
  Command(const std::vector<std::string>& argv, const std::vector<std::string>& env) : arg_text(argv) {
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TARVO_PASSWORD=", 15) != 0) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), env.begin(), env.end());
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : arg_text) args.push_back(a.data());
    args.push_back(nullptr);
  }
  std::vector<std::string> arg_text, env_text;
  std::vector<char*> args, envp;
};

}  // namespace

Result Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           int timeout_ms) {
  return RunWatched(argv, env, nullptr, timeout_ms);
}

Result RunWatched(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const Watch& watch, int timeout_ms) {
  Result r;
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the child; the copies that dup2 makes on 1
  // and 2 do not carry the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  Command command(argv, env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: no controlling terminal to prompt on.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, command.args[0], &actions, &attr, command.args.data(),
                                    command.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent held a write end, read would never report the end of the output and the loop
  // below would not finish.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    r.err = "cannot start " + argv[0];
    return r;
  }

  const long deadline = NowMs() + timeout_ms;
  bool open_out = true, open_err = true, killed = false;
  while (open_out || open_err) {
    long left = deadline - NowMs();
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // poll skips negative descriptors, so a finished stream keeps its slot and index 0 still means
    // out, 1 err.
    pollfd fds[2] = {{open_out ? out[0] : -1, POLLIN, 0}, {open_err ? err[0] : -1, POLLIN, 0}};
    int wait_ms = left > 0 ? static_cast<int>(left) : 1000;
    if (watch && wait_ms > 100) wait_ms = 100;
    poll(fds, 2, wait_ms);
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read: it fetches what is left in the pipe and finally returns 0,
      // which closes that stream.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buffer, static_cast<size_t>(n));
      } else {
        (i == 0 ? open_out : open_err) = false;
      }
    }
    // Until it has ended: the pid is not reaped before the loop is over, so it stays ours.
    if (watch && !killed && (open_out || open_err)) watch(r.out, pid);
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (!killed && WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  return r;
}

Result RunOnTerminal(const std::vector<std::string>& argv, const std::string& prompt,
                     const std::string& typed, int interrupt_ms, int timeout_ms) {
  Result r;
  Command command(argv, {});

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    execve(command.args[0], command.args.data(), command.envp.data());
    // _exit skips the exit handlers and unflushed buffers copied from the test process. 127 is the
    // shell's code for a command not found.
    _exit(127);
  }
  const long start = NowMs();
  bool typed_done = false, interrupted = false, killed = false;
  for (;;) {
    const long now = NowMs();
    if (!killed && now - start > timeout_ms) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (!interrupted && interrupt_ms > 0 && now - start > interrupt_ms) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    pollfd p{master, POLLIN, 0};
    // The short wait keeps the timeout and interrupt checks above running while the program is
    // silent.
    if (poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      // On Linux, reading the master fails with EIO once the other side is closed, so an error is
      // a normal end here.
      if (n <= 0) break;  // the program closed the terminal
      r.out.append(buffer, static_cast<size_t>(n));
    }
    // Searches all the output so far, so a prompt split over two reads is still found.
    if (!typed_done && r.out.find(prompt) != std::string::npos) {
      const std::string line = typed + "\n";
      if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
      typed_done = true;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (!killed && WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  return r;
}

// A final newline adds no empty line, but empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    lines.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return lines;
}

std::string PrivatePath(const std::string& name) {
  static const struct Dir {
    Dir() {
      const char* tmp = std::getenv("TMPDIR");
      std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvo-cli-test-XXXXXX";
      if (mkdtemp(t.data())) path = t;
    }
    ~Dir() {
      // The overload with an error code reports failure without throwing, which a destructor must
      // not do.
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } dir;
  return dir.path + "/" + name;
}

}  // namespace clitest
