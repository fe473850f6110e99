// Arbitrary type, variant and chunks through ADEC_Open / ADEC_Decode / ADEC_Close.
// Input: type (int32 LE), variant (int32 LE), then chunks of [length u16 LE][bytes].
// Each chunk is copied into a buffer of exactly its stated length (zero-filled past the
// input's end), so lengths above the decoder's limit are reachable and any read past a
// chunk lands outside its allocation. Lengths wrap at kMaxLength: everything above the
// limit is refused alike, so larger ones would only slow the search.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "voxdec/Voxdec.h"

namespace {

constexpr uint32_t kMaxLength = ADEC_MAX_INPUT + 64;

int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  ADEC_FRAME frame{};
  frame.sampleRate = 8000;
  frame.bitsPerSample = 16;
  frame.codecType = Le32(data);
  frame.codecVariant = Le32(data + 4);
  ADEC_HANDLE handle = ADEC_Open(&frame);
  if (!handle) return 0;

  size_t pos = 8;
  while (pos + 2 <= size) {
    const uint32_t length = (data[pos] | data[pos + 1] << 8) % kMaxLength;
    pos += 2;
    const size_t available = std::min<size_t>(length, size - pos);
    std::vector<uint8_t> chunk(length);
    if (available) std::memcpy(chunk.data(), data + pos, available);
    pos += available;

    frame.data = chunk.data();
    frame.length = length;
    uint8_t marker = 0;
    ADEC_OUTPUT out{&marker, -7};
    const int result = ADEC_Decode(handle, &frame, &out);
    if (result == 0) {
      if (out.length < 0 || out.length > ADEC_OUTPUT_BUFFER_SIZE) __builtin_trap();
      if (out.length > 0 && (!out.data || out.data == &marker)) __builtin_trap();
      // Touch every byte reported, so a count beyond the buffer shows.
      volatile uint8_t sum = 0;
      for (int32_t i = 0; i < out.length; ++i) sum = sum + out.data[i];
      (void)sum;
    } else if (result != -1 || out.data != &marker || out.length != -7) {
      __builtin_trap();
    }
  }
  ADEC_Close(handle);
  return 0;
}
