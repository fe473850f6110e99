// MPEG-4 Part 2 decoding through xvidcore into one packed planar picture buffer.
#pragma once

#include <cstdint>
#include <vector>

namespace player {

enum class VolPeek { kNone, kSize, kUnreadable, kPartitioned };

// The picture size declared by the first video object layer header in the data, if any;
// kPartitioned (size set) for a layer coded in data partitions.
VolPeek PeekMpeg4VolSize(const uint8_t* data, uint32_t length, int* width, int* height);

class Mpeg4Decoder {
 public:
  Mpeg4Decoder() = default;
  ~Mpeg4Decoder() { Destroy(); }
  Mpeg4Decoder(const Mpeg4Decoder&) = delete;
  Mpeg4Decoder& operator=(const Mpeg4Decoder&) = delete;

  static void GlobalInit();
  // A decoder for pictures up to width x height.
  bool Create(int width, int height);
  void Destroy();
  bool Valid() const { return handle_ != nullptr; }

  // Decodes one frame into out: Y (w x h), then U, then V ((w + 1) / 2 x (h + 1) / 2 each).
  // 0 with the size set; 1 when the frame was taken but its picture is held back for
  // B-frames (it comes out with a later frame); -1 when nothing was written (no picture,
  // damaged, or a size larger than the decoder was created for or than out_size holds).
  // Pictures come out in display order.
  int Decode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t out_size, int* width,
             int* height);
  // At the end of a stream: the picture still held back (0), or -1.
  int Drain(uint8_t* out, uint32_t out_size, int* width, int* height);
  // Forgets every picture and reference of the stream so far.
  void Flush();
  // Why the current layer's pictures are refused, for the user ("" when they are not).
  const char* Refusal() const;

 private:
  bool SizeFits(int w, int h, uint32_t out_size) const;
  // 0 when the layer header ahead of the next picture in the data, if any, may be decoded.
  int CheckLayer(const uint8_t* data, uint32_t length, uint32_t out_size);
  // One call into xvidcore: bytes used (negative on failure), the kind of unit it decoded
  // and, for a layer header, the size it declares.
  int DecodeOnce(const uint8_t* data, int length, uint8_t* out, uint32_t out_size, int* type,
                 int* vol_width, int* vol_height);

  void* handle_ = nullptr;
  int max_width_ = 0, max_height_ = 0;
  int width_ = 0, height_ = 0;  // the stream's current size, 0 until its first layer header
  bool refused_ = false;         // the current layer is coded in a way we do not decode
  std::vector<uint8_t> padded_;  // xvidcore reads whole words past the end
};

}  // namespace player
