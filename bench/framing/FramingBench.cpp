// Feed throughput over a media stream next to memcpy of the same bytes: the framing hands
// bodies on in place, so it should run at no less than half of memcpy speed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "netclient/Framing.h"

namespace {

constexpr size_t kBlock = 32768;

const std::vector<uint8_t>& MediaStream() {
  // Built once on the first call and then shared, so both benchmarks walk identical bytes; the
  // fixed seed repeats the same packet sizes on each run.
  static const std::vector<uint8_t> stream = [] {
    std::vector<uint8_t> s;
    std::mt19937 rng(42);
    // Mostly large video pieces, with small audio and header packets mixed in.
    std::uniform_int_distribution<int> big(1, kMaxBodyLength);
    std::uniform_int_distribution<int> small(1, 640);
    std::bernoulli_distribution pick_small(0.3);
    // Size is checked only before a packet is added, so the stream ends on a whole packet, up to
    // one packet past 64 MiB.
    while (s.size() < (64u << 20)) {
      uint32_t n = static_cast<uint32_t>(pick_small(rng) ? small(rng) : big(rng));
      uint8_t h[kPacketHeaderSize] = {};
      h[0] = kCmdMediaData;
      // The length at offset 4 is little-endian and counts the body alone, without the header.
      WriteLE32(h + 4, n);
      h[8] = 0;
      s.insert(s.end(), h, h + kPacketHeaderSize);
      size_t at = s.size();
      s.resize(at + n);
      for (size_t i = at; i < s.size(); i += 61) s[i] = static_cast<uint8_t>(i);
    }
    return s;
  }();
  return stream;
}

struct CountingSink : IReplySink {
  uint64_t bytes = 0;
  uint64_t check = 0;
  void OnLoginReply(const uint8_t*, int32_t) override {}
  void OnBindReply(const uint8_t*, int32_t) override {}
  void OnAliveReply(const uint8_t*, int32_t) override {}
  void OnMediaData(const uint8_t* b, int32_t n, uint8_t, int32_t) override {
    bytes += static_cast<uint64_t>(n);
    // Reading the first byte ties the result to the delivered data; the stream's body lengths
    // start at 1.
    check += b[0];
  }
};

void BM_Feed(benchmark::State& state) {
  const auto& s = MediaStream();
  CountingSink sink;
  // One framing serves all iterations: since the stream ends on a whole packet, each pass starts
  // again at a header.
  PacketFraming framing(&sink);
  for (auto _ : state) {
    // Blocks are cut without regard to packets, so headers and bodies can straddle two calls; 64
    // MiB makes at least 2048 blocks, the last possibly shorter.
    for (size_t at = 0; at < s.size(); at += kBlock) {
      size_t n = std::min(kBlock, s.size() - at);
      framing.Feed(s.data() + at, static_cast<int32_t>(n));
    }
    benchmark::DoNotOptimize(sink.check);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Feed)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const auto& s = MediaStream();
  std::vector<uint8_t> out(kBlock);
  for (auto _ : state) {
    for (size_t at = 0; at < s.size(); at += kBlock) {
      size_t n = std::min(kBlock, s.size() - at);
      std::memcpy(out.data(), s.data() + at, n);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
