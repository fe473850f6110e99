/*
 * Checks how ZkavSplitter turns ZKAV bytes into frame records. One test sends a stream built from
 * a real clip through the whole parser and compares lists of Cut; the others build small frames,
 * push them through a DirectSplitter and inspect the records that come back. The expected sizes
 * rest on one layout: a 24-byte header, the extension, the payload and an 8-byte trailer. A
 * splitter carries state from one Feed to the next, such as the bytes of an unfinished frame, so
 * the table cases each start a fresh one. A damaged frame still yields a record, with payload
 * length 0.
 */
#include <gtest/gtest.h>

#include "player/stream/ZkavSplitter.h"
#include "tests/stream/DirectSplitter.h"
#include "tests/stream/StreamWriter.h"

using namespace streamtest;

namespace {

// A ZKAV stream from the H.264 clip: key frames where the encoder put them, 320-byte
// G.711 frames between the pictures.
Bytes RealZkavStream(std::vector<Cut>* expected) {
  std::vector<bool> keys;
  const std::vector<Bytes> pictures = Pictures("h264.h264", &keys);
  const Bytes alaw = ReadFile(MediaPath("alaw.raw"));
  // Guards the comparison itself: with hardly any pictures, the stream and the expected list would
  // shrink together and still match.
  EXPECT_GT(pictures.size(), 10u);
  Bytes stream;
  uint32_t sequence = 1;
  for (size_t i = 0; i < pictures.size(); ++i) {
    Zkav z;
    // Only pictures advance the number, so the sound between two of them must not look like a gap.
    z.sequence = sequence++;
    z.payload = pictures[i];
    // The modulo keeps the seconds below 60. Cut has no time fields, so the comparison does not
    // cover this value.
    z.packed_time = PackTime(2026, 12, 21, 9, 30, uint32_t(i % 60));
    if (keys[i]) {
      z.type = 0xFD;
      // The item layout changes with every 25 pictures, so key frames far enough apart describe
      // themselves in different item orders.
      z.extension = ZkavPictureExt(352, 288, 2, 25, int(i / 25) % 4);
      // The 32 in the total is the 24-byte header plus the 8-byte trailer. Size and rate are
      // expected on key frames only; predicted frames carry zeros there.
      expected->push_back({kFrameVideo, kVideoKey, kCodecH264, 352, 288, 25, 0, 0, 0,
                           uint32_t(32 + z.extension.size() + z.payload.size()), uint32_t(z.payload.size()), z.payload});
    } else {
      z.type = 0xFC;
      expected->push_back({kFrameVideo, kVideoPredicted, kCodecH264, 0, 0, 0, 0, 0, 0,
                           uint32_t(32 + z.payload.size()), uint32_t(z.payload.size()), z.payload});
    }
    Append(stream, ZkavFrame(z));
    Zkav a;
    a.type = 0xF0;
    a.sequence = 0;  // sound keeps out of the pictures' numbering
    a.extension = ZkavAudioExt(1, kAudioG711ALaw, 2);
    // Picture i takes bytes 320 * i up to 320 * (i + 1), so the sound file must hold at least 320
    // bytes for each picture of the clip.
    a.payload.assign(alaw.begin() + 320 * i, alaw.begin() + 320 * (i + 1));
    // 356 is 24 for the header, 4 for the audio extension, 320 of sound and 8 for the trailer.
    expected->push_back({kFrameAudio, 0, kAudioG711ALaw, 0, 0, 0, 1, 16, 8000, 356, 320, a.payload});
    Append(stream, ZkavFrame(a));
  }
  return stream;
}

// A key frame of payload + 40 bytes: the default layout gives an 8-byte extension, so the payload
// starts at offset 32. The type stays at the 0xFD default of Zkav.
Bytes Key(uint32_t sequence, size_t payload, uint32_t seed = 1) {
  Zkav z;
  z.sequence = sequence;
  z.extension = ZkavPictureExt(352, 288, 8, 12);
  z.payload = Pattern(payload, seed);
  return ZkavFrame(z);
}

// A predicted frame of payload + 32 bytes. It has no extension, so its codec can only come from
// the key frame before it.
Bytes Predicted(uint32_t sequence, size_t payload, uint32_t seed = 2) {
  Zkav z;
  z.type = 0xFC;
  z.sequence = sequence;
  z.payload = Pattern(payload, seed);
  return ZkavFrame(z);
}

using Splitter = DirectSplitter<ZkavSplitter>;

// Clamps the end but not the start: loops may step past the end with their last block, but from
// must not exceed the size.
Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + std::min(to, b.size())); }

}  // namespace

TEST(Zkav, RealStreamYieldsEveryFrameWholeInBlocksAndInRandomChunks) {
  std::vector<Cut> expected;
  const Bytes stream = RealZkavStream(&expected);
  ExpectSameCutsInAnyChunks(stream, expected, StreamFormat::kZkav, 1, 6);
}

// The coding byte of a key frame names its codec; predicted frames take the key frame's.
TEST(Zkav, CodingByteNamesTheCodec) {
  const struct {
    uint8_t byte;
    uint32_t codec;
  } cases[] = {{1, kCodecMpeg4}, {2, kCodecH264}, {8, kCodecH264Alt}, {5, kCodecH265}};
  // The predicted frame takes sequence 2, right after the key frame's default of 1; a gap there
  // would empty it.
  for (const auto& c : cases) {
    Splitter t;
    Zkav z;
    z.extension = ZkavPictureExt(3840, 2160, c.byte, 25, 1);
    z.payload = Pattern(100, 3);
    Bytes b = ZkavFrame(z);
    Append(b, Predicted(2, 50));
    const auto frames = t.Feed(b);
    ASSERT_EQ(2u, frames.size()) << int(c.byte);
    EXPECT_EQ(c.codec, frames[0]->codec) << int(c.byte);
    EXPECT_EQ(3840u, frames[0]->width);
    EXPECT_EQ(2160u, frames[0]->height);
    EXPECT_EQ(c.codec, frames[1]->codec) << int(c.byte);
  }
}

TEST(Zkav, HeaderFieldsReachTheRecord) {
  Splitter t;
  Zkav z;
  z.type = 0xFB;
  z.packed_time = PackTime(2031, 7, 4, 23, 59, 58);
  // 77 is none of the coding bytes the codec test maps, so the codec expected below can only come
  // from type 0xFB.
  z.extension = ZkavPictureExt(704, 576, 77, 30, 1);
  z.payload = Pattern(100, 3);
  Bytes b = ZkavFrame(z);
  Append(b, Predicted(2, 50));
  const auto frames = t.Feed(b);
  ASSERT_EQ(2u, frames.size());
  const FrameInfo& k = *frames[0];
  EXPECT_EQ(kCodecSecondKey, k.codec);  // whatever the codec byte says
  EXPECT_EQ(704u, k.width);
  EXPECT_EQ(576u, k.height);
  EXPECT_EQ(30u, k.frame_rate);
  EXPECT_EQ(2031u, k.year);
  EXPECT_EQ(7u, k.month);
  EXPECT_EQ(4u, k.day);
  EXPECT_EQ(23u, k.hour);
  EXPECT_EQ(59u, k.minute);
  EXPECT_EQ(58u, k.second);
  EXPECT_EQ(b.data(), k.frame_start);  // described in place
  // This layout has a 12-byte extension, so the payload starts at 36 instead of the 32 that frames
  // from Key have.
  EXPECT_EQ(b.data() + 24 + 12, k.payload);
  EXPECT_EQ(kCodecSecondKey, frames[1]->codec);  // predicted frames take the key frame's codec
}

TEST(Zkav, AudioFormatFromTheExtension) {
  struct Case {
    uint8_t codec, rate_code;
    uint32_t want_codec, want_rate, want_bits;
  };
  // Codec 10 is reported as 22. Codecs 14 and 22 come out as 16 bits, 7 and 30 as 8. Rate codes 0
  // and 200 give 8000, the same as code 2.
  const Case cases[] = {{14, 2, 14, 8000, 16}, {10, 9, 22, 48000, 16}, {7, 3, 7, 11025, 8},
                        {30, 4, 30, 16000, 8}, {22, 0, 22, 8000, 16},  {14, 200, 14, 8000, 16}};
  for (const Case& c : cases) {
    Splitter t;
    Zkav z;
    z.type = 0xF0;
    z.extension = ZkavAudioExt(2, c.codec, c.rate_code);
    z.payload = Pattern(64, 1);
    // The chunk is a temporary that is gone after this statement, so only the record's own fields
    // may be read, not the bytes it points to.
    const auto frames = t.Feed(ZkavFrame(z));
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(kFrameAudio, frames[0]->frame_type);
    EXPECT_EQ(c.want_codec, frames[0]->codec);
    EXPECT_EQ(c.want_rate, frames[0]->sample_rate);
    EXPECT_EQ(c.want_bits, frames[0]->bits_per_sample);
    EXPECT_EQ(2u, frames[0]->channels);
  }
}

TEST(Zkav, FrameOverThreeChunksIsDeliveredOnceFromTheAreaStart) {
  Splitter t;
  const Bytes key = Key(1, 5000);
  EXPECT_TRUE(t.Feed(Slice(key, 0, 1000)).empty());
  EXPECT_TRUE(t.Feed(Slice(key, 1000, 3000)).empty());
  // The 5040-byte frame arrives as 1000, 2000 and 2040 bytes. This last slice is a temporary too,
  // but the joined frame lies in the splitter's area, so its payload can still be compared.
  const auto frames = t.Feed(Slice(key, 3000, key.size()));
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(t.area.data(), frames[0]->frame_start);
  EXPECT_EQ(5000u, frames[0]->payload_length);
  EXPECT_TRUE(std::equal(key.begin() + 32, key.end() - 8, frames[0]->payload));
}

TEST(Zkav, TwoFramesInOneChunkAndAFrameAtItsEnd) {
  Splitter t;
  Bytes b = Key(1, 300);
  Append(b, Predicted(2, 200));
  const auto frames = t.Feed(b);  // the second ends the chunk with no magic after it
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(300u, frames[0]->payload_length);
  EXPECT_EQ(200u, frames[1]->payload_length);
}

TEST(Zkav, SplitMagicBetweenChunksIsFound) {
  Splitter t;
  Bytes b = Key(1, 300);
  const Bytes p = Predicted(2, 200);
  Append(b, p);
  const size_t cut = 300 + 44 + 2;  // inside the second frame's magic
  EXPECT_EQ(1u, t.Feed(Slice(b, 0, cut)).size());
  const auto second = t.Feed(Slice(b, cut, b.size()));
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(200u, second[0]->payload_length);
}

TEST(Zkav, DamagedFramesAreDeliveredEmptyAndTheNextFrameSurvives) {
  struct Case {
    const char* what;
    Bytes frame;
    uint32_t want_type;
  };
  // Starts from a good key frame and lets each case change a single thing, so a rejection can be
  // traced to that change.
  auto make = [](auto edit) {
    Zkav z;
    z.extension = ZkavPictureExt(352, 288, 2, 25);
    z.payload = Pattern(200, 9);
    edit(z);
    return ZkavFrame(z);
  };
  // A total of 30 is too small even for an empty frame, whose header and trailer alone take 32
  // bytes.
  const Case cases[] = {
      {"wrong checksum", make([](Zkav& z) { z.bad_checksum = true; }), kFrameVideo},
      {"unknown codec byte", make([](Zkav& z) { z.extension = ZkavPictureExt(352, 288, 7, 25); }), kFrameVideo},
      {"unknown layout", make([](Zkav& z) { z.extension = {0x90, 0, 0, 0, 0x91, 0, 0, 0}; }), kFrameVideo},
      {"items past the extension", make([](Zkav& z) { z.extension = {0x80, 0, 44, 36}; }), kFrameVideo},
      {"large item cut short", make([](Zkav& z) { z.extension = {0x81, 0, 2, 25, 0x82, 0, 0, 0}; }), kFrameVideo},
      {"total below its own header", make([](Zkav& z) { z.total_override = 30; }), kFrameVideo},
      {"total of zero", make([](Zkav& z) { z.total_override = 0; }), kFrameVideo},
  };
  for (const Case& c : cases) {
    Bytes b = c.frame;
    Append(b, Key(7, 100));
    Splitter t;
    const auto frames = t.Feed(b);
    // Only the first and last records are pinned down; resuming the search after damage may put
    // others in between.
    ASSERT_GE(frames.size(), 2u) << c.what;
    EXPECT_EQ(0u, frames.front()->payload_length) << c.what;
    EXPECT_EQ(100u, frames.back()->payload_length) << c.what;
    EXPECT_EQ(kVideoKey, frames.back()->video_kind) << c.what;
  }
}

TEST(Zkav, SequenceGapsMarkNonKeyFramesDamaged) {
  struct Case {
    uint32_t key_sequence, next;
    bool damaged;
  };
  // A repeated number is accepted, while a skipped or lower one is not. Going from 0xFFFFFFFF to 0
  // counts as a gap: the numbering is not treated as wrapping.
  const Case cases[] = {{5, 6, false}, {5, 5, false}, {5, 7, true}, {5, 4, true}, {0xFFFFFFFF, 0, true}};
  for (const Case& c : cases) {
    for (bool at_end : {false, true}) {
      Splitter t;
      Bytes b = Key(c.key_sequence, 100);
      Append(b, Predicted(c.next, 80));
      // Numbering continues from the damaged frame: after 5 and 7, frame 7 comes out empty but 8
      // is whole. Without this frame, the one under test ends the chunk instead.
      if (!at_end) Append(b, Predicted(c.next + 1, 60));
      const auto frames = t.Feed(b);
      ASSERT_GE(frames.size(), 2u);
      EXPECT_EQ(c.damaged ? 0u : 80u, frames[1]->payload_length)
          << c.key_sequence << " -> " << c.next << (at_end ? " at the end" : "");
      if (!at_end) {
        EXPECT_EQ(60u, frames.back()->payload_length);
      }
    }
  }
}

// A key frame after a gap is delivered whole, noting the loss: what follows it may still
// refer to the lost frames (an open GOP's leading pictures).
TEST(Zkav, SequenceGapBeforeAKeyFrameIsNoted) {
  struct Case {
    uint32_t first, key;
    bool predicted_between;
    uint32_t lost_before;
  };
  // lost_before marks a gap and does not count frames: 5, 6, 9 misses two numbers and 5, 7 misses
  // one, yet both expect 1. In the last row the closing predicted frame gets number 0.
  const Case cases[] = {{5, 6, false, 0}, {5, 7, true, 0}, {5, 9, true, 1}, {5, 7, false, 1},
                        {0xFFFFFFFE, 0xFFFFFFFF, false, 0}};
  for (const Case& c : cases) {
    Splitter t;
    Bytes b = Key(c.first, 100);
    if (c.predicted_between) Append(b, Predicted(c.first + 1, 80));
    Append(b, Key(c.key, 90));
    Append(b, Predicted(c.key + 1, 60));
    const auto frames = t.Feed(b);
    ASSERT_GE(frames.size(), c.predicted_between ? 4u : 3u) << c.first << " -> " << c.key;
    EXPECT_EQ(frames[0]->lost_before, 0u);
    const FrameInfo* key = frames[c.predicted_between ? 2 : 1];
    EXPECT_EQ(key->payload_length, 90u);
    EXPECT_EQ(key->lost_before, c.lost_before) << c.first << " -> " << c.key;
    EXPECT_EQ(frames.back()->lost_before, 0u);
  }
}

TEST(Zkav, AuxiliaryTextIsCheckedAgainstTheFrame) {
  auto aux = [](bool marker, int32_t text_delta) {
    Zkav z;
    z.type = 0xF1;
    z.subtype = 6;
    const Bytes text = Pattern(40, 4);
    if (marker) Append(z.payload, Bytes{0x88, 1, 2, 3, 4, 5, 6, 7});
    Bytes sub(8, 0);
    // The field counts the text plus the marker's 8 bytes when present: 40 or 48. A delta of -1000
    // makes -960, stored as 4294966336, so a huge unsigned length must be refused as well.
    PutLe32(sub, uint32_t(int32_t(text.size()) + text_delta + (marker ? 8 : 0)));
    Append(z.payload, sub);
    Append(z.payload, text);
    return ZkavFrame(z);
  };
  struct Case {
    bool marker;
    int32_t delta;
    bool accepted;
  };
  for (const Case& c : {Case{false, 0, true}, Case{true, 0, true}, Case{false, 1, false}, Case{false, -1000, false}}) {
    Splitter t;
    Bytes b = aux(c.marker, c.delta);
    // Taken before the key frame is appended, so it covers just the auxiliary frame.
    const Bytes copy = b;
    Append(b, Key(1, 50));
    const auto frames = t.Feed(b);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(kFrameOther, frames[0]->frame_type);
    EXPECT_EQ(c.accepted, frames[0]->payload_length != 0) << c.marker << " " << c.delta;
    if (c.accepted) {
      EXPECT_EQ(40u + (c.marker ? 8 : 0), frames[0]->extra2);
    }
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), b.begin()));  // the input stays untouched
    EXPECT_EQ(50u, frames[1]->payload_length);
  }
}

TEST(Zkav, AudioWithoutItsFormatIsIgnoredNotMisread) {
  Splitter t;
  Zkav z;
  z.type = 0xF0;
  // Two bytes are fewer than the 4 of a full audio extension, so no codec or rate can be taken
  // from it.
  z.extension = {0x83, 1};
  z.payload = Pattern(32, 1);
  const auto frames = t.Feed(ZkavFrame(z));
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(kFrameOther, frames[0]->frame_type);
}

TEST(Zkav, FramesTooLargeToReassembleAreDroppedAsDamaged) {
  // After the header a frame needs extension + payload + trailer bytes (8 + p + 8):
  // kMaxFrameBytes of them is too many, one less still fits.
  for (uint32_t payload : {kMaxFrameBytes - 16, kMaxFrameBytes - 17}) {
    Splitter t;
    Bytes b = Key(1, payload, 5);
    Append(b, Key(2, 64));
    std::vector<uint32_t> lengths;
    // Lengths are copied out after each block, so no record is used once the next block goes in.
    for (size_t at = 0; at < b.size(); at += 65536)
      for (const FrameInfo* f : t.Feed(Slice(b, at, at + 65536))) lengths.push_back(f->payload_length);
    const uint32_t want = payload + 16 >= kMaxFrameBytes ? 0 : payload;
    EXPECT_EQ((std::vector<uint32_t>{want, 64}), lengths) << payload;
  }
}

// A 4K camera's key frame of a few MiB, fed in the player's 64 KiB blocks, comes out whole;
// one too large to reassemble is counted once as given up (the player's dropped frames),
// and the key frame after it comes out.
TEST(Zkav, LargeKeyFramesPassAndTooLargeOnesAreCounted) {
  struct {
    uint32_t payload;
    uint32_t too_large;
  } cases[] = {{1u << 20, 0}, {kMaxFrameBytes - 17, 0}, {kMaxFrameBytes, 1}, {kMaxFrameBytes + 300000, 1}};
  for (const auto& c : cases) {
    Splitter t;
    Bytes b = Key(1, c.payload, 7);
    Append(b, Key(2, 64));
    std::vector<uint32_t> lengths;
    uint32_t counted = 0;
    for (size_t at = 0; at < b.size(); at += 65536) {
      for (const FrameInfo* f : t.Feed(Slice(b, at, at + 65536))) lengths.push_back(f->payload_length);
      // Summing works because taking the count also clears it. A frame spread over many blocks
      // must add 1 in total, not 1 per block.
      counted += t.s.TakeTooLarge();
    }
    EXPECT_EQ(counted, c.too_large) << c.payload;
    ASSERT_FALSE(lengths.empty()) << c.payload;
    EXPECT_EQ(lengths.front(), c.too_large ? 0u : c.payload) << c.payload;
    EXPECT_EQ(lengths.back(), 64u) << c.payload;
    EXPECT_EQ(t.s.TakeTooLarge(), 0u);
  }
}

TEST(Zkav, AChunkThatWouldOverflowTheAreaIsDropped) {
  const Bytes key = Key(1, 100);
  {
    // A header cut short keeps 10 bytes; a chunk one byte larger than the rest is lost.
    Splitter t;
    EXPECT_TRUE(t.Feed(Slice(key, 0, 10)).empty());
    // 10 held bytes plus this chunk make one byte more than the area. Feed still expects Input to
    // return 0, so the loss is not signalled as an error, and the next key frame must come out
    // alone.
    EXPECT_TRUE(t.Feed(Bytes(kReassemblyAreaSize - 9, 0x55)).empty());
    const auto frames = t.Feed(Key(2, 64));
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(64u, frames[0]->payload_length);
  }
  {
    // Exactly what is left still fits: the frame comes out whole.
    Splitter t;
    EXPECT_TRUE(t.Feed(Slice(key, 0, 10)).empty());
    Bytes rest = Slice(key, 10, key.size());
    Append(rest, Bytes{'Z', 'K', 'A', 'V'});  // so the frame is followed by a magic
    // 10 held bytes plus this size fill the area exactly. The filler behind the second magic is no
    // real frame, so only the first record is checked.
    rest.resize(kReassemblyAreaSize - 10, 0x55);
    const auto frames = t.Feed(rest);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(100u, frames[0]->payload_length);
  }
}

TEST(Zkav, NextKeyFrameSkipsNonKeyFramesAndResetForgetsHeldBytes) {
  Splitter t;
  Bytes b = Predicted(1, 10);
  Append(b, Key(2, 20));
  Append(b, Predicted(3, 30));
  // Calls Input directly, because Feed would drain the records through NextFrame before
  // NextKeyFrame could pick among them.
  ASSERT_EQ(0, t.s.Input(b.data(), uint32_t(b.size())));
  const FrameInfo* k = t.s.NextKeyFrame();
  ASSERT_NE(nullptr, k);
  EXPECT_EQ(20u, k->payload_length);
  // Looking for another key frame passes over predicted frame 3 and finds nothing more.
  EXPECT_EQ(nullptr, t.s.NextKeyFrame());

  const Bytes key = Key(4, 500);
  EXPECT_TRUE(t.Feed(Slice(key, 0, 300)).empty());
  t.s.Reset(2);  // keeps everything
  // The remaining 240 bytes complete the 540-byte frame only because the first 300 are still held.
  EXPECT_EQ(1u, t.Feed(Slice(key, 300, key.size())).size());
  EXPECT_TRUE(t.Feed(Slice(key, 0, 300)).empty());
  t.s.Reset(0);
  // The same 240 bytes now have no header in front of them, so they yield no record at all.
  EXPECT_TRUE(t.Feed(Slice(key, 300, key.size())).empty());
  // A null pointer or a zero length is refused with -1, unlike an oversized chunk, which is
  // dropped with a return of 0.
  EXPECT_EQ(-1, t.s.Input(nullptr, 5));
  EXPECT_EQ(-1, t.s.Input(key.data(), 0));
}
