// What a link or a channel needs from the program that owns it: the time, a way to run a
// job on the owner's thread, and a way to run blocking work off it. Injected, so that the
// policies run in tests on a fake clock with jobs run inline.
#pragma once

#include <chrono>
#include <functional>

namespace session {

using Clock = std::chrono::steady_clock;
using Job = std::function<void()>;

struct Host {
  // Now on the clock every rule here counts on.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Runs the job later on the owner's thread (a queued call in the window, the main loop
  // in tarvo-cli). Called from any thread; must not wait.
  std::function<void(Job)> post;
  // Runs blocking work (a login, opening a stream) in order, off the owner's thread.
  // Empty: each object makes a worker thread of its own.
  std::function<void(Job)> run_off;
};

}  // namespace session
