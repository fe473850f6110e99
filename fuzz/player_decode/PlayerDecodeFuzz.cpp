// Arbitrary bytes as compressed frames through the video decoder (every codec the player
// decodes) and the renderer, and as planes of a fuzzed size through the conversion and the
// turn.
//
// Input: byte 0 flags (bit 0 H.264 / MPEG-4, bit 1 rotate, bit 2 planes mode, bit 3 the
// stream ends with the input, bits 4-5: 1 H.265, 2 MJPEG in place of bit 0's), then
// frames as [16-bit little-endian length][bytes]... In planes mode: 16-bit width, 16-bit
// height (taken modulo 130 and 98: small sizes of every shape keep runs fast), then the
// plane bytes (repeated to fill).
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/MemoryVideoWindow.h"
#include "player/ColorConvert.h"
#include "player/VideoRenderer.h"
#include "vdec/VideoDec.h"

namespace {

void FuzzPlanes(const uint8_t* data, size_t size, bool rotate) {
  if (size < 4) return;
  const int w = (data[0] | data[1] << 8) % 130;
  const int h = (data[2] | data[3] << 8) % 98;
  data += 4;
  size -= 4;
  if (w == 0 || h == 0 || size == 0) return;
  const size_t luma = static_cast<size_t>(w) * h;
  const size_t chroma = static_cast<size_t>(player::ChromaSize(w)) * player::ChromaSize(h);
  // Exactly sized, so any read or write past a plane is caught.
  std::vector<uint8_t> y(luma), u(chroma), v(chroma);
  for (size_t i = 0; i < luma; ++i) y[i] = data[i % size];
  for (size_t i = 0; i < chroma; ++i) u[i] = data[(i * 3 + 1) % size], v[i] = data[(i * 5 + 2) % size];
  std::vector<uint8_t> bgr(static_cast<size_t>(player::BgrStride(w)) * h);
  player::YuvToBgrBottomUp(y.data(), u.data(), v.data(), w, h, bgr.data(), player::BgrStride(w));
  platform::MemoryVideoWindow window(240, 320, 0);
  player::VideoRenderer renderer;
  renderer.Open(0, &window, 320, 240, nullptr);
  renderer.Draw(rotate, y.data(), u.data(), v.data(), w, h);
  // The same planes read as full range and BT.709, and as gray.
  player::PlaneView view = player::PackedView(y.data(), u.data(), v.data(), w, h);
  view.full_range = data[0] & 1;
  view.bt709 = data[0] & 2;
  player::YuvToBgrBottomUp(view, bgr.data(), player::BgrStride(w));
  view.u = view.v = nullptr;
  renderer.Draw(rotate, view);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const bool rotate = flags & 2;
  if (flags & 4) {
    FuzzPlanes(data + 1, size - 1, rotate);
    return 0;
  }
  const int pick = (flags >> 4) & 3;
  const vdec::Codec codec = pick == 1   ? vdec::Codec::kH265
                            : pick == 2 ? vdec::Codec::kMjpeg
                            : (flags & 1) ? vdec::Codec::kMpeg4
                                          : vdec::Codec::kH264;
  // Each codec's decoder lives across inputs as it does across frames in the player; opening
  // one per input would cost more than the decoding. Pictures up to D1 keep runs fast.
  static vdec::Decoder decoders[4];
  static const bool once = (vdec::Decoder::GlobalInit(), true);
  (void)once;
  vdec::Decoder& dec = decoders[static_cast<int>(codec) - 1];
  if (!dec.Prepare(codec, 0, 0, 704, 576)) return 0;
  vdec::Picture picture;
  static platform::MemoryVideoWindow window(352, 288, 0);
  static player::VideoRenderer renderer;
  renderer.Open(0, &window, 320, 240, nullptr);
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = data[at] | data[at + 1] << 8;
    at += 2;
    n = std::min(n, size - at);
    // The frame in a buffer of its own exact size.
    std::vector<uint8_t> frame(data + at, data + at + n);
    at += n;
    // An empty frame stands for a new stream (Play, a codec change).
    if (frame.empty()) {
      dec.Flush();
      continue;
    }
    if (dec.Decode(frame.data(), static_cast<uint32_t>(frame.size()), &picture) != vdec::kPicture)
      continue;
    renderer.Draw(rotate, player::ViewOf(picture));
  }
  // Bit 3: the stream ends here; what the decoder held back comes out and nothing is left
  // for the next input. Otherwise the decoder goes on with the next input, as it goes on
  // from frame to frame (and starting afresh for every input would be slow).
  if (!(flags & 8)) return 0;
  for (int held = 0; held < 20; ++held) {
    if (dec.Decode(nullptr, 0, &picture) != vdec::kPicture) break;
    renderer.Draw(rotate, player::ViewOf(picture));
  }
  dec.Flush();
  return 0;
}
