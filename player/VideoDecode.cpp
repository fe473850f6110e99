#include "player/VideoDecode.h"

#include "player/ColorConvert.h"
#include "player/stream/StreamParser.h"

namespace player {

namespace {
bool IsH264(uint32_t codec) { return codec == kCodecH264 || codec == kCodecH264Alt; }
}  // namespace

bool SameDecoder(uint32_t a, uint32_t b) { return IsH264(a) == IsH264(b); }

const char* DecoderRefusal(uint32_t codec, H264_HANDLE, const Mpeg4Decoder& mpeg4) {
  return IsH264(codec) ? "" : mpeg4.Refusal();
}

void FlushDecoders(H264_HANDLE h264, Mpeg4Decoder& mpeg4) {
  if (h264) H264_Dec_Flush(h264);
  mpeg4.Flush();
}

int DecodeIntoPicture(uint32_t codec, H264_HANDLE h264, Mpeg4Decoder& mpeg4, const uint8_t* data,
                      uint32_t length, uint32_t key, SlotNode* picture) {
  int result = kDecodeFailed;
  uint32_t layout;
  if (IsH264(codec)) {
    H264_DEC_INPUT in{data, static_cast<int32_t>(length), {1, 1, 0, 0}};
    H264_DEC_OUTPUT out{picture->data, picture->data + kFixedUOffset, picture->data + kFixedVOffset,
                        0, 0};
    if (h264) result = H264_Dec_Decode(h264, &in, &out);
    picture->width = out.width;
    picture->height = out.height;
    layout = kPictureFixedPlanes;
  } else {
    int w = 0, h = 0;
    result = data || length ? mpeg4.Decode(data, length, picture->data, PictureQueue::kSlotSize, &w, &h)
                            : mpeg4.Drain(picture->data, PictureQueue::kSlotSize, &w, &h);
    picture->width = w;
    picture->height = h;
    layout = kPicturePacked;
  }
  picture->format = (key << 16) | layout;
  return result;
}

void PicturePlanes(const SlotNode& picture, const uint8_t** y, const uint8_t** u,
                   const uint8_t** v) {
  *y = picture.data;
  if ((picture.format & 0xFFFF) == kPictureFixedPlanes) {
    *u = picture.data + kFixedUOffset;
    *v = picture.data + kFixedVOffset;
  } else {
    const size_t luma = static_cast<size_t>(picture.width) * picture.height;
    *u = picture.data + luma;
    *v = *u + static_cast<size_t>(ChromaSize(picture.width)) * ChromaSize(picture.height);
  }
}

}  // namespace player
