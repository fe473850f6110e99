// CPU seconds to play a CIF H.264 stream from memory through Player_InputData into the
// in-memory window, paced in real time as live video arrives, next to the ffmpeg command
// decoding and converting the same H.264 to BGR24. Counts heap allocations in steady state.
//
//   bench_player_pipeline [--benchmark_filter=...]   (TARVO_PIPELINE_SECONDS, default 60)
// Arguments: 0 video, 1 video with G.711 sound into a WAV file, 2 playing with nothing
// arriving (what the fixed pauses cost on their own).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/MemoryVideoWindow.h"
#include "platform/Thread.h"
#include "player/Player.h"
#include "tests/player/MediaFixtures.h"

// Counting allocator: every malloc family call while counting is on.
extern "C" void* __libc_malloc(size_t);
// The glibc entry points behind the replacements below, which forward to them and so do not call
// themselves.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
// On only from the fifth second of feeding until playing ends, so start-up allocations stay out of
// the total.
static std::atomic<bool> g_counting{false};
static std::atomic<uint64_t> g_allocations{0};

// Every 64th counted allocation records its callers, so the report can say whose they are
// (rarely enough that the unwinding does not weigh on the threads measured).
namespace {
constexpr int kDepth = 7;
constexpr size_t kSites = 512;
// One slot of a fixed hash table, which needs no allocation inside the hook. Key 0 marks a free
// slot, and the thread that raises count from 0 fills in the frames.
struct Site {
  std::atomic<uint64_t> key{0};
  std::atomic<uint64_t> count{0};
  void* frames[kDepth];
};
Site g_sites[kSites];
// Set while a sample is recorded, so an allocation made by backtrace itself returns at once
// instead of recursing. Being per thread, it leaves counting on other threads alone.
thread_local bool t_in_hook = false;

void Count() {
  if (!g_counting.load(std::memory_order_relaxed) || t_in_hook) return;
  // fetch_add returns the value before the addition, so calls 0, 64, 128 and so on are sampled.
  const uint64_t n = g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (n % 64) return;
  t_in_hook = true;
  void* frames[kDepth + 2] = {};
  // Two entries more than are kept, because the hash and the copy both start at index 2 and leave
  // the innermost two out.
  const int got = backtrace(frames, kDepth + 2);
  uint64_t key = 1469598103934665603ull;
  for (int i = 2; i < got; ++i) key = (key ^ reinterpret_cast<uintptr_t>(frames[i])) * 1099511628211ull;
  // Linear probing that wraps: a key that falls on slot 510 tries 510, 511, 0, 1. With all slots
  // taken by other keys the sample is dropped, though it stays in g_allocations.
  for (size_t probe = 0; probe < kSites; ++probe) {
    Site& s = g_sites[(key + probe) % kSites];
    uint64_t expect = 0;
    // Either the slot already holds this call chain, or it is free and the exchange claims it. If
    // another thread claims it first, the exchange fails and the search moves on.
    if (s.key.load() == key || s.key.compare_exchange_strong(expect, key)) {
      if (s.count.fetch_add(1) == 0)
        for (int i = 0; i < kDepth; ++i) s.frames[i] = i + 2 < got ? frames[i + 2] : nullptr;
      break;
    }
  }
  t_in_hook = false;
}

// Prints at most the eight fullest sites. Each sample stands for 64 calls, so a count of 3 is
// shown as about 192.
void PrintSites() {
  std::vector<const Site*> sites;
  for (const Site& s : g_sites)
    if (s.count) sites.push_back(&s);
  std::sort(sites.begin(), sites.end(), [](const Site* a, const Site* b) { return a->count > b->count; });
  for (size_t i = 0; i < sites.size() && i < 8; ++i) {
    std::printf("allocation site, about %llu calls:", static_cast<unsigned long long>(sites[i]->count * 64));
    for (void* f : sites[i]->frames) {
      Dl_info info{};
      // dladdr finds a name only for symbols in the dynamic table; for other addresses the path of
      // the containing module is printed.
      if (f && dladdr(f, &info) && info.dli_sname) std::printf(" %s", info.dli_sname);
      else if (f && info.dli_fname) std::printf(" [%s]", info.dli_fname);
    }
    std::printf("\n");
  }
}
}  // namespace

// Defined in the program itself, so calls from shared libraries resolve here as well. The memory
// still comes from glibc's heap, which is why free needs no replacement.
extern "C" void* malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
  Count();
  return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
extern "C" int posix_memalign(void** out, size_t align, size_t n) {
  Count();
  *out = __libc_memalign(align, n);
  return *out ? 0 : 12;
}
extern "C" void* aligned_alloc(size_t align, size_t n) {
  Count();
  return __libc_memalign(align, n);
}

namespace {

constexpr int kRate = 25;

// Unset, zero, negative and non-numeric values all give 60, as atoi returns 0 for text without a
// leading number.
int Seconds() {
  const char* s = std::getenv("TARVO_PIPELINE_SECONDS");
  const int v = s ? std::atoi(s) : 60;
  return v > 0 ? v : 60;
}

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU seconds per thread name.
std::map<std::string, double> ThreadCpu() {
  // Threads are gathered by id first and then summed by name, so two of the same name with 1.5 s
  // and 0.5 s appear as one entry of 2.0 s.
  std::map<std::string, double> out;
  std::map<int, std::pair<std::string, double>> by_tid;
  const long ticks = sysconf(_SC_CLK_TCK);
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
      std::string line;
      std::getline(f, line);
      // A thread name may itself contain spaces or parentheses, so it runs from the first opening
      // one to the last closing one.
      const size_t open = line.find('('), close = line.rfind(')');
      // A thread that ended after readdir leaves an empty line and is passed over here.
      if (open == std::string::npos || close == std::string::npos) continue;
      const std::string comm = line.substr(open + 1, close - open - 1);
      std::vector<std::string> fields;
      // Skips the parenthesis and the space after it, so fields[0] is the third field of stat.
      // Fields 14 and 15, user and system ticks, are therefore at 11 and 12; 250 + 50 ticks at 100
      // per second make 3 s.
      size_t at = close + 2;
      while (at < line.size()) {
        const size_t sp = line.find(' ', at);
        fields.push_back(line.substr(at, sp - at));
        if (sp == std::string::npos) break;
        at = sp + 1;
      }
      if (fields.size() < 13) continue;
      by_tid[std::atoi(e->d_name)] = {comm, (std::stod(fields[11]) + std::stod(fields[12])) / ticks};
    }
    closedir(d);
  }
  for (auto& [tid, v] : by_tid) out[v.first] += v.second;
  return out;
}

// Encoded once, on the first call, and shared, so ffmpeg and the player get the same pictures.
// When it is empty both benchmarks skip.
std::vector<testmedia::CodedFrame>& Stream() {
  static std::vector<testmedia::CodedFrame> frames =
      testmedia::H264Frames(352, 288, kRate, Seconds() * kRate, 2 * kRate);
  return frames;
}

// Joins the coded pictures without the ZKAV framing, giving ffmpeg a plain H.264 file.
std::string RawH264Path() {
  const std::string path = std::string(TARVO_BINARY_DIR) + "/bench/player_pipeline/stream.h264";
  std::ofstream out(path, std::ios::binary);
  for (const auto& f : Stream()) out.write(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
  return path;
}

void BM_PlayerPipeline(benchmark::State& state) {
  const bool audio = state.range(0) == 1;
  const bool idle = state.range(0) == 2;  // playing, but nothing arrives: the wake-ups alone
  const auto& coded = Stream();
  if (coded.empty()) {
    state.SkipWithError("no stream (ffmpeg with libx264 needed)");
    return;
  }
  // The stream as the device would send it: ZKAV frames with G.711 sound when asked.
  std::vector<std::vector<uint8_t>> frames;
  uint32_t seq = 1;
  for (const auto& f : coded) {
    std::vector<uint8_t> bytes = f.key ? testmedia::ZkavKeyFrame(seq++, 2, 352, 288, kRate, f.bytes)
                                       : testmedia::ZkavPredictedFrame(seq++, f.bytes);
    if (audio) {
      // G.711 takes one byte per sample, so at 8000 samples per second each of the 25 pictures
      // brings 8000 / 25 = 320 bytes, or 40 ms of sound.
      const auto a = testmedia::ZkavAudioFrame(seq, 14, 2, std::vector<uint8_t>(8000 / kRate, 0xD5));
      bytes.insert(bytes.end(), a.begin(), a.end());
    }
    frames.push_back(std::move(bytes));
  }
  Player_Init();
  {
    void* prime[4];
    backtrace(prime, 4);  // loads the unwinder before counting starts
  }
  for (auto _ : state) {
    platform::MemoryVideoWindow window(352, 288, 0);
    if (audio) {
      Player_SetAudioDevice(("wav:" + std::string(TARVO_BINARY_DIR) + "/bench/player_pipeline/sound.wav").c_str());
      Player_EnableAudio(1);
    }
    Player_Play(&window);
    const double cpu0 = ProcessCpuSeconds();
    const uint32_t start = platform::TickCount();
    uint64_t allocs_at_warm = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      // Reckoned from the start, not from the previous frame, so one late wake-up does not delay
      // the rest: frame 26 is due at 1040 ms.
      const uint32_t due = start + static_cast<uint32_t>(i * 1000 / kRate);
      // The signed difference survives a wrap of the tick count: due 5 and now 4294967290 give 11
      // ms. A negative value means the loop is behind and feeds at once.
      const int32_t wait = static_cast<int32_t>(due - platform::TickCount());
      if (wait > 0) platform::Sleep(static_cast<uint32_t>(wait));
      // Frame 125, five seconds in. The baseline is needed because g_allocations is not reset
      // between runs. With 125 frames or fewer counting never starts and steady_allocs is 0.
      if (i == static_cast<size_t>(5 * kRate)) {
        allocs_at_warm = g_allocations;
        g_counting = true;
      }
      // Chunks of a typical TCP segment, as the device client hands them over.
      if (idle) continue;
      const auto& f = frames[i];
      // A frame of 3000 bytes goes in as 1448, 1448 and 104.
      for (size_t at = 0; at < f.size(); at += 1448)
        Player_InputData(f.data() + at, static_cast<uint32_t>(std::min<size_t>(1448, f.size() - at)));
    }
    platform::Sleep(200);
    g_counting = false;
    // Must come before Player_Stop: a thread that has ended has no entry under /proc/self/task,
    // and its time would be lost.
    const auto per_thread = ThreadCpu();
    const double cpu = ProcessCpuSeconds() - cpu0;
    Player_Stop();
    // The player's threads, all started by Player_Play; the feeding loop on the main
    // thread is the device client's work, not the player's.
    double player_cpu = 0;
    // Linux keeps 15 characters of a thread name, so the main thread shows this cut form of the
    // program's name. Renaming the program means changing it here and below.
    for (const auto& [name, sec] : per_thread)
      if (name != "bench_player_pi") player_cpu += sec;
    state.SetIterationTime(player_cpu);
    state.counters["player_cpu_s"] = player_cpu;
    state.counters["process_cpu_s"] = cpu;
    state.counters["pictures"] = static_cast<double>(window.PresentCount());
    state.counters["steady_allocs"] = static_cast<double>(g_allocations - allocs_at_warm);
    for (const auto& [name, sec] : per_thread)
      if (name != "bench_player_pi" && sec > 0) state.counters[name + "_s"] = sec;
    PrintSites();
    // Empties the table so the next case reports only its own call sites.
    for (Site& s : g_sites) s.count = 0, s.key = 0;
  }
  Player_Cleanup();
}

void BM_FfmpegCommand(benchmark::State& state) {
  if (Stream().empty()) {
    state.SkipWithError("no stream");
    return;
  }
  const std::string path = RawH264Path();
  for (auto _ : state) {
    rusage before{}, after{};
    // Covers children that have ended and been waited for, which std::system does. Subtracting
    // leaves out earlier children.
    getrusage(RUSAGE_CHILDREN, &before);
    const std::string cmd = "ffmpeg -nostdin -loglevel error -threads 1 -i " + path +
                            " -threads 1 -f rawvideo -pix_fmt bgr24 -y /dev/null";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const rusage& r) {
      return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    const double cpu = secs(after) - secs(before);
    state.SetIterationTime(cpu);
    state.counters["cpu_s"] = cpu;
  }
}

BENCHMARK(BM_FfmpegCommand)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// One pass lasts as long as the clip, hence the single iteration. Manual time makes the reported
// figure processor seconds instead of that wall time.
BENCHMARK(BM_PlayerPipeline)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlayerPipeline)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlayerPipeline)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
