// One compressed frame into one picture slot, with the decoder its codec selects.
#pragma once

#include <cstdint>

#include "player/SlotPool.h"
#include "vdec/VideoDec.h"

namespace player {

// Results of decoding one frame.
constexpr int kDecodePicture = vdec::kPicture;
constexpr int kDecodeNoPicture = vdec::kNoPicture;  // taken; its picture comes out later
constexpr int kDecodeFailed = vdec::kFailed;

// The decoder for a frame's codec code; kNone for one the player does not decode.
vdec::Codec DecoderCodec(uint32_t codec);

// Decodes one frame (picture->picture receives the picture, with its size) and sets the
// picture's format (key flag in the high 16 bits). A key frame's declared size (0 x 0 when
// it has none) makes a new decoder when it differs from the last, with threads for that
// size. With data null and length 0: hands out a picture the decoder still holds at the
// end of the stream (kDecodeFailed once none is).
int DecodeIntoPicture(vdec::Decoder& decoder, uint32_t codec, int width, int height,
                      const uint8_t* data, uint32_t length, uint32_t key, SlotNode* picture);

}  // namespace player
