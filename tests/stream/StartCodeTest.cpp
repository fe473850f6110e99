/*
 * Checks how units that begin with 00 00 01 and a code byte are cut into frames. The first test
 * runs a real clip through the whole parser in differently sized chunks; the others feed small
 * hand-built units straight to one splitter. A unit judged damaged still yields a record, but with
 * payload_length 0, and that is what the damage tests look for. The splitter remembers the last
 * counter, so each table case starts with a new one.
 */
#include <gtest/gtest.h>

#include "player/stream/StartCodeSplitter.h"
#include "tests/stream/DirectSplitter.h"
#include "tests/stream/StreamWriter.h"

using namespace streamtest;

namespace {

// The H.264 clip as a start-code stream, with G.711 units between the pictures.
Bytes RealStartCodeStream(std::vector<Cut>* expected) {
  // Stream and expected cuts grow side by side in the same loop, so their order matches by
  // construction.
  std::vector<bool> keys;
  const std::vector<Bytes> pictures = Pictures("h264.h264", &keys);
  const Bytes alaw = ReadFile(MediaPath("alaw.raw"));
  Bytes stream;
  uint8_t counter = 250;  // wraps past 255 within the clip
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Bytes& p = pictures[i];
    ++counter;
    if (keys[i]) {
      Append(stream, StartKey(0xFD, 25, 352, 288, p, counter));
      expected->push_back({kFrameVideo, kVideoKey, kCodecH264Alt, 352, 288, 25, 0, 0, 0,
                           uint32_t(p.size() + 16), uint32_t(p.size()), p});
    } else {
      Append(stream, StartPredicted(0xFC, p, counter));
      expected->push_back({kFrameVideo, kVideoPredicted, kCodecH264Alt, 0, 0, 0, 0, 0, 0,
                           uint32_t(p.size() + 8), uint32_t(p.size()), p});
    }
    // Each picture takes the next 320 bytes, so the audio file must hold at least 320 per picture.
    // At 8000 one-byte samples a second that is 40 ms, one picture at 25 per second.
    const Bytes a(alaw.begin() + 320 * i, alaw.begin() + 320 * (i + 1));
    Append(stream, StartAudio(kAudioG711ALaw, 2, a));
    expected->push_back({kFrameAudio, 0, kAudioG711ALaw, 0, 0, 0, 1, 16, 8000, 328, 320, a});
  }
  return stream;
}

using Splitter = DirectSplitter<StartCodeSplitter>;

}  // namespace

TEST(StartCode, RealStreamYieldsEveryFrameWholeInBlocksAndInRandomChunks) {
  std::vector<Cut> expected;
  const Bytes stream = RealStartCodeStream(&expected);
  ExpectSameCutsInAnyChunks(stream, expected, StreamFormat::kStartCode, 11, 6);
}

TEST(StartCode, UnitKindsAndTheirCodecs) {
  struct Case {
    uint8_t code;
    uint32_t kind, codec, total_extra;
  };
  const Case cases[] = {{0xFD, kVideoKey, kCodecH264Alt, 16},      {0xFB, kVideoKey, kCodecMpeg4, 16},
                        {0xFE, kVideoKey, kCodecSecondKey, 16},    {0xFC, kVideoPredicted, kCodecH264Alt, 8},
                        {0xFA, kVideoPredicted, kCodecMpeg4, 8}};
  for (const Case& c : cases) {
    Splitter t;
    const Bytes payload = Pattern(77, c.code);
    // Only key units carry size, rate and time, which is why these fields are checked for keys
    // alone further down.
    const Bytes unit = c.kind == kVideoKey ? StartKey(c.code, 15, 640, 480, payload, 1, PackTime(2030, 1, 2, 3, 4, 5))
                                            : StartPredicted(c.code, payload, 1);
    const auto frames = t.Feed(unit);
    // The unit ends exactly where the input ends, and its frame is expected at once, with no
    // further start code to confirm it.
    ASSERT_EQ(1u, frames.size());
    const FrameInfo& f = *frames[0];
    EXPECT_EQ(c.kind, f.video_kind);
    EXPECT_EQ(c.codec, f.codec);
    // The total includes the header: 77 + 16 = 93 for a key, 77 + 8 = 85 for a predicted frame.
    EXPECT_EQ(77u + c.total_extra, f.total_length);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), f.payload));
    if (c.kind == kVideoKey) {
      EXPECT_EQ(640u, f.width);
      EXPECT_EQ(480u, f.height);
      EXPECT_EQ(15u, f.frame_rate);
      EXPECT_EQ(2030u, f.year);
      EXPECT_EQ(5u, f.second);
    }
  }
}

TEST(StartCode, CounterGapsMarkPredictedFramesDamaged) {
  struct Case {
    uint8_t key_counter, next;
    bool damaged;
  };
  // A counter may repeat or go up by one modulo 256, so 255 to 0 is fine while 254 to 0 has
  // skipped 255.
  const Case cases[] = {{255, 0, false}, {7, 8, false}, {7, 7, false}, {7, 9, true}, {7, 6, true}, {254, 0, true}};
  for (const Case& c : cases) {
    Splitter t;
    Bytes b = StartKey(0xFD, 25, 352, 288, Pattern(40, 1), c.key_counter);
    Append(b, StartPredicted(0xFC, Pattern(30, 2), c.next));
    // Continues from the second unit's counter, not the key's: after 7 and 9 comes 10. This frame
    // must be whole, so a gap costs one frame and counting resumes from the damaged one.
    Append(b, StartPredicted(0xFC, Pattern(20, 3), uint8_t(c.next + 1)));
    const auto frames = t.Feed(b);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(c.damaged ? 0u : 30u, frames[1]->payload_length) << int(c.key_counter) << " -> " << int(c.next);
    EXPECT_EQ(20u, frames[2]->payload_length);
  }
}

TEST(StartCode, AuxiliaryUnitsOfBothForms) {
  Splitter t;
  // Long form: these 12 bytes and the length that follows make a 16-byte header, with the length 5
  // at offset 12.
  Bytes b = {0, 0, 1, 0xF1, 8, 0, 0, 0, 0, 0, 0, 0};
  PutLe32(b, 5);
  Append(b, Bytes{1, 2, 3, 4, 5});
  Append(b, Bytes{0, 0, 1, 0xF1, 3, 0, 0, 0});  // short form: four more bytes
  Append(b, StartPredicted(0xFA, Pattern(30, 2), 1));
  const auto frames = t.Feed(b);
  ASSERT_EQ(3u, frames.size());
  EXPECT_EQ(kFrameOther, frames[0]->frame_type);
  EXPECT_EQ(5u, frames[0]->payload_length);
  EXPECT_EQ(kFrameOther, frames[1]->frame_type);
  EXPECT_EQ(8u, frames[1]->total_length);
  EXPECT_EQ(30u, frames[2]->payload_length);
}

TEST(StartCode, AFrameNotFollowedByAStartCodeIsDamagedAndScanningResumesInside) {
  Splitter t;
  // The first unit claims 10 bytes too few: its end lands inside its own payload.
  Bytes inner = StartPredicted(0xFA, Pattern(50, 4), 2);
  Bytes payload = Pattern(20, 5);
  Append(payload, inner);
  Bytes b = StartKey(0xFB, 25, 352, 288, payload, 1);
  // Byte 12 is the low byte of the length. The payload is 20 + 58 = 78 bytes, so 68 is claimed and
  // the unit seems to end at 84 of 94, among pattern bytes that hold no start code. The inner unit
  // starts at 36, and its counter 2 follows the key's 1, so no counter gap damages it.
  b[12] = uint8_t(payload.size() - 10);
  const auto frames = t.Feed(b);
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(0u, frames[0]->payload_length);
  EXPECT_EQ(50u, frames[1]->payload_length);  // found again inside the damaged one
}

TEST(StartCode, ALengthBeyondAnyFrameIsDroppedAsDamagedWithinItsBytes) {
  Splitter t;
  Bytes b = StartKey(0xFD, 25, 352, 288, Pattern(100, 1), 1);
  b[12] = b[13] = b[14] = 0xFF;  // 16 MB announced, 100 bytes there
  const auto bad = t.Feed(b);
  ASSERT_EQ(1u, bad.size());
  EXPECT_EQ(0u, bad[0]->payload_length);
  // The record may not reach past the 116 bytes that were really fed.
  EXPECT_LE(bad[0]->total_length, b.size());
  // A splitter still waiting for the announced bytes would swallow this key instead of delivering
  // it.
  const auto good = t.Feed(StartKey(0xFD, 25, 352, 288, Pattern(60, 2), 2));
  ASSERT_EQ(1u, good.size());
  EXPECT_EQ(60u, good[0]->payload_length);
}
