// Press-and-hold steering against a simulator on 127.0.0.1: how soon a start reaches the
// device after the call, and how far apart a 200 ms step's start and stop arrive.
//
//   bench_e2e_ptz --port P [--holds N]
// Logs in, then N times: a hold's start (NetClient_PTZMove), 100 ms later its stop, a
// pause; then N built-in steps (NetClient_PTZControl), each right after a short hold. Prints one line per
// hold start, "start US" with the CLOCK_MONOTONIC µs just before the call; the
// simulator's log has the receive times.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "netclient/NetClient.h"

namespace {

int64_t MonotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int Arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = Arg(argc, argv, "--port", 0);
  const int holds = Arg(argc, argv, "--holds", 20);
  if (port <= 0 || holds < 1) {
    std::printf("usage: bench_e2e_ptz --port P [--holds N]\n");
    return 2;
  }
  const char* password = std::getenv("TARVO_PASSWORD");
  NetClient_Init(nullptr, 0);
  NetLoginHandle h =
      NetClient_Login("127.0.0.1", port, "admin", password ? password : "pelvo", nullptr, nullptr);
  if (!h) {
    std::printf("login failed\n");
    return 1;
  }
  for (int i = 0; i < holds; ++i) {
    // Command 0 (up) at speed 4, on channel 0.
    const int64_t at = MonotonicUs();
    NetClient_PTZMove(h, 0, 0, 4, 0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    NetClient_PTZMove(h, 0, 0, 4, 0, 0, 1);
    std::printf("start %lld\n", static_cast<long long>(at));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // Each step right after a short hold's stop, a small packet still unacknowledged.
  for (int i = 0; i < holds; ++i) {
    NetClient_PTZMove(h, 0, 1, 4, 0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    NetClient_PTZMove(h, 0, 1, 4, 0, 0, 1);
    NetClient_PTZControl(h, 0, 0, 4, 0, 0, 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  NetClient_Logout(h);
  NetClient_Cleanup();
  std::fflush(stdout);
  return 0;
}
