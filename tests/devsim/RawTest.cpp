// The raw video listener, the log of send times by sequence number, and joining a
// running loop.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/devsim/WireClient.h"
#include "tests/support/Devsim.h"
#include "tools/devsim/Content.h"
#include "tools/devsim/Options.h"

namespace {

using devsim_test::DevsimProcess;
using devsim_test::EventNamed;
using devsim_test::LogEntry;
using devsim_test::SharedCacheDir;
using devsim_test::WireClient;

// Pictures libavcodec gets out of a raw H.264 byte stream, cut by its own parser.
int DecodeRawH264(const std::vector<uint8_t>& bytes, int* width, int* height) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  if (parser && ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0) {
    auto drain = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        ++pictures;
        *width = frame->width;
        *height = frame->height;
      }
    };
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      int used = av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, p, int(left),
                                  AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      p += used;
      left -= size_t(used);
      if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0) drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return pictures;
}

TEST(DevsimRaw, PacedDecodableVideoAndSendTimesBySequence) {
  DevsimProcess sim({"--channels", "2", "--raw-port", "0", "--raw-channel", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  auto listening = sim.WaitForCount(EventNamed("listening"), 1, 5000);
  ASSERT_EQ(listening.size(), 1u);
  const int64_t raw_port = listening[0].GetInt("raw_port");
  ASSERT_GT(raw_port, 0);
  ASSERT_NE(raw_port, sim.Port());

  WireClient raw;
  ASSERT_TRUE(raw.Connect(uint16_t(raw_port)));
  std::vector<uint8_t> bytes(150000);
  bytes.resize(raw.ReadRaw(bytes.data(), bytes.size(), 10000));
  ASSERT_EQ(bytes.size(), 150000u);
  // A raw stream begins with a start code: no packet header, no container.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3), (std::vector<uint8_t>{0, 0, 0}));
  int w = 0, h = 0;
  EXPECT_GT(DecodeRawH264(bytes, &w, &h), 5);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 288);

  // One "sent" line per video frame, numbered from 1, the first a key frame, 25 a second.
  auto sent = sim.WaitForCount(EventNamed("sent"), 27, 10000);
  ASSERT_GE(sent.size(), 27u);
  for (size_t i = 0; i < 27; ++i) {
    EXPECT_EQ(sent[i].GetInt("seq"), int64_t(i + 1));
    EXPECT_EQ(sent[i].GetInt("channel"), 1);
  }
  EXPECT_EQ(sent[0].Get("key"), "true");
  const int64_t span_us = sent[26].GetInt("us") - sent[1].GetInt("us");
  EXPECT_GE(span_us, 900000);
  EXPECT_LT(span_us, 5000000);
  bool raw_start = false;
  for (const LogEntry& e : sim.ReadLog())
    if (e.event == "stream_start") raw_start = raw_start || e.Get("format") == "raw";
  EXPECT_TRUE(raw_start);
}

TEST(DevsimRaw, OptionsAreChecked) {
  devsim::Config c;
  std::string error;
  EXPECT_TRUE(devsim::ParseOptions({"--raw-port", "0", "--join", "live"}, &c, &error)) << error;
  EXPECT_TRUE(c.raw);
  EXPECT_TRUE(c.join_live);
  EXPECT_EQ(c.raw_channel, 0);
  for (std::vector<std::string> bad : {std::vector<std::string>{"--raw-port", "70000"},
                                       {"--raw-channel", "5", "--channels", "4"},
                                       {"--join", "later"},
                                       {"--raw-port", "0", "--source", "1:/dev/null"}}) {
    EXPECT_FALSE(devsim::ParseOptions(bad, &c, &error)) << bad[0];
    EXPECT_FALSE(error.empty());
  }
}

// Feeds of channel 1 with the default settings, started at `start_ms`.
struct Feeds {
  devsim::ContentLibrary library;
  bool Prepare() {
    devsim::Config config;
    std::string error;
    return devsim::ParseOptions({"--channels", "1", "--cache", SharedCacheDir()}, &config,
                                &error) &&
           library.Prepare(config, &error);
  }
  // The first video unit produced by a new feed.
  devsim::Unit FirstVideo(int64_t start_ms, bool live, bool raw, std::vector<uint8_t>* out) {
    devsim::ChannelFeed feed(library.Get(0), start_ms, live);
    for (int i = 0; i < 10; ++i) {
      out->clear();
      devsim::Unit u = feed.Produce(out, raw);
      if (u.video) return u;
      if (raw) {
        EXPECT_TRUE(out->empty()) << "raw sound";
      }
    }
    return {};
  }
};

TEST(DevsimRaw, LiveJoinStartsMidLoopAndRawIsThePayload) {
  Feeds feeds;
  ASSERT_TRUE(feeds.Prepare());
  const auto& frames = feeds.library.Get(0)->video->frames;
  std::vector<uint8_t> out;
  // 25 fps and 280 ms on the clock: frame 7 of the loop, a predicted frame.
  devsim::Unit live = feeds.FirstVideo(280, true, true, &out);
  EXPECT_FALSE(live.key);
  EXPECT_EQ(out, frames[7].data);
  devsim::Unit keyed = feeds.FirstVideo(280, false, true, &out);
  EXPECT_TRUE(keyed.key);
  EXPECT_EQ(keyed.seq, 1u);
  EXPECT_EQ(out, frames[0].data);
  // Framed, the same frame is wrapped, not bare.
  feeds.FirstVideo(280, false, false, &out);
  EXPECT_GT(out.size(), frames[0].data.size());
}

}  // namespace
