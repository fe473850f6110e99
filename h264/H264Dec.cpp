#include "h264/H264Dec.h"

#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

struct Decoder {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int max_width = 0;
  int max_height = 0;
  // libavcodec reads a little past the end of the data; keeping our own padded copy
  // means callers can hand us exactly-sized buffers.
  std::vector<uint8_t> padded;
};

void CopyPlane(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
               int rows) {
  for (int r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, width);
}

void Destroy(Decoder* d) {
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  avcodec_free_context(&d->ctx);
  delete d;
}

}  // namespace

extern "C" {

int32_t H264_Dec_Init(void*) {
  // A live stream with damage produces a flood of decoder messages otherwise.
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

void H264_Dec_DeInit() {}

H264_HANDLE H264_Dec_Open(const H264_DEC_PARAM* param) {
  if (!param || param->max_width <= 0 || param->max_height <= 0) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return nullptr;
  auto* d = new (std::nothrow) Decoder;
  if (!d) return nullptr;
  d->max_width = param->max_width;
  d->max_height = param->max_height;
  d->ctx = avcodec_alloc_context3(codec);
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->ctx || !d->packet || !d->frame) {
    Destroy(d);
    return nullptr;
  }
  // Live video: one picture out for every access unit in, no reordering delay; frame
  // threads would add a frame of latency each.
  d->ctx->thread_count = 1;
  d->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Parameter sets declaring more are refused before any picture memory is allocated.
  d->ctx->max_pixels = static_cast<int64_t>(d->max_width) * d->max_height;
  if (avcodec_open2(d->ctx, codec, nullptr) < 0) {
    Destroy(d);
    return nullptr;
  }
  return d;
}

int32_t H264_Dec_Decode(H264_HANDLE handle, const H264_DEC_INPUT* in, H264_DEC_OUTPUT* out) {
  auto* d = static_cast<Decoder*>(handle);
  if (!d || !in || !out || !in->bitstream || in->length <= 0) return -1;
  if (!out->y || !out->u || !out->v) return -1;
  const size_t need = static_cast<size_t>(in->length) + AV_INPUT_BUFFER_PADDING_SIZE;
  if (d->padded.size() < need) d->padded.resize(need);
  std::memcpy(d->padded.data(), in->bitstream, in->length);
  std::memset(d->padded.data() + in->length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  d->packet->data = d->padded.data();
  d->packet->size = in->length;
  if (avcodec_send_packet(d->ctx, d->packet) < 0) return -1;

  // Normally exactly one picture; should the decoder hold more, the newest wins.
  bool got = false;
  for (;;) {
    av_frame_unref(d->frame);
    if (avcodec_receive_frame(d->ctx, d->frame) < 0) break;
    AVFrame* f = d->frame;
    const int w = f->width, h = f->height;
    if (w <= 0 || h <= 0 || w > d->max_width || h > d->max_height) continue;
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) continue;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    CopyPlane(out->y, w, f->data[0], f->linesize[0], w, h);
    CopyPlane(out->u, cw, f->data[1], f->linesize[1], cw, ch);
    CopyPlane(out->v, cw, f->data[2], f->linesize[2], cw, ch);
    out->width = w;
    out->height = h;
    got = true;
  }
  av_frame_unref(d->frame);
  return got ? 0 : -1;
}

void H264_Dec_Close(H264_HANDLE handle) {
  if (handle) Destroy(static_cast<Decoder*>(handle));
}

}  // extern "C"
