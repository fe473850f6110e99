// One compressed frame into one picture slot, with the decoder its codec selects.
#pragma once

#include <cstdint>

#include "h264/H264Dec.h"
#include "player/Mpeg4Decoder.h"
#include "player/SlotPool.h"

namespace player {

// Picture layouts in the low 16 bits of a picture's format.
constexpr uint32_t kPictureFixedPlanes = 1;  // H.264: planes at fixed offsets
constexpr uint32_t kPicturePacked = 2;       // MPEG-4: planes one after the other
constexpr uint32_t kFixedUOffset = 704 * 576;
constexpr uint32_t kFixedVOffset = kFixedUOffset + 352 * 288;

// Results of decoding one frame.
constexpr int kDecodePicture = 0;
constexpr int kDecodeNoPicture = 1;  // taken; its picture comes out with a later frame
constexpr int kDecodeFailed = -1;

// Decodes into picture->data (PictureQueue::kSlotSize bytes) and sets the picture's size
// and format (key flag in the high 16 bits). With data null and length 0: hands out a
// picture the decoder still holds at the end of the stream (kDecodeFailed once none is).
int DecodeIntoPicture(uint32_t codec, H264_HANDLE h264, Mpeg4Decoder& mpeg4, const uint8_t* data,
                      uint32_t length, uint32_t key, SlotNode* picture);

// Why the decoder of the codec refused the stream's last frame, for the user; "" when it
// was only damaged or not decodable.
const char* DecoderRefusal(uint32_t codec, H264_HANDLE h264, const Mpeg4Decoder& mpeg4);

// Whether the two codec codes are decoded by the same decoder.
bool SameDecoder(uint32_t a, uint32_t b);

// Both decoders forget everything of the streams so far.
void FlushDecoders(H264_HANDLE h264, Mpeg4Decoder& mpeg4);

void PicturePlanes(const SlotNode& picture, const uint8_t** y, const uint8_t** u,
                   const uint8_t** v);

}  // namespace player
