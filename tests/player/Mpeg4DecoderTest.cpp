#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "player/Mpeg4Decoder.h"
#include "player/SlotPool.h"
#include "tests/player/MediaFixtures.h"

namespace {

using player::Mpeg4Decoder;
const uint8_t kVol[] = {0, 0, 1, 0x20};

TEST(Mpeg4Decoder, DecodesPackedPlanesLikeLibavcodec) {
  const auto frames = testmedia::Mpeg4Frames(352, 288, 25, 8, 4);
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_TRUE(frames[0].key);
  EXPECT_FALSE(frames[1].key);
  const auto ref = testmedia::ReferenceDecode(frames, false);
  ASSERT_EQ(ref.size(), 8u);
  Mpeg4Decoder::GlobalInit();
  Mpeg4Decoder dec;
  ASSERT_TRUE(dec.Create(704, 576));
  std::vector<uint8_t> out(player::PictureQueue::kSlotSize);
  for (size_t i = 0; i < frames.size(); ++i) {
    int w = 0, h = 0;
    ASSERT_EQ(dec.Decode(frames[i].bytes.data(), frames[i].bytes.size(), out.data(),
                         out.size(), &w, &h), 0) << i;
    ASSERT_EQ(w, 352);
    ASSERT_EQ(h, 288);
    // Two conforming decoders agree to within IDCT rounding.
    int worst = 0;
    for (size_t k = 0; k < ref[i].y.size(); ++k) worst = std::max(worst, std::abs(out[k] - ref[i].y[k]));
    EXPECT_LE(worst, 3) << i;
  }
}

// B-pictures are averaged with rounding the two decoders do differently; the picture in
// its place is still the same one.
double LumaPsnr(const std::vector<uint8_t>& out, const testmedia::YuvPicture& ref) {
  testmedia::YuvPicture p;
  p.y.assign(out.begin(), out.begin() + ref.y.size());
  return testmedia::LumaPsnr(p, ref);
}

// B-frames: the frame whose picture is held back is taken, not failed; pictures come out
// in display order, the last one at the end of the stream; a flush forgets it.
TEST(Mpeg4Decoder, BFramesHoldOnePictureBackWithoutFailing) {
  const auto frames = testmedia::Mpeg4BFrames(352, 288, 25, 20, 12, 2);
  ASSERT_EQ(frames.size(), 20u);
  const auto ref = testmedia::ReferenceDecode(frames, false);
  ASSERT_EQ(ref.size(), 20u);
  Mpeg4Decoder::GlobalInit();
  Mpeg4Decoder dec;
  ASSERT_TRUE(dec.Create(704, 576));
  std::vector<uint8_t> out(player::PictureQueue::kSlotSize);
  size_t shown = 0;
  int held = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    int w = 0, h = 0;
    const int r = dec.Decode(frames[i].bytes.data(), frames[i].bytes.size(), out.data(), out.size(), &w, &h);
    ASSERT_NE(r, -1) << i;
    if (r == 1) {
      ++held;
      continue;
    }
    EXPECT_GE(LumaPsnr(out, ref[shown]), 40) << shown;
    ++shown;
  }
  EXPECT_EQ(held, 1);
  int w = 0, h = 0;
  ASSERT_EQ(dec.Drain(out.data(), out.size(), &w, &h), 0);
  EXPECT_GE(LumaPsnr(out, ref[shown]), 40);
  EXPECT_EQ(shown + 1, ref.size());
  EXPECT_EQ(dec.Drain(out.data(), out.size(), &w, &h), -1);

  ASSERT_EQ(dec.Decode(frames[0].bytes.data(), frames[0].bytes.size(), out.data(), out.size(), &w, &h), 1);
  dec.Flush();
  EXPECT_EQ(dec.Drain(out.data(), out.size(), &w, &h), -1);
}

// A layer coded in data partitions would come out as garbage: its pictures are refused
// (the layer header says so), while other coding tools still decode.
TEST(Mpeg4Decoder, DataPartitionedLayersAreRefusedOtherToolsDecode) {
  struct Row {
    const char* tag;
    const char* options;
    bool decoded;
  } rows[] = {
      {"dp", "-data_partitioning 1", false},
      {"mq", "-mpeg_quant 1", true},
      {"qpel", "-flags +qpel", true},
  };
  Mpeg4Decoder::GlobalInit();
  std::vector<uint8_t> out(player::PictureQueue::kSlotSize);
  for (const Row& r : rows) {
    const auto frames = testmedia::Mpeg4FramesWith(352, 288, 25, 6, 3, r.tag, r.options);
    ASSERT_EQ(frames.size(), 6u) << r.tag;
    Mpeg4Decoder dec;
    ASSERT_TRUE(dec.Create(704, 576));
    for (size_t i = 0; i < frames.size(); ++i) {
      int w = 0, h = 0;
      EXPECT_EQ(dec.Decode(frames[i].bytes.data(), frames[i].bytes.size(), out.data(), out.size(), &w, &h),
                r.decoded ? 0 : -1)
          << r.tag << " " << i;
    }
  }
}

TEST(Mpeg4Decoder, LayerLargerThanCreatedForIsRefusedBeforeDecoding) {
  const auto frames = testmedia::Mpeg4Frames(352, 288, 25, 1, 1);
  ASSERT_FALSE(frames.empty());
  int w = 0, h = 0;
  ASSERT_EQ(player::PeekMpeg4VolSize(frames[0].bytes.data(), frames[0].bytes.size(), &w, &h),
            player::VolPeek::kSize);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 288);
  Mpeg4Decoder::GlobalInit();
  Mpeg4Decoder dec;
  ASSERT_TRUE(dec.Create(176, 144));
  std::vector<uint8_t> out(176 * 144 * 3 / 2, 0xEE);
  EXPECT_EQ(dec.Decode(frames[0].bytes.data(), frames[0].bytes.size(), out.data(), out.size(), &w, &h), -1);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
  // Garbage and truncation are refused without a picture.
  const std::vector<uint8_t> junk(300, 0x5A);
  EXPECT_EQ(dec.Decode(junk.data(), junk.size(), out.data(), out.size(), &w, &h), -1);
  EXPECT_EQ(dec.Decode(frames[0].bytes.data(), 20, out.data(), out.size(), &w, &h), -1);
  // A layer header cut short is refused rather than left to the decoder.
  const auto at = std::search(frames[0].bytes.begin(), frames[0].bytes.end(), std::begin(kVol), std::end(kVol));
  ASSERT_NE(at, frames[0].bytes.end());
  const std::vector<uint8_t> cut(frames[0].bytes.begin(), at + 6);
  EXPECT_EQ(player::PeekMpeg4VolSize(cut.data(), cut.size(), &w, &h), player::VolPeek::kUnreadable);
}

}  // namespace
