// libavcodec's own decoder for a codec, fed one packet at a time, giving mono 16-bit
// samples: the reference the tests compare with and the peer the benchmark races.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

class LibavDecoder {
 public:
  LibavDecoder(AVCodecID id, int sampleRate, int blockAlign = 0, int bitsPerCodedSample = 0) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return;
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->sample_rate = sampleRate;
    av_channel_layout_default(&ctx_->ch_layout, 1);
    ctx_->block_align = blockAlign;
    ctx_->bits_per_coded_sample = bitsPerCodedSample;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~LibavDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }
  LibavDecoder(const LibavDecoder&) = delete;
  LibavDecoder& operator=(const LibavDecoder&) = delete;

  bool Ok() const { return ctx_ != nullptr; }

  // Decodes one packet; returns the number of samples it gave (appended to *out if set).
  int Decode(const uint8_t* data, int size, std::vector<int16_t>* out = nullptr) {
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = size;
    if (avcodec_send_packet(ctx_, packet_) < 0) return -1;
    int samples = 0;
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      // Mono: interleaved and planar layouts keep the samples in plane 0 alike.
      const auto* s = reinterpret_cast<const int16_t*>(frame_->extended_data[0]);
      if (out) out->insert(out->end(), s, s + frame_->nb_samples);
      samples += frame_->nb_samples;
      av_frame_unref(frame_);
    }
    return samples;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};
