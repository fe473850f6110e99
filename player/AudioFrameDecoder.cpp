/*
 * Turns AAC or Opus packets into mono 16-bit samples through libavcodec. Prepare opens a decoder
 * or keeps the one already open; Decode then feeds it one packet, drains the frames that are ready
 * and has MixDownToS16 append each to the output. The context, packet and frame are reused between
 * calls until Close frees them, which Prepare also runs before a change and after a failed setup.
 */
#include "player/AudioFrameDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "player/Player.h"

namespace player {

namespace {
// Scaling by 32767 keeps both ends in range: 1.0 gives 32767 and -1.0 gives -32767. NaN is caught
// first because clamp would let it through to the integer conversion.
int16_t FromFloat(float v) {
  if (!(v == v)) return 0;  // NaN
  const float s = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::lrintf(s));
}

// Averages the channels, so full-scale input cannot overflow: 0.5 and -0.25 give 0.125, written as
// 4096. Planar data has one plane per channel; packed data interleaves them in plane 0, so channel
// 1 of stereo sample 3 is element 7. memcpy avoids any alignment demand on the input.
template <typename T, typename Convert>
void Mix(const uint8_t* const* planes, bool planar, int channels, int samples, int16_t* out,
         Convert convert) {
  for (int i = 0; i < samples; ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) {
      T v;
      if (planar) std::memcpy(&v, planes[c] + sizeof(T) * i, sizeof v);
      else std::memcpy(&v, planes[0] + sizeof(T) * (static_cast<size_t>(i) * channels + c), sizeof v);
      sum += convert(v);
    }
    out[i] = FromFloat(sum / static_cast<float>(channels));
  }
}
}  // namespace

bool MixDownToS16(int format, const uint8_t* const* planes, int channels, int samples,
                  std::vector<uint8_t>* out) {
  if (channels < 1 || samples < 0 || !planes) return false;
  const auto f = static_cast<AVSampleFormat>(format);
  const bool planar = av_sample_fmt_is_planar(f);
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(samples) * 2);
  auto* o = reinterpret_cast<int16_t*>(out->data() + at);
  switch (av_get_packed_sample_fmt(f)) {
    case AV_SAMPLE_FMT_FLT:
      Mix<float>(planes, planar, channels, samples, o, [](float v) { return v; });
      return true;
    case AV_SAMPLE_FMT_DBL:
      Mix<double>(planes, planar, channels, samples, o, [](double v) { return static_cast<float>(v); });
      return true;
    case AV_SAMPLE_FMT_S16:
      Mix<int16_t>(planes, planar, channels, samples, o, [](int16_t v) { return v / 32768.0f; });
      return true;
    case AV_SAMPLE_FMT_S32:
      Mix<int32_t>(planes, planar, channels, samples, o,
                   [](int32_t v) { return static_cast<float>(v / 2147483648.0); });
      return true;
    default:
      // Takes back the growth made above, so samples appended by earlier calls stay as they were.
      out->resize(at);
      return false;
  }
}

bool AudioFrameDecoder::Prepare(uint32_t codec, const uint8_t* extradata, uint32_t extradata_length,
                                uint32_t sample_rate, uint32_t channels) {
  const bool same_extra = extradata_.size() == extradata_length &&
                          (extradata_length == 0 || std::memcmp(extradata_.data(), extradata, extradata_length) == 0);
  // Reopening would lose the state a decoder carries from frame to frame, so an unchanged request
  // keeps it.
  if (ctx_ && codec == codec_ && same_extra && sample_rate == in_rate_ && channels == in_channels_)
    return true;
  Close();
  AVCodecID id;
  if (codec == PLAYER_CODEC_AAC) id = AV_CODEC_ID_AAC;
  else if (codec == PLAYER_CODEC_OPUS) id = AV_CODEC_ID_OPUS;
  else return false;
  const AVCodec* c = avcodec_find_decoder(id);
  if (!c) return false;
  ctx_ = avcodec_alloc_context3(c);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!ctx_ || !packet_ || !frame_) {
    Close();
    return false;
  }
  if (extradata_length > 0 && extradata) {
    // The context frees its extradata itself, so this must come from FFmpeg's allocator. The
    // zeroed padding is there because bitstream readers may read past the end.
    ctx_->extradata = static_cast<uint8_t*>(av_mallocz(extradata_length + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx_->extradata) {
      Close();
      return false;
    }
    std::memcpy(ctx_->extradata, extradata, extradata_length);
    ctx_->extradata_size = static_cast<int>(extradata_length);
  }
  // Cameras send 8 to 48 kHz; anything outside is not a sample rate.
  if (sample_rate >= 1000 && sample_rate <= 192000) ctx_->sample_rate = static_cast<int>(sample_rate);
  if (channels >= 1 && channels <= 8) av_channel_layout_default(&ctx_->ch_layout, static_cast<int>(channels));
  ctx_->thread_count = 1;
  if (avcodec_open2(ctx_, c, nullptr) < 0) {
    Close();
    return false;
  }
  codec_ = codec;
  extradata_.assign(extradata, extradata + (extradata ? extradata_length : 0));
  // Kept as requested, not as the decoder reports it, so the next Prepare compares like with like.
  in_rate_ = sample_rate;
  in_channels_ = channels;
  return true;
}

bool AudioFrameDecoder::Decode(const uint8_t* data, uint32_t length, std::vector<uint8_t>* out) {
  out->clear();
  if (!ctx_ || !data || length == 0) return false;
  // The packet gets its own padded buffer, so the caller's data needs no padding.
  if (av_new_packet(packet_, static_cast<int>(length)) < 0) return false;
  std::memcpy(packet_->data, data, length);
  const int sent = avcodec_send_packet(ctx_, packet_);
  av_packet_unref(packet_);
  if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
  bool ok = true;
  uint32_t rate = 0;
  while (avcodec_receive_frame(ctx_, frame_) == 0) {
    const int ch = frame_->ch_layout.nb_channels;
    // Frames of one call share a rate: the sound path plays them as one piece.
    const auto r = static_cast<uint32_t>(std::max(frame_->sample_rate, 0));
    // A frame that cannot be used makes the result false, but the loop goes on, so the decoder is
    // drained. Samples already converted stay in the output.
    if (r == 0 || (rate && r != rate) ||
        !MixDownToS16(frame_->format, frame_->extended_data, ch, frame_->nb_samples, out))
      ok = false;
    else rate = r;
    av_frame_unref(frame_);
  }
  // A packet that yields no usable frame leaves the last known rate in place.
  if (rate) out_rate_ = rate;
  return ok && !out->empty();
}

// The FFmpeg free functions accept null and reset the pointer, so this works on a half-built
// decoder and when called twice.
void AudioFrameDecoder::Close() {
  avcodec_free_context(&ctx_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  codec_ = 0;
  extradata_.clear();
  in_rate_ = in_channels_ = 0;
  out_rate_ = 0;
}

}  // namespace player
