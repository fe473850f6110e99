// Demuxed frames as a camera by URL or a container file hands them to the player: through
// the frame input's own parts (parameter sets ahead of key frames, avcC/hvcC records through
// the mp4toannexb filters, the frame rate from the times, AAC/Opus decoding and the mix down)
// and on into the decoder the player would use.
//
// Input: byte 0 the kind (low 3 bits: 0 H.264 Annex B, 1 H.264 avcC, 2 H.265 Annex B,
// 3 H.265 hvcC, 4 MJPEG, 5 AAC, 6 Opus), byte 1 the channel count, then a 16-bit little-endian
// extradata length and the extradata, then frames as [16-bit length][8-bit flags: bit 0 key]
// [bytes]. Times advance 40 ms a frame, jumping when a frame's flags say so (bit 1).
#include <climits>
#include <cstdint>
#include <vector>

#include "player/FrameInput.h"
#include "player/Player.h"
#include "vdec/VideoDec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int kind = data[0] & 7;
  const uint32_t channels = data[1] & 7;
  const size_t extra = static_cast<size_t>(data[2] | data[3] << 8);
  if (4 + extra > size) return 0;
  const std::vector<uint8_t> extradata(data + 4, data + 4 + extra);
  static const uint32_t kCodecs[] = {PLAYER_CODEC_H264, PLAYER_CODEC_H264, PLAYER_CODEC_H265, PLAYER_CODEC_H265,
                                     PLAYER_CODEC_MJPEG, PLAYER_CODEC_AAC,  PLAYER_CODEC_OPUS, PLAYER_CODEC_H264};
  const uint32_t codec = kCodecs[kind];
  const bool video = codec != PLAYER_CODEC_AAC && codec != PLAYER_CODEC_OPUS;
  static const bool once = (vdec::Decoder::GlobalInit(), true);
  (void)once;
  player::FrameRateFromPts rate;
  player::AnnexBFrames annexb;
  player::AudioFrameDecoder audio;
  vdec::Decoder decoder;
  const vdec::Codec vc = codec == PLAYER_CODEC_H264   ? vdec::Codec::kH264
                         : codec == PLAYER_CODEC_H265 ? vdec::Codec::kH265
                                                      : vdec::Codec::kMjpeg;
  // Small pictures only: the fuzzer's time goes into the parts, not into decoding.
  if (video && !decoder.Prepare(vc, 0, 0, 640, 480)) return 0;
  std::vector<uint8_t> pcm;
  int64_t pts = 0;
  size_t at = 4 + extra;
  while (at + 3 <= size) {
    const size_t n = static_cast<size_t>(data[at] | data[at + 1] << 8);
    const uint8_t flags = data[at + 2];
    at += 3;
    if (n == 0 || at + n > size) break;
    PLAYER_FRAME f{};
    f.kind = video ? PLAYER_FRAME_VIDEO : PLAYER_FRAME_AUDIO;
    f.codec = codec;
    f.data = data + at;
    f.length = static_cast<uint32_t>(n);
    f.key = flags & 1;
    pts += (flags & 2) ? -5000000 : 40000;
    f.pts_us = (flags & 4) ? INT64_MIN : pts;
    f.extradata = extradata.empty() ? nullptr : extradata.data();
    f.extradata_length = static_cast<uint32_t>(extradata.size());
    f.sample_rate = 48000;
    f.channels = channels;
    at += n;
    if (video) {
      rate.Update(f.pts_us);
      uint32_t length = 0;
      const uint8_t* bytes = annexb.Convert(f, f.key != 0, &length);
      if (!bytes || length == 0) continue;
      vdec::Picture picture;
      decoder.Decode(bytes, length, &picture);
    } else if (audio.Prepare(codec, f.extradata, f.extradata_length, f.sample_rate, f.channels)) {
      audio.Decode(f.data, f.length, &pcm);
    }
  }
  return 0;
}
