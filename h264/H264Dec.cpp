#include "h264/H264Dec.h"

#include <cstring>
#include <deque>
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
  // Pictures out of libavcodec, oldest first, waiting to be handed out one per call; the
  // frames are recycled through spare.
  std::deque<AVFrame*> ready;
  std::vector<AVFrame*> spare;
  bool draining = false;  // the end of the stream was signalled
};

// More would mean the caller stopped asking; the oldest go first.
constexpr size_t kMaxReady = 16;

void CopyPlane(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
               int rows) {
  for (int r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, width);
}

void DropReady(Decoder* d) {
  for (AVFrame* f : d->ready) {
    av_frame_unref(f);
    d->spare.push_back(f);
  }
  d->ready.clear();
}

void Destroy(Decoder* d) {
  DropReady(d);
  for (AVFrame* f : d->spare) av_frame_free(&f);
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  avcodec_free_context(&d->ctx);
  delete d;
}

bool Usable(const Decoder* d, const AVFrame* f) {
  const int w = f->width, h = f->height;
  if (w <= 0 || h <= 0 || w > d->max_width || h > d->max_height) return false;
  return f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
}

// Moves every picture libavcodec has ready into d->ready; refused is set when one could
// not be used.
void Collect(Decoder* d, bool* refused) {
  for (;;) {
    AVFrame* f = d->frame;
    if (avcodec_receive_frame(d->ctx, f) < 0) return;
    if (!Usable(d, f)) {
      av_frame_unref(f);
      *refused = true;
      continue;
    }
    AVFrame* slot = nullptr;
    if (!d->spare.empty()) {
      slot = d->spare.back();
      d->spare.pop_back();
    } else if (!(slot = av_frame_alloc())) {
      av_frame_unref(f);
      return;
    }
    av_frame_move_ref(slot, f);
    if (d->ready.size() >= kMaxReady) {
      av_frame_unref(d->ready.front());
      d->spare.push_back(d->ready.front());
      d->ready.pop_front();
    }
    d->ready.push_back(slot);
  }
}

// Writes the oldest ready picture at the caller's planes.
void Emit(Decoder* d, H264_DEC_OUTPUT* out) {
  AVFrame* f = d->ready.front();
  d->ready.pop_front();
  const int w = f->width, h = f->height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  CopyPlane(out->y, w, f->data[0], f->linesize[0], w, h);
  CopyPlane(out->u, cw, f->data[1], f->linesize[1], cw, ch);
  CopyPlane(out->v, cw, f->data[2], f->linesize[2], cw, ch);
  out->width = w;
  out->height = h;
  av_frame_unref(f);
  d->spare.push_back(f);
}

// Whether the access unit holds a coded slice (NAL types 1 to 5).
bool HasSlice(const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i + 3 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const int type = p[i + 3] & 0x1F;
    if (type >= 1 && type <= 5) return true;
  }
  return false;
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
  // Live video: no reordering delay unless the stream declares one (B-frames); frame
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
  if (!d || !in || !out) return H264_DEC_FAILED;
  if (!out->y || !out->u || !out->v) return H264_DEC_FAILED;
  bool refused = false;
  if (!in->bitstream && in->length == 0) {
    if (!d->draining) {
      avcodec_send_packet(d->ctx, nullptr);
      d->draining = true;
    }
    Collect(d, &refused);
    if (d->ready.empty()) return H264_DEC_FAILED;
    Emit(d, out);
    return H264_DEC_PICTURE;
  }
  if (!in->bitstream || in->length <= 0) return H264_DEC_FAILED;
  if (d->draining) {
    // A new stream after the end of the last one.
    avcodec_flush_buffers(d->ctx);
    d->draining = false;
  }
  const size_t need = static_cast<size_t>(in->length) + AV_INPUT_BUFFER_PADDING_SIZE;
  if (d->padded.size() < need) d->padded.resize(need);
  std::memcpy(d->padded.data(), in->bitstream, in->length);
  std::memset(d->padded.data() + in->length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  d->packet->data = d->padded.data();
  d->packet->size = in->length;
  int sent = avcodec_send_packet(d->ctx, d->packet);
  if (sent == AVERROR(EAGAIN)) {
    Collect(d, &refused);
    sent = avcodec_send_packet(d->ctx, d->packet);
  }
  Collect(d, &refused);
  if (sent < 0) return H264_DEC_FAILED;
  if (!d->ready.empty()) {
    Emit(d, out);
    return H264_DEC_PICTURE;
  }
  if (refused) return H264_DEC_FAILED;
  // Only a stream that declares reordering holds pictures back; anything else that gave
  // none was not decodable.
  if (d->ctx->has_b_frames > 0 && HasSlice(in->bitstream, in->length)) return H264_DEC_NO_PICTURE;
  return H264_DEC_FAILED;
}

void H264_Dec_Flush(H264_HANDLE handle) {
  auto* d = static_cast<Decoder*>(handle);
  if (!d) return;
  avcodec_flush_buffers(d->ctx);
  d->draining = false;
  DropReady(d);
}

void H264_Dec_Close(H264_HANDLE handle) {
  if (handle) Destroy(static_cast<Decoder*>(handle));
}

}  // extern "C"
