#include "session/MatroskaWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include "voxdec/Voxdec.h"

namespace session {

namespace {

constexpr AVRational kMicroseconds{1, 1000000};
// A cluster is closed, and so reaches the file, once it spans this much.
constexpr const char* kClusterMilliseconds = "1000";
constexpr std::chrono::seconds kSyncEvery{1};
constexpr int kIoBufferBytes = 64 * 1024;

AVCodecID CodecId(MediaCodec c) {
  switch (c) {
    case MediaCodec::kH264: return AV_CODEC_ID_H264;
    case MediaCodec::kH265: return AV_CODEC_ID_HEVC;
    case MediaCodec::kMpeg4: return AV_CODEC_ID_MPEG4;
    case MediaCodec::kMjpeg: return AV_CODEC_ID_MJPEG;
    case MediaCodec::kAlaw: return AV_CODEC_ID_PCM_ALAW;
    case MediaCodec::kUlaw: return AV_CODEC_ID_PCM_MULAW;
    case MediaCodec::kAac: return AV_CODEC_ID_AAC;
    case MediaCodec::kOpus: return AV_CODEC_ID_OPUS;
    case MediaCodec::kPcmU8: return AV_CODEC_ID_PCM_U8;
    case MediaCodec::kPcmS16:
    case MediaCodec::kImaAdpcm:
    case MediaCodec::kSmAdpcm: return AV_CODEC_ID_PCM_S16LE;
    case MediaCodec::kNone: break;
  }
  return AV_CODEC_ID_NONE;
}

// Bytes of one sample of one channel for the codecs whose packets' length gives their
// duration; 0 for the others.
int SampleBytes(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_U8: return 1;
    case AV_CODEC_ID_PCM_S16LE: return 2;
    default: return 0;
  }
}

// The codec configuration a key frame carries in band (SPS/PPS, VPS, the MPEG-4 headers
// before the first picture), found by libavcodec's extract_extradata filter.
std::vector<uint8_t> ExtractExtradata(AVCodecID id, const uint8_t* data, uint32_t size) {
  std::vector<uint8_t> out;
  const AVBitStreamFilter* filter = av_bsf_get_by_name("extract_extradata");
  AVBSFContext* bsf = nullptr;
  if (!filter || av_bsf_alloc(filter, &bsf) < 0) return out;
  bsf->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
  bsf->par_in->codec_id = id;
  AVPacket* pkt = av_packet_alloc();
  if (pkt && av_bsf_init(bsf) >= 0 && av_new_packet(pkt, int(size)) >= 0) {
    std::memcpy(pkt->data, data, size);
    pkt->flags |= AV_PKT_FLAG_KEY;
    if (av_bsf_send_packet(bsf, pkt) >= 0 && av_bsf_receive_packet(bsf, pkt) >= 0) {
      size_t n = 0;
      const uint8_t* side = av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &n);
      if (side && n > 0) out.assign(side, side + n);
    }
  }
  av_packet_free(&pkt);
  av_bsf_free(&bsf);
  return out;
}

// The picture size of a key frame, for a source that does not say it (a camera by URL
// before its first picture): decoded once with libavcodec. Matroska needs it in the header.
bool PictureSize(AVCodecID id, const std::vector<uint8_t>& config, const uint8_t* data, uint32_t size,
                 int* width, int* height) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool found = false;
  if (ctx && pkt && frame) {
    ctx->thread_count = 1;
    if (!config.empty()) {
      ctx->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (ctx->extradata) {
        std::memcpy(ctx->extradata, config.data(), config.size());
        ctx->extradata_size = int(config.size());
      }
    }
    if (avcodec_open2(ctx, codec, nullptr) >= 0 && av_new_packet(pkt, int(size)) >= 0) {
      std::memcpy(pkt->data, data, size);
      pkt->flags |= AV_PKT_FLAG_KEY;
      if (avcodec_send_packet(ctx, pkt) >= 0) avcodec_send_packet(ctx, nullptr);
      if (avcodec_receive_frame(ctx, frame) >= 0 && frame->width > 0 && frame->height > 0) {
        *width = frame->width;
        *height = frame->height;
        found = true;
      } else if (ctx->width > 0 && ctx->height > 0) {
        *width = ctx->width;
        *height = ctx->height;
        found = true;
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return found;
}

bool SetExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return true;
  par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return false;
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = int(bytes.size());
  return true;
}

}  // namespace

bool IsVideoCodec(MediaCodec c) {
  return c == MediaCodec::kH264 || c == MediaCodec::kH265 || c == MediaCodec::kMpeg4 ||
         c == MediaCodec::kMjpeg;
}

const char* MediaCodecName(MediaCodec c) {
  switch (c) {
    case MediaCodec::kH264: return "H.264";
    case MediaCodec::kH265: return "H.265";
    case MediaCodec::kMpeg4: return "MPEG-4";
    case MediaCodec::kMjpeg: return "MJPEG";
    case MediaCodec::kAlaw: return "A-law";
    case MediaCodec::kUlaw: return "u-law";
    case MediaCodec::kAac: return "AAC";
    case MediaCodec::kOpus: return "Opus";
    case MediaCodec::kPcmU8: return "PCM 8-bit";
    case MediaCodec::kPcmS16: return "PCM 16-bit";
    case MediaCodec::kImaAdpcm: return "IMA ADPCM";
    case MediaCodec::kSmAdpcm: return "ADPCM";
    case MediaCodec::kNone: break;
  }
  return "none";
}

struct MatroskaWriter::Impl {
  int fd = -1;
  TrackFormat video, audio;
  AVFormatContext* oc = nullptr;
  AVIOContext* pb = nullptr;
  AVPacket* pkt = nullptr;
  ADEC_HANDLE adpcm = nullptr;
  int video_index = -1, audio_index = -1;

  bool started = false;
  int64_t first_us = 0;
  int64_t last_video = INT64_MIN, last_audio = INT64_MIN;  // in the streams' time bases
  int64_t video_step = 0;                                   // last picture's duration
  int64_t last_video_us = INT64_MIN;
  int64_t end_us = 0;                                       // latest end written
  uint64_t video_frames = 0, audio_frames = 0;

  uint64_t position = 0, size = 0;
  bool unsynced = false;
  std::chrono::steady_clock::time_point synced_at = std::chrono::steady_clock::now();
  int io_errno = 0;  // the first write error: it sticks
  Result failed = Result::kOk;
  std::string error;

  static int WritePacket(void* opaque, uint8_t* buf, int count) {
    auto* s = static_cast<Impl*>(opaque);
    if (s->io_errno) return AVERROR(s->io_errno);
    int done = 0;
    while (done < count) {
      const ssize_t n = ::write(s->fd, buf + done, size_t(count - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        s->io_errno = errno;
        return AVERROR(errno);
      }
      done += int(n);
    }
    s->position += uint64_t(count);
    if (s->position > s->size) s->size = s->position;
    s->unsynced = true;
    return count;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<Impl*>(opaque);
    if (whence == AVSEEK_SIZE) return int64_t(s->size);
    const off_t r = ::lseek(s->fd, offset, whence & ~AVSEEK_FORCE);
    if (r < 0) return AVERROR(errno);
    s->position = uint64_t(r);
    return r;
  }

  Result Fail(Result r, std::string why) {
    if (failed == Result::kOk) {
      failed = r;
      error = std::move(why);
    }
    return failed;
  }

  // After a failed libavformat call: a full disk, or another fault.
  Result FromAv(int err, const char* what) {
    const int e = io_errno ? io_errno : (err < 0 ? AVUNERROR(err) : 0);
    if (e == ENOSPC || e == EDQUOT) return Fail(Result::kDiskFull, "the disk is full");
    if (io_errno) return Fail(Result::kFailed, std::string("cannot write: ") + std::strerror(io_errno));
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(err, text, sizeof text);
    return Fail(Result::kFailed, std::string(what) + ": " + text);
  }

  void MaybeSync(bool now) {
    if (!unsynced || fd < 0) return;
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - synced_at < kSyncEvery) return;
    ::fdatasync(fd);
    synced_at = t;
    unsynced = false;
  }

  Result Start(const uint8_t* key, uint32_t size);
  Result Put(int index, const uint8_t* data, uint32_t size, bool key, int64_t pts_us,
             int64_t duration_us);

  void Free() {
    if (oc) {
      oc->pb = nullptr;
      avformat_free_context(oc);
      oc = nullptr;
    }
    if (pb) {
      av_freep(&pb->buffer);
      avio_context_free(&pb);
    }
    av_packet_free(&pkt);
    if (adpcm) ADEC_Close(adpcm);
    adpcm = nullptr;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

MatroskaWriter::Result MatroskaWriter::Impl::Start(const uint8_t* key, uint32_t key_size) {
  const AVOutputFormat* format = av_guess_format("matroska", nullptr, nullptr);
  if (!format || avformat_alloc_output_context2(&oc, format, nullptr, nullptr) < 0 || !oc)
    return Fail(Result::kFailed, "libavformat has no Matroska muxer");
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return Fail(Result::kFailed, "out of memory");
  pb = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &WritePacket, &Seek);
  if (!pb) {
    av_free(buffer);
    return Fail(Result::kFailed, "out of memory");
  }
  oc->pb = pb;

  AVStream* vs = avformat_new_stream(oc, nullptr);
  if (!vs) return Fail(Result::kFailed, "out of memory");
  video_index = vs->index;
  vs->time_base = AVRational{1, 1000};
  AVCodecParameters* vp = vs->codecpar;
  vp->codec_type = AVMEDIA_TYPE_VIDEO;
  vp->codec_id = CodecId(video.codec);
  vp->width = int(video.width);
  vp->height = int(video.height);
  std::vector<uint8_t> config = video.extradata;
  if (config.empty() && video.codec != MediaCodec::kMjpeg)
    config = ExtractExtradata(vp->codec_id, key, key_size);
  if (!SetExtradata(vp, config)) return Fail(Result::kFailed, "out of memory");
  if (vp->width <= 0 || vp->height <= 0) {
    int w = 0, h = 0;
    if (!PictureSize(vp->codec_id, config, key, key_size, &w, &h))
      return Fail(Result::kFailed, "the first key frame does not decode");
    vp->width = w;
    vp->height = h;
  }

  if (audio.codec != MediaCodec::kNone) {
    AVStream* as = avformat_new_stream(oc, nullptr);
    if (!as) return Fail(Result::kFailed, "out of memory");
    audio_index = as->index;
    AVCodecParameters* ap = as->codecpar;
    ap->codec_type = AVMEDIA_TYPE_AUDIO;
    ap->codec_id = CodecId(audio.codec);
    ap->sample_rate = int(audio.sample_rate ? audio.sample_rate : 8000);
    as->time_base = AVRational{1, ap->sample_rate};
    av_channel_layout_default(&ap->ch_layout, int(audio.channels ? audio.channels : 1));
    if (const int bytes = SampleBytes(ap->codec_id)) {
      ap->bits_per_coded_sample = bytes * 8;
      ap->block_align = bytes * ap->ch_layout.nb_channels;
    }
    if (!SetExtradata(ap, audio.extradata)) return Fail(Result::kFailed, "out of memory");
  }

  AVDictionary* options = nullptr;
  av_dict_set(&options, "cluster_time_limit", kClusterMilliseconds, 0);
  const int r = avformat_write_header(oc, &options);
  av_dict_free(&options);
  if (r < 0) return FromAv(r, "the Matroska header was refused");
  avio_flush(pb);
  MaybeSync(true);
  started = true;
  return Result::kOk;
}

MatroskaWriter::Result MatroskaWriter::Impl::Put(int index, const uint8_t* data, uint32_t bytes,
                                                  bool key, int64_t pts_us, int64_t duration_us) {
  AVStream* st = oc->streams[index];
  int64_t pts = av_rescale_q(pts_us - first_us, kMicroseconds, st->time_base);
  int64_t& last = index == video_index ? last_video : last_audio;
  if (last != INT64_MIN && pts <= last) pts = last + 1;
  av_packet_unref(pkt);
  pkt->data = const_cast<uint8_t*>(data);
  pkt->size = int(bytes);
  pkt->stream_index = index;
  pkt->pts = pkt->dts = pts;
  pkt->duration = duration_us > 0 ? av_rescale_q(duration_us, kMicroseconds, st->time_base) : 0;
  pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
  const int r = av_write_frame(oc, pkt);
  pkt->data = nullptr;
  pkt->size = 0;
  if (r < 0) return FromAv(r, "libavformat refused a frame");
  last = pts;
  const int64_t end = av_rescale_q(pts + (pkt->duration > 0 ? pkt->duration : 0), st->time_base,
                                   kMicroseconds);
  if (end > end_us) end_us = end;
  MaybeSync(false);
  return Result::kOk;
}

MatroskaWriter::MatroskaWriter() : impl_(std::make_unique<Impl>()) {}

MatroskaWriter::~MatroskaWriter() { Close(); }

bool MatroskaWriter::Open(int fd, const TrackFormat& video, const TrackFormat& audio) {
  Close();
  impl_ = std::make_unique<Impl>();
  Impl& s = *impl_;
  s.fd = fd;
  if (fd < 0) {
    s.Fail(Result::kFailed, "no file");
    return false;
  }
  if (!IsVideoCodec(video.codec) || (audio.codec != MediaCodec::kNone && IsVideoCodec(audio.codec))) {
    s.Fail(Result::kFailed, "no such track format");
    s.Free();
    return false;
  }
  s.video = video;
  s.audio = audio;
  if (audio.codec == MediaCodec::kImaAdpcm || audio.codec == MediaCodec::kSmAdpcm) {
    ADEC_FRAME open{};
    open.sampleRate = audio.sample_rate;
    open.bitsPerSample = 16;
    open.codecType = ADEC_TYPE_PCM;
    open.codecVariant =
        audio.codec == MediaCodec::kImaAdpcm ? ADEC_VARIANT_IMA_ADPCM : ADEC_VARIANT_SM_ADPCM;
    s.adpcm = ADEC_Open(&open);
    if (!s.adpcm) {
      s.Fail(Result::kFailed, "the sound decoder cannot be opened");
      s.Free();
      return false;
    }
  }
  s.pkt = av_packet_alloc();
  if (!s.pkt) {
    s.Fail(Result::kFailed, "out of memory");
    s.Free();
    return false;
  }
  return true;
}

bool MatroskaWriter::IsOpen() const { return impl_->fd >= 0; }

MatroskaWriter::Result MatroskaWriter::WriteVideo(const uint8_t* data, uint32_t size, bool key,
                                                  int64_t pts_us) {
  Impl& s = *impl_;
  if (s.failed != Result::kOk) return s.failed;
  if (s.fd < 0) return s.Fail(Result::kFailed, "not open");
  if (!data || size == 0) return Result::kOk;
  if (!s.started) {
    if (!key) return Result::kOk;
    s.first_us = pts_us;
    if (const Result r = s.Start(data, size); r != Result::kOk) return r;
  }
  if (pts_us < s.first_us) return Result::kOk;
  // A picture lasts as long as the step before it: the last one's gives the file's end.
  // A step across a gap is no picture's length.
  if (s.last_video_us != INT64_MIN && pts_us > s.last_video_us) {
    const int64_t step = pts_us - s.last_video_us;
    if (s.video_step == 0 || step <= 4 * s.video_step) s.video_step = step;
  }
  const Result r = s.Put(s.video_index, data, size, key, pts_us, s.video_step);
  if (r == Result::kOk) {
    ++s.video_frames;
    s.last_video_us = pts_us;
  }
  return r;
}

MatroskaWriter::Result MatroskaWriter::WriteAudio(const uint8_t* data, uint32_t size,
                                                  int64_t pts_us) {
  Impl& s = *impl_;
  if (s.failed != Result::kOk) return s.failed;
  if (s.fd < 0) return s.Fail(Result::kFailed, "not open");
  if (!data || size == 0 || s.audio_index < 0 || !s.started || pts_us < s.first_us)
    return Result::kOk;
  if (s.adpcm) {
    ADEC_FRAME in{};
    in.sampleRate = s.audio.sample_rate;
    in.bitsPerSample = 16;
    in.codecType = ADEC_TYPE_PCM;
    in.codecVariant =
        s.audio.codec == MediaCodec::kImaAdpcm ? ADEC_VARIANT_IMA_ADPCM : ADEC_VARIANT_SM_ADPCM;
    in.data = data;
    in.length = size;
    ADEC_OUTPUT out{};
    if (ADEC_Decode(s.adpcm, &in, &out) != 0 || !out.data || out.length <= 0)
      return Result::kOk;  // a chunk the decoder refuses is dropped, as the player drops it
    data = out.data;
    size = uint32_t(out.length);
  }
  const AVCodecParameters* ap = s.oc->streams[s.audio_index]->codecpar;
  int64_t duration_us = 0;
  if (const int bytes = SampleBytes(ap->codec_id))
    duration_us = int64_t(size) / (bytes * ap->ch_layout.nb_channels) * 1000000 / ap->sample_rate;
  const Result r = s.Put(s.audio_index, data, size, true, pts_us, duration_us);
  if (r == Result::kOk) ++s.audio_frames;
  return r;
}

MatroskaWriter::Result MatroskaWriter::Close() {
  if (!impl_) return Result::kOk;
  Impl& s = *impl_;
  if (s.fd < 0) return s.failed;
  if (s.started && s.failed == Result::kOk) {
    const int r = av_write_trailer(s.oc);
    if (r < 0) s.FromAv(r, "the index could not be written");
    else avio_flush(s.pb);
  }
  if (s.failed == Result::kOk) s.MaybeSync(true);
  s.Free();
  return s.failed;
}

bool MatroskaWriter::Started() const { return impl_->started; }
uint64_t MatroskaWriter::Bytes() const { return impl_->size; }
int64_t MatroskaWriter::DurationUs() const { return impl_->started ? impl_->end_us : 0; }
uint64_t MatroskaWriter::VideoFrames() const { return impl_->video_frames; }
uint64_t MatroskaWriter::AudioFrames() const { return impl_->audio_frames; }
const std::string& MatroskaWriter::Error() const { return impl_->error; }

}  // namespace session
