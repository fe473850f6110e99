/*
 * Feeds hand-built byte streams to a StreamParser and checks which format it settles on, what
 * Input returns and which payloads come out. Input gives -1 while no format is recognised and 0
 * once one is, so the two results are checked next to Format(). A recognised format carries over
 * from one Input to the next, which is why table cases get a fresh Parser and the sequence tests
 * keep one. Frames queue up inside the parser, and Lengths() empties that queue between feeds.
 */
#include <gtest/gtest.h>

#include "tests/stream/StreamWriter.h"

using namespace streamtest;

namespace {

// n becomes the payload length that Lengths() reports, so a test can pass its own value, such as
// 30 or 10, to tell which frame came out.
Bytes ZkavKey(size_t n = 64) {
  Zkav z;
  z.extension = ZkavPictureExt(352, 288, 2, 25);
  z.payload = Pattern(n, 1);
  return ZkavFrame(z);
}

// PacketVideo reads exactly 1024 bytes through the bare pointer, so the payload must be that long.
Bytes PacketUnit() {
  const Bytes payload = Pattern(1024, 2);
  return PacketVideo(25, 352, 288, 0, payload.data());
}

// area must stay ahead of p: members are initialised in declaration order, and p takes a pointer
// into the vector's storage.
struct Parser {
  std::vector<uint8_t> area = std::vector<uint8_t>(kReassemblyAreaSize);
  StreamParser p{area.data()};
  int32_t Feed(const Bytes& b) { return p.Input(b.data(), uint32_t(b.size())); }
  // Takes frames until NextFrame returns null, so a second call reports only what was fed after
  // the first.
  std::vector<uint32_t> Lengths() {
    std::vector<uint32_t> out;
    while (const FrameInfo* f = p.NextFrame()) out.push_back(f->payload_length);
    return out;
  }
};

}  // namespace

// In each "beats" case the weaker sign comes first in the chunk, so a parser that simply took the
// first sign it met would fail.
TEST(Recognition, EachFormatsSignAndTheOrderOfPriority) {
  const Bytes junk = Pattern(100, 9);
  const Bytes start_key = StartKey(0xFD, 25, 352, 288, Pattern(40, 3), 1);
  const Bytes ps = PsPack(0xE0, Pattern(40, 4), true);
  const Bytes mpeg4 = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30, 0x40};
  Bytes avi = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  // Zeros follow the 12-byte signature, so no picture start code is present and the signature
  // alone must decide.
  avi.resize(64, 0);
  const Bytes asf = AsfFile(512, 1, 2, {}, false);
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) Append(b, p);
    return b;
  };
  struct Case {
    const char* what;
    Bytes chunk;
    StreamFormat want;
  };
  const Case cases[] = {
      {"nothing known", junk, StreamFormat::kNone},
      {"ZKAV", join({junk, ZkavKey()}), StreamFormat::kZkav},
      {"start codes", join({junk, start_key}), StreamFormat::kStartCode},
      {"packet stream", join({junk, PacketUnit()}), StreamFormat::kPacket},
      {"program stream", join({junk, ps}), StreamFormat::kProgramStream},
      {"raw MPEG-4", join({junk, mpeg4}), StreamFormat::kMpeg4},
      {"AVI", avi, StreamFormat::kMpeg4},
      {"ASF", asf, StreamFormat::kAsf},
      {"audio only", StartAudio(14, 2, Pattern(20, 5)), StreamFormat::kStartCodeProvisional},
      {"ZKAV beats start codes", join({start_key, ZkavKey()}), StreamFormat::kZkav},
      {"packet beats ZKAV", join({ZkavKey(), PacketUnit()}), StreamFormat::kPacket},
      {"start codes beat a program stream", join({ps, start_key}), StreamFormat::kStartCode},
      {"program stream beats MPEG-4", join({mpeg4, ps}), StreamFormat::kProgramStream},
      {"ASF beats ZKAV", join({ZkavKey(), asf}), StreamFormat::kAsf},
  };
  for (const Case& c : cases) {
    Parser t;
    EXPECT_EQ(c.want == StreamFormat::kNone ? -1 : 0, t.Feed(c.chunk)) << c.what;
    EXPECT_EQ(c.want, t.p.Format()) << c.what;
  }
}

TEST(Recognition, HeadersThatDoNotHoldUpAreNotTakenForAFormat) {
  Zkav bad;
  bad.bad_checksum = true;
  bad.extension = ZkavPictureExt(352, 288, 2, 25);
  bad.payload = Pattern(64, 1);
  Bytes packet = PacketUnit();
  // Byte 7 is the high byte of the size word PacketVideo writes, 0x24 for 352x288.
  packet[7] = 0x7F;  // 2032 pixels high: not a size the packet stream carries
  const Bytes cases[] = {
      ZkavFrame(bad),
      packet,
      StartKey(0xFD, 25, 100, 288, Pattern(40, 3), 1),   // too narrow
      StartKey(0xFB, 0, 352, 288, Pattern(40, 3), 1),    // no frame rate
      StartKey(0xFD, 25, 352, 1600, Pattern(40, 3), 1),  // too tall
      AsfFile(16, 1, 2, {}, false),                      // packets smaller than their header
      AsfFile(0, 1, 2, {}, false),
      AsfFile(1u << 20, 1, 2, {}, false),                // larger than the area holds
      Bytes{0, 0, 1, 0xFD, 1, 2, 3},                     // header cut off by the chunk's end
  };
  for (const Bytes& c : cases) {
    Parser t;
    EXPECT_EQ(-1, t.Feed(c));
    EXPECT_EQ(StreamFormat::kNone, t.p.Format());
  }
  // A refused header must leave the parser ready to recognise the next chunk.
  Parser t;
  EXPECT_EQ(-1, t.Feed(ZkavFrame(bad)));
  EXPECT_EQ(0, t.Feed(ZkavKey(30)));  // recognised once a good header shows up
  // Only the good frame's 30 bytes may appear; the refused frame's 64 must not turn up late.
  EXPECT_EQ(std::vector<uint32_t>{30}, t.Lengths());
}

TEST(Recognition, AudioOnlyIsProvisionalUntilAKeyFrameReplacesIt) {
  Parser t;
  const Bytes audio = StartAudio(14, 2, Pattern(320, 5));
  Bytes two = audio;
  Append(two, audio);
  EXPECT_EQ(0, t.Feed(two));
  EXPECT_EQ(StreamFormat::kStartCodeProvisional, t.p.Format());
  EXPECT_EQ((std::vector<uint32_t>{320, 320}), t.Lengths());
  // Bytes with no sign of any format still go to the provisional splitter.
  const Bytes tail(audio.begin() + 8, audio.end());
  // The cut falls right behind the 8-byte audio header, so the frame completes only if the header
  // is remembered between the two calls.
  EXPECT_EQ(0, t.Feed(Bytes(audio.begin(), audio.begin() + 8)));
  EXPECT_EQ(0, t.Feed(tail));
  EXPECT_EQ(std::vector<uint32_t>{320}, t.Lengths());
  EXPECT_EQ(StreamFormat::kStartCodeProvisional, t.p.Format());

  Bytes video = StartKey(0xFD, 25, 352, 288, Pattern(100, 6), 1);
  Append(video, audio);
  EXPECT_EQ(0, t.Feed(video));
  EXPECT_EQ(StreamFormat::kStartCode, t.p.Format());
  EXPECT_EQ((std::vector<uint32_t>{100, 320}), t.Lengths());
  // Settled: no more recognition, ZKAV bytes are just scanned over.
  EXPECT_EQ(0, t.Feed(ZkavKey()));
  // ZKAV outranks start codes during recognition, so an unchanged format shows that recognition no
  // longer runs.
  EXPECT_EQ(StreamFormat::kStartCode, t.p.Format());
}

TEST(Recognition, ResetForgetsTheFormatUntilTheNextRecognition) {
  Parser t;
  EXPECT_EQ(0, t.Feed(ZkavKey(10)));
  EXPECT_EQ(std::vector<uint32_t>{10}, t.Lengths());
  t.p.Reset();
  EXPECT_EQ(StreamFormat::kNone, t.p.Format());
  EXPECT_EQ(nullptr, t.p.NextFrame());
  EXPECT_EQ(-1, t.Feed(Pattern(50, 1)));
  // A format other than the one before Reset is accepted, so nothing of the old choice remains.
  EXPECT_EQ(0, t.Feed(StartKey(0xFD, 25, 352, 288, Pattern(40, 3), 1)));
  EXPECT_EQ(StreamFormat::kStartCode, t.p.Format());
  EXPECT_EQ(std::vector<uint32_t>{40}, t.Lengths());
  EXPECT_EQ(-1, t.p.Input(nullptr, 10));
}

// Junk ahead of a raw MPEG-4 stream, cut just before its first picture start: the layer
// headers at the end of the chunk that showed no format still make the first picture a
// key frame, so it plays from the start.
TEST(Recognition, HeadersJustBeforeTheChunkWithTheSignAreKept) {
  const Bytes m4v = ReadFile(MediaPath("mpeg4.m4v"));
  ASSERT_GT(m4v.size(), 100u);
  size_t vop = 0;
  while (vop + 4 < m4v.size() && !(m4v[vop] == 0 && m4v[vop + 1] == 0 && m4v[vop + 2] == 1 && m4v[vop + 3] == 0xB6))
    ++vop;
  // Also catches a clip without a picture start: the search then stops at size - 4, which is at
  // least 97 here.
  ASSERT_LT(vop, 64u);
  Bytes first = Pattern(3000, 4);
  first.insert(first.end(), m4v.begin(), m4v.begin() + vop);
  Parser t;
  EXPECT_EQ(-1, t.Feed(first));
  EXPECT_EQ(0, t.Feed(Bytes(m4v.begin() + vop, m4v.end())));
  const FrameInfo* f = t.p.NextFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->video_kind, kVideoKey);
  // The predicted size can only come from the layer headers, and those were in the chunk that
  // returned -1.
  EXPECT_EQ(f->width, 352u);
}
