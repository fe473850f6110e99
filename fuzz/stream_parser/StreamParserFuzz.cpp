// Arbitrary bytes in arbitrary chunks through the stream parser. The first four bytes
// seed the chunk sizes; every frame handed out is read end to end so a record pointing
// outside its bytes shows up under AddressSanitizer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "player/stream/RecoveryPoint.h"
#include "player/stream/StreamParser.h"

namespace {

uint32_t Next(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

volatile uint8_t sink;

void Touch(const uint8_t* p, uint32_t n) {
  if (!n) return;
  sink = p[0];
  sink = p[n - 1];
}

void Drain(StreamParser& parser) {
  while (const FrameInfo* f = parser.NextFrame()) {
    if (f->frame_type < 1 || f->frame_type > 3 || f->payload_length > kReassemblyAreaSize) abort();
    Touch(f->payload, f->payload_length);
    Touch(f->frame_start, f->total_length);
    // What the parse thread asks of each video frame after a loss.
    if (f->frame_type == kFrameVideo) sink = player::H264HasRecoveryPoint(f->payload, f->payload_length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> area(kReassemblyAreaSize);
  if (size < 4) return 0;
  uint32_t seed = (data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t(data[3]) << 24)) | 1;
  data += 4;
  size -= 4;
  StreamParser parser(area.data());
  size_t at = 0;
  while (at < size) {
    const uint32_t r = Next(seed);
    // Mostly the player's 2048-byte blocks, sometimes tiny or large chunks.
    size_t n = (r & 3) == 0 ? 1 + (r >> 8) % 16 : (r & 3) == 1 ? 1 + (r >> 8) % 65536 : 2048;
    if (n > size - at) n = size - at;
    // Its own copy, so a pointer kept past the next Input is caught.
    std::vector<uint8_t> chunk(data + at, data + at + n);
    parser.Input(chunk.data(), uint32_t(n));
    Drain(parser);
    if ((r >> 28) == 0) parser.Reset();
    // Now and then the input ends here, and more comes after.
    if ((r >> 28) == 1) {
      parser.Finish();
      Drain(parser);
    }
    at += n;
  }
  parser.Finish();
  Drain(parser);
  return 0;
}
