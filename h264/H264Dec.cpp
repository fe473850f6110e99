// The H.264 entry points over the codec-neutral decoder: each picture is copied to the
// caller's planes, as callers of this interface expect.
#include "h264/H264Dec.h"

#include <cstring>
#include <new>

#include "vdec/VideoDec.h"

namespace {

struct Decoder {
  vdec::Decoder dec;
  int max_width = 0;
  int max_height = 0;
};

void CopyPlane(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
               int rows) {
  for (int r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, width);
}

}  // namespace

extern "C" {

int32_t H264_Dec_Init(void*) {
  vdec::Decoder::GlobalInit();
  return 0;
}

void H264_Dec_DeInit() {}

H264_HANDLE H264_Dec_Open(const H264_DEC_PARAM* param) {
  if (!param || param->max_width <= 0 || param->max_height <= 0) return nullptr;
  auto* d = new (std::nothrow) Decoder;
  if (!d) return nullptr;
  d->max_width = param->max_width;
  d->max_height = param->max_height;
  // Sized for the largest picture it takes: one thread up to D1, as the player had.
  if (!d->dec.Prepare(vdec::Codec::kH264, d->max_width, d->max_height, d->max_width, d->max_height)) {
    delete d;
    return nullptr;
  }
  return d;
}

int32_t H264_Dec_Decode(H264_HANDLE handle, const H264_DEC_INPUT* in, H264_DEC_OUTPUT* out) {
  auto* d = static_cast<Decoder*>(handle);
  if (!d || !in || !out) return H264_DEC_FAILED;
  if (!out->y || !out->u || !out->v) return H264_DEC_FAILED;
  if (in->length < 0) return H264_DEC_FAILED;
  vdec::Picture p;
  const int r = d->dec.Decode(in->bitstream, static_cast<uint32_t>(in->length), &p);
  if (r == vdec::kNoPicture) return H264_DEC_NO_PICTURE;
  if (r != vdec::kPicture) return H264_DEC_FAILED;
  // Gray pictures have no chroma to copy: this interface has no way to say so.
  if (p.Gray()) return H264_DEC_FAILED;
  const int w = p.width, h = p.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  CopyPlane(out->y, w, p.plane[0], p.stride[0], w, h);
  CopyPlane(out->u, cw, p.plane[1], p.stride[1], cw, ch);
  CopyPlane(out->v, cw, p.plane[2], p.stride[2], cw, ch);
  out->width = w;
  out->height = h;
  return H264_DEC_PICTURE;
}

void H264_Dec_Flush(H264_HANDLE handle) {
  if (handle) static_cast<Decoder*>(handle)->dec.Flush();
}

void H264_Dec_Close(H264_HANDLE handle) { delete static_cast<Decoder*>(handle); }

}  // extern "C"
