// One live stream from the simulator over loopback: what reaches the data callback, and
// at what processor cost, next to a plain blocking recv loop on a media connection of the
// same simulator. Also the cost of one idle login.
//
//   bench_media_delivery [--benchmark_filter=...]   (TARVO_BENCH_IDLE_S sets the idle span)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "netclient/Framing.h"
#include "netclient/NetClient.h"
#include "tests/support/Devsim.h"

namespace {

// Measures how many megabytes per second a live stream yields over loopback and what processor
// time each megabyte takes, once through the NetClient calls and once through bare sockets. Both
// runs start the simulator with the same arguments, so their counters can be compared. In the
// client run OnData adds to one shared atomic total, which the benchmark reads before and after a
// fixed span. The plain run does login, binding and channel request itself, in that order, then
// counts what recv returns. A third benchmark holds one login without a stream.
constexpr int kSeconds = 5;

// User plus system time of all threads in this process, so work done on library threads is counted
// too. Callers subtract two readings.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A random source streamed far faster than one connection is read, so the reader is
// what limits the rate.
std::vector<std::string> SimArgs() {
  // The static initializer writes the file on the first call only; later calls reuse its path. The
  // process id in the name keeps two concurrent runs from writing the same file.
  static const std::string path = [] {
    std::string p = "/tmp/tarvo_bench_source_" + std::to_string(getpid()) + ".bin";
    std::string bytes(4 << 20, 0);
    // A fixed seed, so each run streams the same bytes.
    std::mt19937 rng(1);
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  return {"--source", "1:" + path, "--source-rate", "100000000", "--chunk", "34816:34816"};
}

// Atomic because the callback adds to it while the benchmark thread sleeps. Relaxed adds are
// enough, as the number guards no other data.
std::atomic<uint64_t> g_delivered{0};
void OnData(NetRealPlayHandle, uint32_t, const uint8_t*, uint32_t count, uintptr_t) {
  g_delivered.fetch_add(count, std::memory_order_relaxed);
}

void BM_ClientDelivery(benchmark::State& state) {
  devsim_test::DevsimProcess sim(SimArgs());
  if (!sim.Running()) {
    state.SkipWithError(sim.Error().c_str());
    return;
  }
  NetClient_Init(nullptr, 0);
  NetLoginHandle h = NetClient_Login("127.0.0.1", sim.Port(), "admin", "pelvo", nullptr, nullptr);
  NetRealPlayHandle rp = h ? NetClient_StartRealPlay(h, 0, 0) : 0;
  if (!rp) {
    state.SkipWithError("no stream");
    NetClient_Cleanup();
    return;
  }
  NetClient_SetRealDataCallback(rp, &OnData, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first burst
  for (auto _ : state) {
    // Baselines taken inside the loop keep the login and the settling sleep out of both counters.
    uint64_t bytes0 = g_delivered.load();
    double cpu0 = CpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    // Measured rather than taken as kSeconds, since a sleep can overrun: 600 MB in 5.1 s is 117.6
    // MB/s, not 120.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double mb = static_cast<double>(g_delivered.load() - bytes0) / 1e6;
    double cpu = CpuSeconds() - cpu0;
    state.counters["MB_per_s"] = mb / wall;
    state.counters["cpu_s_per_MB"] = mb > 0 ? cpu / mb : 0;
  }
  NetClient_Logout(h);
  NetClient_Cleanup();
}
BENCHMARK(BM_ClientDelivery)->Iterations(1)->Unit(benchmark::kSecond);

struct OneChannel : IPacketDevice {
  int32_t TypeIndex() override { return 10; }
  int32_t ChannelCount() override { return 1; }
  bool OpenStream(int32_t, int32_t*) override { return false; }
};

// Returns a connected socket the caller must close, or -1. A failed socket call is caught here
// too, because connect on -1 fails.
int Dial(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One send, no retry: a short count or -1 differs from the length and gives false. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const Packet& p) {
  return send(fd, p.data.get(), static_cast<size_t>(p.length), MSG_NOSIGNAL) == p.length;
}

// TCP may split a reply, so a 32-byte one can arrive as 20 and then 12 bytes. A close or an error
// before n bytes gives false.
bool RecvAll(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The loopback limit: the same stream read by a bare blocking loop.
void BM_PlainRecv(benchmark::State& state) {
  devsim_test::DevsimProcess sim(SimArgs());
  if (!sim.Running()) {
    state.SkipWithError(sim.Error().c_str());
    return;
  }
  int control = Dial(sim.Port());
  int media = Dial(sim.Port());
  uint8_t reply[32];
  OneChannel device;
  // The || chain fixes the order and stops at the first failure. The number at offset 16 of the
  // login reply goes into the binding before the second RecvAll overwrites the buffer.
  if (control < 0 || media < 0 || !SendAll(control, BuildLoginRequest("admin", "pelvo")) ||
      !RecvAll(control, reply, 32) || reply[8] != 0 ||
      !SendAll(media, BuildBinding(ReadLE32(reply + 16), 0)) || !RecvAll(media, reply, 32) ||
      !SendAll(control, BuildChannelRequest(device, 0, 1, 1))) {
    state.SkipWithError("handshake failed");
  } else {
    std::vector<uint8_t> buffer(32768);
    for (auto _ : state) {
      uint64_t bytes = 0;
      double cpu0 = CpuSeconds();
      auto t0 = std::chrono::steady_clock::now();
      auto end = t0 + std::chrono::seconds(kSeconds);
      while (std::chrono::steady_clock::now() < end) {
        ssize_t r = recv(media, buffer.data(), buffer.size(), 0);
        // A closed or failed connection ends the span early; the rate then uses the shorter wall
        // time.
        if (r <= 0) break;
        bytes += static_cast<uint64_t>(r);
      }
      double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      double mb = static_cast<double>(bytes) / 1e6;
      state.counters["MB_per_s"] = mb / wall;
      state.counters["cpu_s_per_MB"] = mb > 0 ? (CpuSeconds() - cpu0) / mb : 0;
    }
  }
  if (control >= 0) close(control);
  if (media >= 0) close(media);
}
BENCHMARK(BM_PlainRecv)->Iterations(1)->Unit(benchmark::kSecond);

// One login and nothing else: the poll thread's sleeps bound what it costs.
void BM_IdleLogin(benchmark::State& state) {
  devsim_test::DevsimProcess sim;
  if (!sim.Running()) {
    state.SkipWithError(sim.Error().c_str());
    return;
  }
  const char* env = std::getenv("TARVO_BENCH_IDLE_S");
  int seconds = env ? std::atoi(env) : 30;
  NetClient_Init(nullptr, 0);
  NetLoginHandle h = NetClient_Login("127.0.0.1", sim.Port(), "admin", "pelvo", nullptr, nullptr);
  for (auto _ : state) {
    double cpu0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double cpu = CpuSeconds() - cpu0;
    state.counters["cpu_s"] = cpu;
    // Relative to one processor: 0.06 s over 30 s is 0.2 percent.
    state.counters["cpu_percent"] = 100.0 * cpu / seconds;
  }
  NetClient_Logout(h);
  NetClient_Cleanup();
}
BENCHMARK(BM_IdleLogin)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
