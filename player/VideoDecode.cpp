/*
 * Decodes one compressed frame into a picture slot through a decoder the caller owns, which
 * carries its state from call to call and is prepared again only for a key frame or a change of
 * codec.
 */
#include "player/VideoDecode.h"

#include "player/Player.h"
#include "player/stream/StreamParser.h"

namespace player {

vdec::Codec DecoderCodec(uint32_t codec) {
  switch (codec) {
    case kCodecH264:
    case kCodecH264Alt:
      return vdec::Codec::kH264;
    case kCodecH265:
      return vdec::Codec::kH265;
    case kCodecMpeg4:
    case kCodecSecondKey:
      return vdec::Codec::kMpeg4;
    case kCodecMjpeg:
      return vdec::Codec::kMjpeg;
    default:
      return vdec::Codec::kNone;
  }
}

int DecodeIntoPicture(vdec::Decoder& decoder, uint32_t codec, int width, int height,
                      const uint8_t* data, uint32_t length, uint32_t key, SlotNode* picture) {
  // Set before any early return, so a frame that fails or yields no picture leaves 0 x 0 here, not
  // the size of the slot's previous picture.
  picture->format = key << 16;
  picture->width = picture->height = 0;
  const bool drain = !data && length == 0;
  if (!drain) {
    const vdec::Codec c = DecoderCodec(codec);
    if (c == vdec::Codec::kNone) return kDecodeFailed;
    // Only a key frame's header tells the size; other frames go on with the decoder there is.
    if (key || decoder.CurrentCodec() != c) {
      const vdec::SizeLimit most = vdec::LargestPicture(c);
      // A codec change on a frame that is not a key frame passes 0 x 0, as its size is not known.
      if (!decoder.Prepare(c, key ? width : 0, key ? height : 0, most.width, most.height))
        return kDecodeFailed;
    }
  }
  const int result = decoder.Decode(data, length, &picture->picture, key != 0);
  if (result == kDecodePicture) {
    picture->width = picture->picture.width;
    picture->height = picture->picture.height;
  }
  return result;
}

}  // namespace player
