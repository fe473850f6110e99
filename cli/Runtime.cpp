/*
 * Gives the commands a sleep that signals and other threads can cut short, plus their output
 * helpers. Wake puts a byte into a pipe and WaitUntil polls the other end, so a wake-up sent just
 * before the sleep is not lost. InstallStopSignals must run first, as it creates the pipe.
 */
#include "cli/Runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/Commands.h"

namespace cli {

namespace {

// One pipe wakes the main loop: written by the signal handler and by the disconnect
// notice on the poll thread, both of which may only do something async-signal-safe.
int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
  // Set before the wake-up, so the loop finds the request when it returns.
  g_stop = 1;
  Wake();
}

}  // namespace

void Wake() {
  if (g_wake[1] < 0) return;
  const char byte = 1;
  ssize_t ignored = write(g_wake[1], &byte, 1);  // a full pipe already wakes the loop
  (void)ignored;
}

// May return early, after a signal or at the 60 s cap, so callers loop and check the clock
// themselves.
void WaitUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0 || g_stop) return;
  pollfd p{g_wake[0], POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000))) > 0) {
    char drain[64];
    // The read end does not block, so this stops once the pipe is empty; many wake-ups become one.
    while (read(g_wake[0], drain, sizeof drain) > 0) {
    }
  }
}

bool StopRequested() { return g_stop != 0; }

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

Clock::time_point EndAfter(double seconds) {
  if (seconds <= 0) return Clock::time_point::max();
  return Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  auto hex = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      hex(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      hex(c);  // U+0080..U+009F: the 8-bit control sequences in UTF-8
      hex(next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void Complain(const std::string& message) { std::fprintf(stderr, "tarvo-cli: %s\n", message.c_str()); }

void InstallStopSignals() {
  // The pipe comes before the handlers that write to it, and a second call keeps it.
  if (g_wake[0] < 0 && pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace cli
