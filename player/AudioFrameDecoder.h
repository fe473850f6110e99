// AAC and Opus packets to 16-bit mono PCM through libavcodec, for the sound path (which
// plays G.711 and PCM through Voxdec).
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace player {

class AudioFrameDecoder {
 public:
  AudioFrameDecoder() = default;
  ~AudioFrameDecoder() { Close(); }
  AudioFrameDecoder(const AudioFrameDecoder&) = delete;
  AudioFrameDecoder& operator=(const AudioFrameDecoder&) = delete;

  // Ready for this codec (PLAYER_CODEC_AAC or PLAYER_CODEC_OPUS) and configuration; the
  // same ones keep the decoder and its state. False when libavcodec cannot open it.
  bool Prepare(uint32_t codec, const uint8_t* extradata, uint32_t extradata_length,
               uint32_t sample_rate, uint32_t channels);
  // One packet into out (replaced), the channels mixed down to one. False for a damaged
  // packet or a sample format we do not mix; out is then empty.
  bool Decode(const uint8_t* data, uint32_t length, std::vector<uint8_t>* out);
  // Samples a second of what Decode gives; 0 before the first packet was decoded.
  uint32_t SampleRate() const { return out_rate_; }
  void Close();

 private:
  uint32_t codec_ = 0;
  std::vector<uint8_t> extradata_;
  uint32_t in_rate_ = 0, in_channels_ = 0;
  uint32_t out_rate_ = 0;
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// Interleaved or planar samples of one decoded frame, mixed down to one channel of 16-bit
// native-endian samples appended to out. format is an AVSampleFormat; false for one not
// handled (nothing appended).
bool MixDownToS16(int format, const uint8_t* const* planes, int channels, int samples,
                  std::vector<uint8_t>* out);

}  // namespace player
