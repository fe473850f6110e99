/*
 * Turns captured stream bytes into ReadUnit records and decodes the video among them. ReadZkav and
 * ReadStartCode walk a buffer from the front, append a unit once all its bytes are present, then
 * move *consumed past it. DecodeVideo takes such units in stream order and feeds the video
 * payloads to one libavcodec decoder. No state outlives a call, and units read before a failure
 * stay in the caller's vector.
 */
#include "tests/devsim/StreamReader.h"

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace devsim_test {

namespace {

// Little-endian read of n bytes, at most 4. It starts at the highest byte so each shift makes room
// for the next lower one: 2B 00 00 00 gives 43.
uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

bool ReadZkav(const std::vector<uint8_t>& bytes, std::vector<ReadUnit>* units, size_t* consumed,
              std::string* error) {
  size_t pos = 0;
  *consumed = 0;
  // pos moves only over units that fit, so this unsigned subtraction cannot wrap.
  while (bytes.size() - pos >= 24) {
    const uint8_t* h = bytes.data() + pos;
    if (std::memcmp(h, "ZKAV", 4) != 0) {
      *error = "no magic at " + std::to_string(pos);
      return false;
    }
    uint8_t sum = 0;
    // Byte 23 is the sum of the 23 bytes before it, modulo 256. It is checked before the length
    // field is used.
    for (int i = 0; i < 23; ++i) sum = uint8_t(sum + h[i]);
    if (sum != h[23]) {
      *error = "bad checksum at " + std::to_string(pos);
      return false;
    }
    const uint32_t total = Le(h + 12, 4);
    const uint32_t ext = h[22];
    // The length covers the 24-byte header, the extension, the payload and 8 closing bytes. Below
    // 32 + ext the payload would end before it starts.
    if (total < 32 + ext || total > (1u << 22)) {
      *error = "bad length " + std::to_string(total);
      return false;
    }
    // Not an error: *consumed still marks this unit's start, so the caller can tell what is left
    // over.
    if (bytes.size() - pos < total) break;
    ReadUnit u;
    u.sequence = Le(h + 8, 4);
    u.date_time = Le(h + 16, 4);
    const uint8_t* e = h + 24;
    switch (h[4]) {
      case 0xFD:
        u.kind = ReadUnit::kKey;
        // Size item then coding item, in either of the two recognised orders.
        if (ext >= 8 && e[0] == 0x80 && e[4] == 0x81) {
          u.width = e[2] * 8;
          u.height = e[3] * 8;
          u.codec = e[6];
          u.fps = e[7];
        } else if (ext >= 12 && e[0] == 0x82 && e[8] == 0x81) {
          u.width = int(Le(e + 4, 2));
          u.height = int(Le(e + 6, 2));
          u.codec = e[10];
          u.fps = e[11];
        } else {
          *error = "key frame without a size and coding item";
          return false;
        }
        break;
      case 0xFC:
        u.kind = ReadUnit::kPredicted;
        break;
      case 0xF0:
        u.kind = ReadUnit::kAudio;
        if (ext < 4) {
          *error = "audio frame without its format";
          return false;
        }
        u.channels = e[1];
        u.audio_codec = e[2];
        u.rate_code = e[3];
        break;
      default:
        u.kind = ReadUnit::kOther;
    }
    // With total 43 and ext 8 this takes 43 - 24 - 8 - 8 = 3 bytes.
    u.payload.assign(h + 24 + ext, h + total - 8);
    units->push_back(std::move(u));
    pos += total;
    *consumed = pos;
  }
  return true;
}

bool ReadStartCode(const std::vector<uint8_t>& bytes, std::vector<ReadUnit>* units,
                   size_t* consumed, std::string* error) {
  size_t pos = 0;
  *consumed = 0;
  while (bytes.size() - pos >= 8) {
    const uint8_t* h = bytes.data() + pos;
    if (h[0] != 0 || h[1] != 0 || h[2] != 1) {
      *error = "no start code at " + std::to_string(pos);
      return false;
    }
    ReadUnit u;
    size_t header = 8, length = 0;
    switch (h[3]) {
      case 0xFD:
      case 0xFB:
        // A key frame's header is 16 bytes, twice what the loop condition secured.
        if (bytes.size() - pos < 16) return true;
        u.kind = ReadUnit::kKey;
        u.codec = h[3] == 0xFD ? 4 : 1;
        u.fps = h[5] & 0x1F;
        u.width = h[6] * 8;
        u.height = h[7] * 8;
        u.date_time = Le(h + 8, 4);
        length = Le(h + 12, 3);
        u.sequence = h[15];
        header = 16;
        break;
      case 0xFC:
      case 0xFA:
        u.kind = ReadUnit::kPredicted;
        u.codec = h[3] == 0xFC ? 4 : 1;
        length = Le(h + 4, 3);
        u.sequence = h[7];
        break;
      case 0xF0:
        u.kind = ReadUnit::kAudio;
        u.audio_codec = h[4];
        u.rate_code = h[5];
        u.channels = 1;
        length = Le(h + 6, 2);
        break;
      default:
        *error = "unexpected start code " + std::to_string(h[3]);
        return false;
    }
    if (bytes.size() - pos < header + length) break;
    u.payload.assign(h + header, h + header + length);
    units->push_back(std::move(u));
    pos += header + length;
    *consumed = pos;
  }
  return true;
}

DecodeResult DecodeVideo(const std::vector<ReadUnit>& units, bool h264, bool h265) {
  DecodeResult r;
  const AVCodec* codec =
      avcodec_find_decoder(h265 ? AV_CODEC_ID_HEVC : h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
  if (!codec) {
    r.error = "no decoder";
    return r;
  }
  auto free_ctx = [](AVCodecContext* c) { avcodec_free_context(&c); };
  auto free_frame = [](AVFrame* f) { av_frame_free(&f); };
  auto free_pkt = [](AVPacket* p) { av_packet_free(&p); };
  std::unique_ptr<AVCodecContext, decltype(free_ctx)> ctx(avcodec_alloc_context3(codec), free_ctx);
  std::unique_ptr<AVFrame, decltype(free_frame)> frame(av_frame_alloc(), free_frame);
  std::unique_ptr<AVPacket, decltype(free_pkt)> pkt(av_packet_alloc(), free_pkt);
  // Must be set before the decoder is opened; detected damage then becomes an error the caller can
  // see.
  ctx->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    r.error = "cannot open decoder";
    return r;
  }
  std::vector<uint8_t> last;
  auto take = [&]() {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      ++r.pictures;
      r.width = frame->width;
      r.height = frame->height;
      std::vector<uint8_t> luma;
      // Copied row by row because linesize may exceed the width, and padding would upset the
      // comparison and the minimum.
      for (int y = 0; y < frame->height; ++y)
        luma.insert(luma.end(), frame->data[0] + y * frame->linesize[0],
                    frame->data[0] + y * frame->linesize[0] + frame->width);
      if (luma != last) ++r.distinct;
      r.darkest.push_back(luma.empty() ? 0 : *std::min_element(luma.begin(), luma.end()));
      last = std::move(luma);
    }
  };
  for (const auto& u : units) {
    if (u.kind != ReadUnit::kKey && u.kind != ReadUnit::kPredicted) continue;
    std::vector<uint8_t> data(u.payload);
    // libavcodec may read past the packet's end, so zeroed padding follows the data and pkt->size
    // leaves it out.
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = data.data();
    pkt->size = int(u.payload.size());
    if (avcodec_send_packet(ctx.get(), pkt.get()) < 0) {
      r.error = "decoder refused a frame";
      return r;
    }
    take();
  }
  // A null packet starts draining; pictures the decoder still holds would otherwise go uncounted.
  avcodec_send_packet(ctx.get(), nullptr);
  take();
  return r;
}

}  // namespace devsim_test
