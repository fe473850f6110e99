/*
 * Opens a container through libavformat and hands out the packets of one chosen video stream as
 * RecordFrames, still encoded. Open has to succeed before Next yields anything, since it picks the
 * stream; the demuxer, the stream's index and one reused packet live in Impl. The frames point
 * into that packet and the stream's parameters and own nothing.
 */
#include "session/MediaFile.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace session {

namespace {

// The containers played through the frame input; raw elementary streams and the device's
// own formats go to the stream parser instead.
bool Known(const char* name) {
  // A demuxer's name can be a comma-separated list, such as "matroska,webm" or
  // "mov,mp4,m4a,3gp,3g2,mj2", so a part of the name has to match, not the whole.
  static const char* const kNames[] = {"matroska", "mov", "mpegts", "avi", "flv"};
  for (const char* n : kNames)
    if (std::strstr(name, n)) return true;
  return false;
}

// kNone means the codec is not supported; Open refuses such a stream, so Next can convert the id
// without checking again.
MediaCodec Codec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264: return MediaCodec::kH264;
    case AV_CODEC_ID_HEVC: return MediaCodec::kH265;
    case AV_CODEC_ID_MPEG4: return MediaCodec::kMpeg4;
    case AV_CODEC_ID_MJPEG: return MediaCodec::kMjpeg;
    default: return MediaCodec::kNone;
  }
}

}  // namespace

struct MediaFile::Impl {
  AVFormatContext* in = nullptr;
  AVPacket* pkt = av_packet_alloc();
  int video = -1;
  ~Impl() {
    av_packet_free(&pkt);
    if (in) avformat_close_input(&in);
  }
};

MediaFile::MediaFile() : impl_(std::make_unique<Impl>()) {}
MediaFile::~MediaFile() = default;

bool MediaFile::IsContainer(const std::string& path) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return false;
  const bool known = in->iformat && Known(in->iformat->name);
  avformat_close_input(&in);
  return known;
}

bool MediaFile::Open(const std::string& path, std::string* error) {
  // A fresh Impl closes what an earlier Open left and sets video back to -1, so after a failed
  // Open Next returns false even if the demuxer was opened.
  impl_ = std::make_unique<Impl>();
  Impl& s = *impl_;
  if (!s.pkt || avformat_open_input(&s.in, path.c_str(), nullptr, nullptr) < 0) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  if (!Known(s.in->iformat->name) || avformat_find_stream_info(s.in, nullptr) < 0) {
    if (error) *error = path + " is no container Tarvo plays";
    return false;
  }
  const int best = av_find_best_stream(s.in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (best < 0 || Codec(s.in->streams[best]->codecpar->codec_id) == MediaCodec::kNone) {
    if (error) *error = path + " has no H.264, H.265, MPEG-4 or MJPEG pictures";
    return false;
  }
  s.video = best;
  // Other streams need not be delivered; Next still compares the stream index.
  for (unsigned i = 0; i < s.in->nb_streams; ++i)
    if (int(i) != best) s.in->streams[i]->discard = AVDISCARD_ALL;
  return true;
}

bool MediaFile::Next(RecordFrame* frame) {
  Impl& s = *impl_;
  if (!s.in || s.video < 0) return false;
  av_packet_unref(s.pkt);
  while (av_read_frame(s.in, s.pkt) >= 0) {
    if (s.pkt->stream_index != s.video || s.pkt->size <= 0) {
      av_packet_unref(s.pkt);
      continue;
    }
    const AVStream* st = s.in->streams[s.video];
    const AVCodecParameters* par = st->codecpar;
    *frame = RecordFrame{};
    frame->video = true;
    frame->codec = Codec(par->codec_id);
    frame->data = s.pkt->data;
    frame->size = uint32_t(s.pkt->size);
    // Each MJPEG picture decodes by itself, so it counts as a key frame even when the packet is
    // not flagged.
    frame->key = (s.pkt->flags & AV_PKT_FLAG_KEY) != 0 || frame->codec == MediaCodec::kMjpeg;
    const int64_t ts = s.pkt->pts != AV_NOPTS_VALUE ? s.pkt->pts : s.pkt->dts;
    // With a time base of 1/90000, a ts of 180000 becomes 2000000. INT64_MIN marks a packet with
    // neither pts nor dts.
    frame->pts_us = ts == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(ts, st->time_base, AVRational{1, 1000000});
    frame->extradata = par->extradata;
    frame->extradata_size = uint32_t(par->extradata_size > 0 ? par->extradata_size : 0);
    frame->width = uint32_t(par->width);
    frame->height = uint32_t(par->height);
    return true;
  }
  return false;
}

}  // namespace session
