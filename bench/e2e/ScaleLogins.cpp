// Many logins in one process, one live stream each, from one simulator on 127.0.0.1:
// what the device client costs and whether every stream keeps its rate.
//
//   bench_e2e_scale --port P [--logins N] [--channels C] [--seconds S]
// Prints one JSON object: process CPU seconds over the measured span, and per stream the
// bytes per second that reached the data callback.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "netclient/NetClient.h"

namespace {

constexpr int kMaxLogins = 64;
std::atomic<uint64_t> g_bytes[kMaxLogins];

void OnData(NetRealPlayHandle, uint32_t, const uint8_t*, uint32_t count, uintptr_t user) {
  g_bytes[user].fetch_add(count, std::memory_order_relaxed);
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = Arg(argc, argv, "--port", 0);
  const int logins = Arg(argc, argv, "--logins", 16);
  const int channels = Arg(argc, argv, "--channels", 4);
  const int seconds = Arg(argc, argv, "--seconds", 20);
  if (port <= 0 || logins < 1 || logins > kMaxLogins || channels < 1 || seconds < 1) {
    std::printf("usage: bench_e2e_scale --port P [--logins 1..64] [--channels C] [--seconds S]\n");
    return 2;
  }
  const char* password = std::getenv("TARVO_PASSWORD");
  NetClient_Init(nullptr, 0);
  std::vector<NetLoginHandle> handles;
  std::vector<NetRealPlayHandle> streams;
  for (int i = 0; i < logins; ++i) {
    NetLoginHandle h = NetClient_Login("127.0.0.1", port, "admin", password ? password : "pelvo",
                                       nullptr, nullptr);
    NetRealPlayHandle rp = h ? NetClient_StartRealPlay(h, i % channels, 0) : 0;
    if (!rp) {
      std::printf("{\"error\":\"login or stream %d failed\"}\n", i + 1);
      NetClient_Cleanup();
      return 1;
    }
    NetClient_SetRealDataCallback(rp, &OnData, uintptr_t(i));
    handles.push_back(h);
    streams.push_back(rp);
  }
  // Past the first key frames and the start-up bursts.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<uint64_t> start(static_cast<size_t>(logins));
  for (int i = 0; i < logins; ++i) start[size_t(i)] = g_bytes[i].load();
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  std::string rates;
  for (int i = 0; i < logins; ++i) {
    char item[32];
    std::snprintf(item, sizeof item, "%s%.0f", i ? "," : "",
                  double(g_bytes[i].load() - start[size_t(i)]) / wall);
    rates += item;
  }
  std::printf("{\"logins\":%d,\"seconds\":%.3f,\"cpu_s\":%.3f,\"bytes_per_s\":[%s]}\n", logins,
              wall, cpu, rates.c_str());
  std::fflush(stdout);
  for (NetRealPlayHandle rp : streams) NetClient_StopRealPlay(rp);
  for (NetLoginHandle h : handles) NetClient_Logout(h);
  NetClient_Cleanup();
  return 0;
}
