/*
 * Makes small encoded clips in memory and reads media files back to report what decodes.
 * EncodeVideo sends drawn frames through one encoder and collects its packets. Probe opens a file,
 * gives each stream a decoder where one can be opened, then runs the packets through while filling
 * a MediaReport. Both use libavcodec's cycle of send, receive until empty, and a final null send
 * that releases what is still held back. The error counter is shared by the whole process, so
 * Probe reports its change between start and end.
 */
#include "tests/support/MediaTools.h"

#include "tools/devsim/Video.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace mediatest {

namespace {

std::atomic<int> g_log_errors{0};

// Libav's levels fall as messages get worse, so the test takes errors, fatal errors and panics.
// Once installed, this replaces the default printing for the whole process, and Probe leaves it in
// place.
void CountingLog(void*, int level, const char*, va_list) {
  if (level <= AV_LOG_ERROR) g_log_errors.fetch_add(1);
}

// The simulator's own test picture: moving bands and a bouncing block, white all over at
// the marks.
void Draw(AVFrame* f, int i, int mark_every) {
  devsim::DrawPattern(f->data[0], f->linesize[0], f->data[1], f->data[2], f->linesize[1], f->width,
                      f->height, i, 0, mark_every);
}

}  // namespace

std::vector<Encoded> EncodeVideo(const std::string& encoder, int width, int height, int frames,
                                 int gop, int fps, int mark_every) {
  std::vector<Encoded> out;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->time_base = AVRational{1, fps};
  ctx->framerate = AVRational{fps, 1};
  ctx->pix_fmt = encoder == "mjpeg" ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  ctx->gop_size = gop;
  ctx->max_b_frames = 0;
  ctx->bit_rate = 300000;
  ctx->thread_count = 1;
  // Scene-cut detection is turned off for each of these encoders: the jump to a white picture
  // could otherwise add key frames between those the loop forces. For libx265, repeat-headers puts
  // the parameter sets in front of each key frame, so decoding can begin there.
  if (encoder == "libx264") {
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:log=-1", 0);
  } else if (encoder == "libx265") {
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "x265-params", "log-level=none:scenecut=0:bframes=0:repeat-headers=1", 0);
  } else if (encoder == "mpeg4") {
    av_opt_set_int(ctx, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, pkt) >= 0) {
      Encoded e;
      e.data.assign(pkt->data, pkt->data + pkt->size);
      e.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      out.push_back(std::move(e));
      av_packet_unref(pkt);
    }
  };
  if (avcodec_open2(ctx, codec, nullptr) >= 0) {
    frame->format = ctx->pix_fmt;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    for (int i = 0; i < frames; ++i) {
      // The encoder may still hold a reference to the last picture's buffer; this gives the frame
      // a buffer of its own before Draw overwrites it.
      av_frame_make_writable(frame);
      Draw(frame, i, mark_every);
      frame->pts = i;
      // With gop 10, pictures 0, 10 and 20 are forced to be key frames and the encoder chooses the
      // type of the rest. gop must not be 0, since it divides here.
      frame->pict_type = i % gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      if (avcodec_send_frame(ctx, frame) < 0) break;
      drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

// Gives the first stream of that type, or null. The pointer goes into streams, so it is valid only
// while the report lives and the vector is unchanged.
const StreamReport* MediaReport::Find(const std::string& type) const {
  for (const auto& s : streams)
    if (s.type == type) return &s;
  return nullptr;
}

MediaReport Probe(const std::string& path, bool marks) {
  MediaReport report;
  av_log_set_callback(&CountingLog);
  const int errors_before = g_log_errors.load();
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) {
    report.error = "cannot open " + path;
    return report;
  }
  if (avformat_find_stream_info(in, nullptr) < 0) {
    report.error = "no stream information";
    avformat_close_input(&in);
    return report;
  }
  report.opened = true;
  report.format = in->iformat->name;
  report.duration = in->duration == AV_NOPTS_VALUE ? -1 : double(in->duration) / AV_TIME_BASE;
  std::vector<AVCodecContext*> decoders(in->nb_streams, nullptr);
  std::vector<bool> in_beep(in->nb_streams, false);
  std::vector<int> quiet(in->nb_streams, 1000);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    StreamReport s;
    s.type = par->codec_type == AVMEDIA_TYPE_VIDEO ? "video"
             : par->codec_type == AVMEDIA_TYPE_AUDIO ? "audio" : "other";
    s.codec = avcodec_get_name(par->codec_id);
    s.width = par->width;
    s.height = par->height;
    s.sample_rate = par->sample_rate;
    report.streams.push_back(s);
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) continue;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, par);
    c->thread_count = 1;
    if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
    decoders[i] = c;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&](unsigned i) {
    StreamReport& s = report.streams[i];
    const AVRational tb = in->streams[i]->time_base;
    while (avcodec_receive_frame(decoders[i], frame) >= 0) {
      ++s.decoded;
      if (marks && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        const double t = double(frame->best_effort_timestamp) * av_q2d(tb);
        if (s.type == "video") {
          long sum = 0;
          for (int r = 0; r < frame->height; r += 4)
            for (int c = 0; c < frame->width; c += 4) sum += frame->data[0][r * frame->linesize[0] + c];
          const long n = long((frame->height + 3) / 4) * ((frame->width + 3) / 4);
          if (n > 0 && sum / n > 200) s.marks.push_back(t);
        } else if (frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P ||
                   frame->format == AV_SAMPLE_FMT_U8 || frame->format == AV_SAMPLE_FMT_U8P) {
          const bool u8 = frame->format == AV_SAMPLE_FMT_U8 || frame->format == AV_SAMPLE_FMT_U8P;
          const auto* p = reinterpret_cast<const int16_t*>(frame->data[0]);
          for (int k = 0; k < frame->nb_samples; ++k) {
            // 8-bit samples are centred on 128 and scaled to the 16-bit range, so one limit serves
            // both: 144 becomes 4096 and is loud, 143 becomes 3840 and is not.
            const int value = u8 ? (int(frame->data[0][k]) - 128) * 256 : int(p[k]);
            const bool loud = std::abs(value) > 4000;
            // A tone passes through zero many times, so a beep ends only after 801 quiet samples
            // in a row, about 100 ms at 8000 Hz. The state is kept per stream and carries over
            // from frame to frame.
            if (loud && !in_beep[i] && quiet[i] > 800) s.marks.push_back(t + double(k) / frame->sample_rate);
            if (loud) {
              in_beep[i] = true;
              quiet[i] = 0;
            } else if (++quiet[i] > 800) {
              in_beep[i] = false;
            }
          }
        }
      }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(in, pkt) >= 0) {
    const unsigned i = unsigned(pkt->stream_index);
    if (i < report.streams.size()) {
      StreamReport& s = report.streams[i];
      const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (ts != AV_NOPTS_VALUE) {
        const double t = double(ts) * av_q2d(in->streams[i]->time_base);
        if (s.packets == 0) {
          s.first = t;
          s.first_key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        }
        if (t > s.last) s.last = t;
      }
      ++s.packets;
      if (decoders[i]) {
        if (avcodec_send_packet(decoders[i], pkt) < 0) ++s.errors;
        // Emptying the decoder after each packet keeps its queue from filling up, which would make
        // a later send fail and count as an error.
        receive(i);
      }
    }
    av_packet_unref(pkt);
  }
  for (unsigned i = 0; i < decoders.size(); ++i) {
    if (!decoders[i]) continue;
    avcodec_send_packet(decoders[i], nullptr);
    receive(i);
    avcodec_free_context(&decoders[i]);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avformat_close_input(&in);
  // Taken after the decoders and the file are closed, so errors logged on the way out count too.
  report.log_errors = g_log_errors.load() - errors_before;
  return report;
}

}  // namespace mediatest
