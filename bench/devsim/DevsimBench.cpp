// What replaying a channel costs the simulator: wrapping one second of a cached loop with
// fresh numbers and times, against copying the same bytes with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>

#include "tools/devsim/Content.h"
#include "tools/devsim/Options.h"

namespace {

const devsim::ChannelContent* Channel(devsim::StreamFormat format) {
  static devsim::ContentLibrary zkav, startcode;
  devsim::ContentLibrary& lib = format == devsim::StreamFormat::kZkav ? zkav : startcode;
  if (!lib.Get(0)) {
    devsim::Config config;
    std::string error;
    devsim::ParseOptions({"--channels", "1", "--cache", TARVO_BENCH_CACHE, "--format",
                          format == devsim::StreamFormat::kZkav ? "zkav" : "startcode"},
                         &config, &error);
    if (!lib.Prepare(config, &error)) return nullptr;
  }
  return lib.Get(0);
}

// One second of one channel: 25 pictures and 25 sound frames.
void BM_ReplaySecond(benchmark::State& state, devsim::StreamFormat format) {
  const devsim::ChannelContent* content = Channel(format);
  if (!content) {
    state.SkipWithError("no content");
    return;
  }
  devsim::ChannelFeed feed(content, 0);
  std::vector<uint8_t> out;
  out.reserve(1 << 20);
  size_t bytes = 0;
  int64_t second = 0;
  for (auto _ : state) {
    out.clear();
    ++second;
    while (feed.next_due() < 1000 * second) feed.Produce(&out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(bytes));
}

void BM_MemcpySecond(benchmark::State& state) {
  // About one second of the default channel (1 Mbit/s video, 8 kB/s sound).
  std::vector<uint8_t> src(133000, 0x5A), dst(133000);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

BENCHMARK_CAPTURE(BM_ReplaySecond, zkav, devsim::StreamFormat::kZkav);
BENCHMARK_CAPTURE(BM_ReplaySecond, startcode, devsim::StreamFormat::kStartCode);
BENCHMARK(BM_MemcpySecond);

}  // namespace

BENCHMARK_MAIN();
