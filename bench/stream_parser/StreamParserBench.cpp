// Throughput of the stream parser on a 2 Mbit/s H.264 clip with G.711 sound, fed in the
// player's 2048-byte blocks, next to memcpy of the same blocks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "tests/stream/StreamWriter.h"

using namespace streamtest;

namespace {

// Times StreamParser on two framings of the same pictures and sound, and memcpy on the same bytes
// as the upper reference. Clips builds both streams once in memory, and each benchmark walks one
// of them in kBlock steps. Parse drains the parser after each block, while Copy moves the block
// into a small buffer. Both report bytes processed, so their rates compare directly.
constexpr size_t kBlock = 2048;

struct Streams {
  Bytes zkav;
  Bytes start_code;
  Streams() {
    std::vector<bool> keys;
    const std::vector<Bytes> pictures = Pictures("h264_2m.h264", &keys);
    const Bytes alaw = ReadFile(MediaPath("alaw.raw"));
    // Each picture is paired with 320 bytes of sound, so 10 pictures need 3200. The check keeps
    // the slices below inside the clip.
    if (pictures.empty() || alaw.size() < 320 * pictures.size()) {
      std::fprintf(stderr, "stream clips missing under %s\n", MediaPath("").c_str());
      std::exit(1);
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Bytes sound(alaw.begin() + 320 * i, alaw.begin() + 320 * (i + 1));
      Zkav v;
      v.sequence = uint32_t(i + 1);
      v.type = keys[i] ? 0xFD : 0xFC;
      if (keys[i]) v.extension = ZkavPictureExt(352, 288, 2, 25);
      v.payload = pictures[i];
      Append(zkav, ZkavFrame(v));
      Zkav a;
      a.type = 0xF0;
      a.extension = ZkavAudioExt(1, kAudioG711ALaw, 2);
      a.payload = sound;
      Append(zkav, ZkavFrame(a));
      Append(start_code, keys[i] ? StartKey(0xFD, 25, 352, 288, pictures[i], uint8_t(i))
                                 : StartPredicted(0xFC, pictures[i], uint8_t(i)));
      Append(start_code, StartAudio(kAudioG711ALaw, 2, sound));
    }
    // Whole blocks only, as the player hands them over.
    zkav.resize(zkav.size() / kBlock * kBlock);
    // Parse and Copy pass kBlock without looking at what remains, so a partial tail would be read
    // past the end. 5000 bytes become 4096.
    start_code.resize(start_code.size() / kBlock * kBlock);
  }
};

// Built on first use, before the timed loop starts, because the argument is evaluated before Parse
// or Copy runs.
const Streams& Clips() {
  static const Streams s;
  return s;
}

void Parse(benchmark::State& state, const Bytes& stream) {
  std::vector<uint8_t> area(kReassemblyAreaSize);
  size_t frames = 0;
  for (auto _ : state) {
    StreamParser parser(area.data());
    for (size_t at = 0; at < stream.size(); at += kBlock) {
      parser.Input(stream.data() + at, kBlock);
      // One block can complete no frame or several, so frames are taken until null before the next
      // block goes in.
      while (const FrameInfo* f = parser.NextFrame()) {
        benchmark::DoNotOptimize(f->payload);
        ++frames;
      }
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
  // kIsRate divides by the elapsed time, giving frames per second.
  state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void Copy(benchmark::State& state, const Bytes& stream) {
  std::vector<uint8_t> block(kBlock);
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += kBlock) {
      std::memcpy(block.data(), stream.data() + at, kBlock);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_ParseZkav(benchmark::State& state) { Parse(state, Clips().zkav); }
void BM_MemcpyZkav(benchmark::State& state) { Copy(state, Clips().zkav); }
void BM_ParseStartCode(benchmark::State& state) { Parse(state, Clips().start_code); }
void BM_MemcpyStartCode(benchmark::State& state) { Copy(state, Clips().start_code); }

}  // namespace

BENCHMARK(BM_ParseZkav);
BENCHMARK(BM_MemcpyZkav);
BENCHMARK(BM_ParseStartCode);
BENCHMARK(BM_MemcpyStartCode);
BENCHMARK_MAIN();
