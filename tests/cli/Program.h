// Runs a program of the build to its end, with its output captured.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace clitest {

struct Result {
  int exit_code = -1;  // -1: did not end in time (it was killed) or could not start
  std::string out, err;
};

// env: extra VAR=value entries on top of the test's environment, minus TARVO_PASSWORD.
// stdin is /dev/null; there is no terminal, so nothing can prompt.
Result Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
           int timeout_ms = 60000);

// As Run, and while it runs `watch` is called with the output so far (whenever more came,
// and at least every 100 ms), so that a test can act at the right moment: stop the device,
// or signal the program through its pid.
using Watch = std::function<void(const std::string& out, pid_t pid)>;
Result RunWatched(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const Watch& watch, int timeout_ms = 60000);

// Runs the program on a new pseudo-terminal: types `typed` once it printed `prompt`, and
// sends SIGINT after interrupt_ms (0: never). out holds everything the terminal showed.
Result RunOnTerminal(const std::vector<std::string>& argv, const std::string& prompt,
                     const std::string& typed, int interrupt_ms, int timeout_ms = 60000);

std::vector<std::string> Lines(const std::string& text);

// A path for `name` in a directory of this process's own, removed at exit: test runs of
// other build trees at the same time use the same names.
std::string PrivatePath(const std::string& name);

}  // namespace clitest
