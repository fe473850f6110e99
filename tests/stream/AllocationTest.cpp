// Once the parser has warmed up, cutting frames allocates nothing: every record comes from
// the pool and every byte goes to the caller's area.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/stream/StreamWriter.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<size_t> allocations{0};
}  // namespace

void* operator new(size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both sides of the pair are replaced here, so malloc and free do match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace streamtest;

namespace {

Bytes ZkavClip() {
  std::vector<bool> keys;
  const std::vector<Bytes> pictures = Pictures("h264.h264", &keys);
  Bytes stream;
  for (size_t i = 0; i < pictures.size(); ++i) {
    Zkav v;
    v.sequence = uint32_t(i + 1);
    v.type = keys[i] ? 0xFD : 0xFC;
    if (keys[i]) v.extension = ZkavPictureExt(352, 288, 2, 25);
    v.payload = pictures[i];
    Append(stream, ZkavFrame(v));
    Zkav a;
    a.type = 0xF0;
    a.extension = ZkavAudioExt(1, kAudioG711ALaw, 2);
    a.payload = Pattern(320, uint32_t(i));
    Append(stream, ZkavFrame(a));
  }
  return stream;
}

Bytes StartCodeClip() {
  std::vector<bool> keys;
  const std::vector<Bytes> pictures = Pictures("h264.h264", &keys);
  Bytes stream;
  for (size_t i = 0; i < pictures.size(); ++i) {
    Append(stream, keys[i] ? StartKey(0xFD, 25, 352, 288, pictures[i], uint8_t(i))
                           : StartPredicted(0xFC, pictures[i], uint8_t(i)));
    Append(stream, StartAudio(kAudioG711ALaw, 2, Pattern(320, uint32_t(i))));
  }
  return stream;
}

}  // namespace

TEST(StreamAllocation, SteadyStateCuttingAllocatesNothing) {
  for (const Bytes& clip : {ZkavClip(), StartCodeClip()}) {
    std::vector<uint8_t> area(kReassemblyAreaSize);
    StreamParser parser(area.data());
    size_t frames = 0;
    for (int pass = 0; pass < 2; ++pass) {
      counting = pass == 1;  // the first pass recognises the format and builds the pool
      for (size_t at = 0; at + 2048 <= clip.size(); at += 2048) {
        parser.Input(clip.data() + at, 2048);
        while (parser.NextFrame()) ++frames;
      }
      counting = false;
    }
    EXPECT_EQ(0u, allocations.load());
    EXPECT_GT(frames, 150u);
  }
}
