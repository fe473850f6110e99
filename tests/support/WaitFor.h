// The one bounded wait of the tests: looks again until `done` holds or `ms` have passed.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

template <class F>
bool WaitFor(F&& done, int ms, int every_ms = 5) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  return true;
}

}  // namespace testsupport
