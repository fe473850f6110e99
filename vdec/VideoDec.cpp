#include "vdec/VideoDec.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace vdec {

namespace {

// libavcodec stores what the bitstream says in its enum fields, also values the enum does
// not list (a colour space of 255): read as the integer it is, the field's load is defined.
template <typename Enum>
int EnumField(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(int));
  int value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

AVCodecID CodecId(Codec c) {
  switch (c) {
    case Codec::kH264: return AV_CODEC_ID_H264;
    case Codec::kH265: return AV_CODEC_ID_HEVC;
    case Codec::kMpeg4: return AV_CODEC_ID_MPEG4;
    case Codec::kMjpeg: return AV_CODEC_ID_MJPEG;
    case Codec::kNone: break;
  }
  return AV_CODEC_ID_NONE;
}

int Cores() {
  // What this process may run on (taskset), not what the machine has.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Whether the frame holds a coded picture, which a decoder that reorders may hold back.
bool HasPicture(Codec c, const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i + 4 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const uint8_t b = p[i + 3];
    switch (c) {
      case Codec::kH264:
        if ((b & 0x1F) >= 1 && (b & 0x1F) <= 5) return true;
        break;
      case Codec::kH265:
        if (((b >> 1) & 0x3F) < 32) return true;
        break;
      case Codec::kMpeg4:
        if (b == 0xB6) return true;
        break;
      default:
        return true;
    }
  }
  return false;
}

bool Is420(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

bool IsFullRangeFormat(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P;
}

// What a picture of this format is, for a refusal: "10-bit", "4:2:2", "4:4:4 12-bit".
std::string Describe(int format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (!d) return "undecodable";
  std::string s;
  if (d->nb_components >= 3 && !(d->flags & AV_PIX_FMT_FLAG_RGB)) {
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) s = "4:2:2";
    else if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) s = "4:4:4";
    else if (d->log2_chroma_w == 0 && d->log2_chroma_h == 1) s = "4:4:0";
  } else if (d->flags & AV_PIX_FMT_FLAG_RGB) {
    s = "RGB";
  }
  if (d->comp[0].depth > 8) {
    if (!s.empty()) s += ' ';
    s += std::to_string(d->comp[0].depth) + "-bit";
  }
  return s.empty() ? d->name : s;
}

// 4:2:2, 4:4:0 and 4:4:4 chroma averaged down to 4:2:0 (JPEG pictures from cameras).
void Halve(const uint8_t* src, int src_stride, int sw, int sh, uint8_t* dst, int dst_stride,
           int dw, int dh) {
  const int sx = sw > dw ? 2 : 1, sy = sh > dh ? 2 : 1;
  for (int r = 0; r < dh; ++r) {
    const uint8_t* a = src + static_cast<ptrdiff_t>(std::min(r * sy, sh - 1)) * src_stride;
    const uint8_t* b = src + static_cast<ptrdiff_t>(std::min(r * sy + sy - 1, sh - 1)) * src_stride;
    uint8_t* o = dst + static_cast<ptrdiff_t>(r) * dst_stride;
    for (int x = 0; x < dw; ++x) {
      const int x0 = std::min(x * sx, sw - 1), x1 = std::min(x * sx + sx - 1, sw - 1);
      o[x] = static_cast<uint8_t>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
    }
  }
}

}  // namespace

Picture& Picture::operator=(Picture&& o) noexcept {
  if (this == &o) return *this;
  Reset();
  width = o.width;
  height = o.height;
  for (int i = 0; i < 3; ++i) plane[i] = o.plane[i], stride[i] = o.stride[i];
  range = o.range;
  matrix = o.matrix;
  frame_ = o.frame_;
  o.frame_ = nullptr;
  o.width = o.height = 0;
  return *this;
}

void Picture::Reset() {
  if (frame_) av_frame_free(&frame_);
  width = height = 0;
  for (int i = 0; i < 3; ++i) plane[i] = nullptr, stride[i] = 0;
}

SizeLimit LargestPicture(Codec codec) {
  if (codec == Codec::kMpeg4 || codec == Codec::kMjpeg) return {1920, 1080};
  return {3840, 2160};
}

const char* CodecName(Codec codec) {
  switch (codec) {
    case Codec::kH264: return "H.264";
    case Codec::kH265: return "H.265";
    case Codec::kMpeg4: return "MPEG-4";
    case Codec::kMjpeg: return "MJPEG";
    case Codec::kNone: break;
  }
  return "video";
}

ThreadPlan ThreadsFor(Codec codec, int width, int height, int cores) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  const int n = std::clamp(cores, 1, 4);
  // Up to D1 one thread decodes several hundred pictures a second; more only cost memory.
  if (pixels <= 704 * 576 || n == 1) return {1, false};
  // Slice threads add no delay: a picture is out as soon as it is decoded. H.265 above
  // 1080p is another matter: its slice threads did not hold 2160p25 on four busy cores,
  // two frame threads did, at one frame of delay (more threads only add delay). H.264
  // above 1080p tries slices first; the decoder turns to frame threads when they fall behind.
  if (codec == Codec::kH265 && pixels > 1920 * 1088) return {2, true};
  return {n, false};
}

bool LightDecoding(int picture_w, int picture_h, int shown_w, int shown_h) {
  if (picture_w <= 0 || picture_h <= 0 || shown_w <= 0 || shown_h <= 0) return false;
  return static_cast<int64_t>(shown_w) * shown_h * 4 <= static_cast<int64_t>(picture_w) * picture_h;
}

void Decoder::GlobalInit() {
  // A live stream with damage produces a flood of decoder messages otherwise.
  if (!std::getenv("TARVO_AV_LOG")) av_log_set_level(AV_LOG_QUIET);
}

bool Decoder::Prepare(Codec codec, int width, int height, int max_width, int max_height) {
  const SizeLimit limit = LargestPicture(codec);
  max_width = std::min(max_width, std::max(limit.width, limit.height));
  max_height = std::min(max_height, std::max(limit.width, limit.height));
  const bool same = ctx_ && codec == codec_ && max_width == max_w_ && max_height == max_h_ &&
                    ((width == size_w_ && height == size_h_) || width <= 0 || height <= 0);
  // A key frame of a stream whose threads fell behind: more threads from here on.
  if (same && !(behind_ && width > 0 && CanStepUp())) return true;
  const bool step_up = same && behind_;
  max_w_ = max_width;
  max_h_ = max_height;
  if (!step_up) return Open(codec, width, height, false);
  // The pictures still in the old threads come out ahead of the key frame's, from the new
  // decoder's ring.
  if (!draining_) avcodec_send_packet(ctx_, nullptr);
  Collect();
  AVFrame* held[kMaxReady];
  int held_count = 0;
  while (ready_count_ > 0) {
    held[held_count++] = ready_[ready_head_];
    ready_[ready_head_] = nullptr;
    ready_head_ = (ready_head_ + 1) % kMaxReady;
    --ready_count_;
  }
  const bool opened = Open(codec, width, height, true);
  for (int i = 0; i < held_count; ++i) {
    if (opened) {
      ready_[(ready_head_ + ready_count_) % kMaxReady] = held[i];
      ++ready_count_;
    } else {
      av_frame_free(&held[i]);
    }
  }
  return opened;
}

// Slice threads step up to two frame threads, two frame threads to as many as there are
// cores, up to four.
bool Decoder::CanStepUp() const {
  return !forced_ && plan_.count > 1 && (!plan_.frame_threads || plan_.count < std::min(cores_, 4));
}

bool Decoder::Open(Codec codec, int width, int height, bool step_up) {
  const ThreadPlan before = plan_;
  Close();
  const AVCodec* c = avcodec_find_decoder(CodecId(codec));
  if (!c) return false;
  ctx_ = avcodec_alloc_context3(c);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!ctx_ || !packet_ || !frame_) {
    Close();
    return false;
  }
  cores_ = Cores();
  plan_ = ThreadsFor(codec, width, height, cores_);
  if (step_up && plan_.count > 1)
    plan_ = before.frame_threads ? ThreadPlan{std::min(cores_, 4), true} : ThreadPlan{2, true};
  forced_ = false;
  // For measuring what each choice costs (scripts/bench): "4f" four frame threads, "4s"
  // four slice threads, "1" one.
  if (const char* forced = std::getenv("TARVO_DECODER_THREADS")) {
    const int n = std::atoi(forced);
    if (n >= 1 && n <= 16) {
      plan_ = {n, std::strchr(forced, 'f') != nullptr};
      forced_ = true;  // what is measured stays as it is
    }
  }
  int thread_type = plan_.frame_threads ? FF_THREAD_FRAME : FF_THREAD_SLICE;
  if (const char* forced = std::getenv("TARVO_DECODER_THREADS"); forced && std::strstr(forced, "fs"))
    thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  ctx_->thread_count = plan_.count;
  ctx_->thread_type = thread_type;
  // Live video: no reordering delay unless the stream declares one (B-frames). Pictures
  // libavcodec does not yet take as whole come out marked corrupt, so that Collect can
  // tell a key frame's intra picture from what follows a recovery point.
  if (codec == Codec::kH264) ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY | AV_CODEC_FLAG_OUTPUT_CORRUPT;
  // Parameter sets declaring more are refused before any picture memory is allocated.
  ctx_->max_pixels = static_cast<int64_t>(max_w_) * max_h_;
  if (avcodec_open2(ctx_, c, nullptr) < 0) {
    Close();
    return false;
  }
  codec_ = codec;
  size_w_ = width;
  size_h_ = height;
  recovering_ = true;
  key_serial_ = -1;
  return true;
}

void Decoder::DropReady() {
  for (int i = 0; i < ready_count_; ++i) av_frame_free(&ready_[(ready_head_ + i) % kMaxReady]);
  ready_head_ = ready_count_ = 0;
}

void Decoder::Close() {
  DropReady();
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&ctx_);
  std::free(padded_);
  padded_ = nullptr;
  padded_size_ = 0;
  codec_ = Codec::kNone;
  size_w_ = size_h_ = 0;
  plan_ = {1, false};
  in_flight_ = 0;
  draining_ = false;
  behind_ = false;
  skip_filter_ = false;
  timed_ = 0;
  timed_ns_ = 0;
}

bool Decoder::Usable(AVFrame* f) {
  const SizeLimit limit = LargestPicture(codec_);
  const int w = f->width, h = f->height;
  const bool size_ok = w > 0 && h > 0 && w <= max_w_ && h <= max_h_ &&
                       static_cast<int64_t>(w) * h <= static_cast<int64_t>(limit.width) * limit.height;
  if (!size_ok) {
    refusal_ = std::string(CodecName(codec_)) + " pictures of " + std::to_string(w) + "x" +
               std::to_string(h) + " are not shown (at most " + std::to_string(max_w_) + "x" +
               std::to_string(std::min(max_h_, limit.height)) + ")";
    return false;
  }
  if (Is420(f->format) || f->format == AV_PIX_FMT_GRAY8) return true;
  // Cameras send JPEG pictures in 4:2:2 (and now and then 4:4:4): they are shown.
  if (codec_ == Codec::kMjpeg && Convert(f)) return true;
  refusal_ = std::string(CodecName(codec_)) + " " + Describe(f->format) + " pictures are not shown";
  return false;
}

bool Decoder::Convert(AVFrame* f) {
  const int fmt = f->format;
  if (fmt != AV_PIX_FMT_YUVJ422P && fmt != AV_PIX_FMT_YUV422P && fmt != AV_PIX_FMT_YUVJ444P &&
      fmt != AV_PIX_FMT_YUV444P && fmt != AV_PIX_FMT_YUVJ440P && fmt != AV_PIX_FMT_YUV440P)
    return false;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(fmt));
  AVFrame* o = av_frame_alloc();
  if (!o) return false;
  o->format = IsFullRangeFormat(fmt) ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  o->width = f->width;
  o->height = f->height;
  if (av_frame_get_buffer(o, 0) < 0 || av_frame_copy_props(o, f) < 0) {
    av_frame_free(&o);
    return false;
  }
  if (IsFullRangeFormat(fmt)) o->color_range = AVCOL_RANGE_JPEG;
  for (int r = 0; r < f->height; ++r)
    std::memcpy(o->data[0] + static_cast<ptrdiff_t>(r) * o->linesize[0],
                f->data[0] + static_cast<ptrdiff_t>(r) * f->linesize[0], f->width);
  const int sw = -((-f->width) >> d->log2_chroma_w), sh = -((-f->height) >> d->log2_chroma_h);
  const int dw = (f->width + 1) / 2, dh = (f->height + 1) / 2;
  for (int p = 1; p <= 2; ++p) Halve(f->data[p], f->linesize[p], sw, sh, o->data[p], o->linesize[p], dw, dh);
  av_frame_unref(f);
  av_frame_move_ref(f, o);
  av_frame_free(&o);
  return true;
}

// While recovering, whether the picture is whole: libavcodec says so (an IDR picture, the
// end of a recovery point's refresh), or it is the intra picture of the key frame the
// device sent. Every picture after it in display order is then whole as well.
bool Decoder::Whole(const AVFrame* f) {
  if (!recovering_) return true;
  const bool key_picture = key_serial_ >= 0 && f->pts == key_serial_ &&
                           f->pict_type == AV_PICTURE_TYPE_I;
  if ((f->flags & AV_FRAME_FLAG_CORRUPT) && !key_picture) return false;
  recovering_ = false;
  key_serial_ = -1;
  return true;
}

// Moves every picture libavcodec has ready into the ready ring.
void Decoder::Collect() {
  for (;;) {
    if (avcodec_receive_frame(ctx_, frame_) < 0) return;
    if (in_flight_ > 0) --in_flight_;
    if (!Whole(frame_)) {
      av_frame_unref(frame_);
      held_back_ = true;
      continue;
    }
    if (!Usable(frame_)) {
      av_frame_unref(frame_);
      refused_now_ = true;
      continue;
    }
    AVFrame* slot = av_frame_alloc();
    if (!slot) {
      av_frame_unref(frame_);
      return;
    }
    av_frame_move_ref(slot, frame_);
    if (ready_count_ == kMaxReady) {
      // The caller stopped asking: the oldest go first.
      av_frame_free(&ready_[ready_head_]);
      ready_head_ = (ready_head_ + 1) % kMaxReady;
      --ready_count_;
    }
    ready_[(ready_head_ + ready_count_) % kMaxReady] = slot;
    ++ready_count_;
  }
}

void Decoder::Emit(Picture* out) {
  AVFrame* f = ready_[ready_head_];
  ready_[ready_head_] = nullptr;
  ready_head_ = (ready_head_ + 1) % kMaxReady;
  --ready_count_;
  out->Reset();
  out->frame_ = f;
  out->width = f->width;
  out->height = f->height;
  out->plane[0] = f->data[0];
  out->stride[0] = f->linesize[0];
  if (f->format != AV_PIX_FMT_GRAY8) {
    for (int p = 1; p <= 2; ++p) out->plane[p] = f->data[p], out->stride[p] = f->linesize[p];
  }
  out->range = EnumField(f->color_range) == AVCOL_RANGE_JPEG || IsFullRangeFormat(f->format)
                   ? Range::kFull
                   : Range::kLimited;
  out->matrix = EnumField(f->colorspace) == AVCOL_SPC_BT709 ? Matrix::kBt709 : Matrix::kBt601;
  refusal_.clear();
}

int Decoder::Decode(const uint8_t* data, uint32_t length, Picture* out, bool key) {
  if (!ctx_ || !out) return kFailed;
  refused_now_ = false;
  held_back_ = false;
  if (!data && length == 0) {
    if (!draining_) {
      avcodec_send_packet(ctx_, nullptr);
      draining_ = true;
    }
    Collect();
    if (ready_count_ == 0) return kFailed;
    Emit(out);
    return kPicture;
  }
  if (!data || length == 0 || length > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return kFailed;
  if (draining_) {
    // A new stream after the end of the last one.
    avcodec_flush_buffers(ctx_);
    draining_ = false;
    in_flight_ = 0;
  }
  const size_t need = static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE;
  if (padded_size_ < need) {
    void* p = std::realloc(padded_, need);
    if (!p) return kFailed;
    padded_ = static_cast<uint8_t*>(p);
    padded_size_ = need;
  }
  std::memcpy(padded_, data, length);
  std::memset(padded_ + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet_->data = padded_;
  packet_->size = static_cast<int>(length);
  packet_->pts = ++serial_;
  if (key && recovering_ && key_serial_ < 0) key_serial_ = serial_;
  // Read by libavcodec per picture (and handed to its frame threads with each frame).
  const int pw = ctx_->width > 0 ? ctx_->width : size_w_, ph = ctx_->height > 0 ? ctx_->height : size_h_;
  skip_filter_ = LightDecoding(pw, ph, shown_w_, shown_h_);
  ctx_->skip_loop_filter = skip_filter_ ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
  const int64_t started = Now();
  int sent = avcodec_send_packet(ctx_, packet_);
  if (sent == AVERROR(EAGAIN)) {
    Collect();
    sent = avcodec_send_packet(ctx_, packet_);
  }
  if (sent >= 0) ++in_flight_;
  Collect();
  Time(Now() - started);
  if (ready_count_ > 0) {
    Emit(out);
    return kPicture;
  }
  if (sent < 0 || refused_now_) return kFailed;
  // Taken, but not whole yet: the frames that make it whole are still to come. (Other
  // codecs start over at key frames only, where a picture that does not come is damage.)
  if (codec_ == Codec::kH264 && (recovering_ || held_back_)) return kNoPicture;
  // Frame threads hold up to one picture per thread beyond the first.
  if (plan_.frame_threads && in_flight_ < plan_.count) return kNoPicture;
  // Only a stream that declares reordering holds pictures back; anything else that gave
  // none was not decodable.
  if (ctx_->has_b_frames > 0 && HasPicture(codec_, data, length)) return kNoPicture;
  return kFailed;
}

int64_t Decoder::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Large pictures on slice threads: when a picture takes longer, on average, than a 30 fps
// stream allows, the stream gets frame threads at its next key frame.
void Decoder::Time(int64_t took_ns) {
  // Frame threads too: a call waits while every thread is busy, so the average call is
  // the average picture's decoding over the threads.
  if (!CanStepUp() || static_cast<int64_t>(size_w_) * size_h_ <= 1920 * 1088) return;
  timed_ns_ += took_ns;
  if (++timed_ < kTimedFrames) return;
  if (timed_ns_ / timed_ > kBudgetNs) behind_ = true;
  timed_ = 0;
  timed_ns_ = 0;
}

void Decoder::SetShownSize(int width, int height) {
  shown_w_ = width;
  shown_h_ = height;
}

void Decoder::Flush() {
  if (ctx_) avcodec_flush_buffers(ctx_);
  draining_ = false;
  in_flight_ = 0;
  DropReady();
  recovering_ = true;
  key_serial_ = -1;
}

void Decoder::Resync() {
  if (!ctx_) return;
  if (!draining_) avcodec_send_packet(ctx_, nullptr);
  Collect();
  avcodec_flush_buffers(ctx_);
  draining_ = false;
  in_flight_ = 0;
  recovering_ = true;
  key_serial_ = -1;
}

}  // namespace vdec
