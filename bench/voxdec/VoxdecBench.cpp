// Decode throughput (input bytes per second) of each Voxdec codec, next to libavcodec's
// decoder for the same format on the same chunks. Ends with the Voxdec/libavcodec ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/voxdec/LibavDecoder.h"
#include "voxdec/Voxdec.h"

namespace {

constexpr uint32_t kChunk = 1024;  // one IMA block; inside the player's 640..1280 range
constexpr int kChunks = 64;        // spread over more than one cache-resident chunk

struct Codec {
  const char* name;
  int32_t type, variant;
  AVCodecID peer;  // AV_CODEC_ID_NONE: no libavcodec decoder for this format
  int peerBits;
};

const Codec kCodecs[] = {
    {"PCM", 7, 0, AV_CODEC_ID_PCM_U8, 0},
    {"IMA", 7, 1, AV_CODEC_ID_ADPCM_IMA_WAV, 4},
    {"SM", 7, 2, AV_CODEC_ID_NONE, 0},
    {"G711A", 14, 0, AV_CODEC_ID_PCM_ALAW, 0},
    {"G711U", 22, 0, AV_CODEC_ID_PCM_MULAW, 0},
};

std::vector<uint8_t> Input(const Codec& c) {
  std::mt19937 rng(11);
  std::vector<uint8_t> in(kChunk * kChunks);
  for (auto& b : in) b = static_cast<uint8_t>(rng());
  if (c.type == 7 && c.variant != 0)
    for (int i = 0; i < kChunks; ++i) {
      in[i * kChunk + 2] = static_cast<uint8_t>(rng() % 89);  // a valid IMA step index
      in[i * kChunk + 3] = 0;
    }
  return in;
}

void BM_Voxdec(benchmark::State& state, Codec c) {
  const std::vector<uint8_t> in = Input(c);
  ADEC_FRAME f{8000, 16, c.type, c.variant, nullptr, kChunk};
  ADEC_HANDLE h = ADEC_Open(&f);
  ADEC_OUTPUT out{};
  int i = 0;
  for (auto _ : state) {
    f.data = in.data() + kChunk * i;
    if (++i == kChunks) i = 0;
    ADEC_Decode(h, &f, &out);
    benchmark::DoNotOptimize(out.data[out.length - 1]);
  }
  ADEC_Close(h);
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}

void BM_Libav(benchmark::State& state, Codec c) {
  const std::vector<uint8_t> in = Input(c);
  LibavDecoder dec(c.peer, 8000, c.peer == AV_CODEC_ID_ADPCM_IMA_WAV ? kChunk : 0, c.peerBits);
  if (!dec.Ok()) {
    state.SkipWithError("no libavcodec decoder");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dec.Decode(in.data() + kChunk * i, kChunk));
    if (++i == kChunks) i = 0;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}

// Console output as usual, plus one ratio line per codec that has a peer.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // With repetitions the median stands for the benchmark.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end() && !r.error_occurred) rates_[r.run_name.str()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Codec& c : kCodecs) {
      const std::string base = std::string("decode/") + c.name;
      auto ours = rates_.find(base + "/voxdec");
      auto peer = rates_.find(base + "/libavcodec");
      if (ours == rates_.end()) continue;
      if (peer == rates_.end()) {
        std::printf("%-6s voxdec %8.1f MB/s\n", c.name, ours->second / 1e6);
      } else {
        std::printf("%-6s voxdec %8.1f MB/s  libavcodec %8.1f MB/s  ratio %.2f\n", c.name,
                    ours->second / 1e6, peer->second / 1e6, ours->second / peer->second);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Codec& c : kCodecs) {
    const std::string base = std::string("decode/") + c.name;
    benchmark::RegisterBenchmark((base + "/voxdec").c_str(), BM_Voxdec, c);
    if (c.peer != AV_CODEC_ID_NONE)
      benchmark::RegisterBenchmark((base + "/libavcodec").c_str(), BM_Libav, c);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
