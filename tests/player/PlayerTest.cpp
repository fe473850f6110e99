// The player end to end: ZKAV streams of real video through Player_InputData from another
// thread, pictures into an in-memory window.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "platform/MemoryVideoWindow.h"
#include "platform/Thread.h"
#include "player/ColorConvert.h"
#include "player/Player.h"
#include "player/PlayerInstance.h"
#include "player/SlotPool.h"
#include "player/SoundPath.h"
#include "voxdec/Voxdec.h"
#include "tests/player/MediaFixtures.h"

namespace {

using testmedia::WaitFor;

using testmedia::CodedFrame;

class PlayerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(Player_Init(), 0); }
  void TearDown() override { Player_Cleanup(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PlayerEnvironment);

struct Frame {
  std::vector<uint8_t> bytes;
};

// One ZKAV frame per element, fed at `rate` frames per second in random chunk sizes.
class Feeder {
 public:
  Feeder(std::vector<std::vector<uint8_t>> frames, int rate, uint32_t seed = 7)
      : frames_(std::move(frames)), rate_(rate), rng_(seed) {}
  void Start() {
    thread_.Start([this] { Run(); }, "feeder");
  }
  bool Join(uint32_t ms = 20000) { return thread_.Join(ms); }
  int refused() const { return refused_; }

 private:
  void Run() {
    const uint32_t start = platform::TickCount();
    std::uniform_int_distribution<uint32_t> chunk(1, 3000);
    for (size_t i = 0; i < frames_.size(); ++i) {
      const uint32_t due = start + static_cast<uint32_t>(i * 1000 / rate_);
      while (static_cast<int32_t>(due - platform::TickCount()) > 0) platform::Sleep(1);
      const auto& f = frames_[i];
      for (size_t at = 0; at < f.size();) {
        const uint32_t n = std::min<uint32_t>(chunk(rng_), static_cast<uint32_t>(f.size() - at));
        if (Player_InputData(f.data() + at, n) != 0) ++refused_;
        at += n;
      }
    }
    // Frames are cut from full input blocks only; filler pushes the last ones through.
    const auto tail = testmedia::ZkavOtherFrame(std::vector<uint8_t>(2000, 0));
    for (int i = 0; i < 4; ++i) Player_InputData(tail.data(), static_cast<uint32_t>(tail.size()));
  }

  std::vector<std::vector<uint8_t>> frames_;
  int rate_;
  std::mt19937 rng_;
  std::atomic<int> refused_{0};
  platform::Thread thread_;
};

std::vector<std::vector<uint8_t>> Zkav(const std::vector<CodedFrame>& frames, uint8_t codec_byte,
                                       int w, int h, int rate, uint32_t* seq) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& f : frames)
    out.push_back(f.key ? testmedia::ZkavKeyFrame((*seq)++, codec_byte, w, h, rate, f.bytes)
                        : testmedia::ZkavPredictedFrame((*seq)++, f.bytes));
  return out;
}

std::vector<uint8_t> ExpectedBgr(const testmedia::YuvPicture& p) {
  return testmedia::ReferenceBgr(p, player::BgrStride(p.width));
}

std::vector<uint8_t> WavData(const std::string& path) { return testmedia::ReadWav(path).data; }

std::string WavPath(const char* name) {
  const std::string path = std::string(TARVO_BINARY_DIR) + "/tests/player/" + name + ".wav";
  std::remove(path.c_str());
  return path;
}

// A CIF H.264 stream at 25 frames per second with 40 ms of A-law sound after each picture;
// `sound` collects the payloads in order.
std::vector<std::vector<uint8_t>> WithSound(const std::vector<CodedFrame>& coded, uint32_t* seq,
                                            std::vector<uint8_t>* sound, uint32_t pattern = 0) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& f : coded) {
    auto v = f.key ? testmedia::ZkavKeyFrame((*seq)++, 2, 352, 288, 25, f.bytes)
                   : testmedia::ZkavPredictedFrame((*seq)++, f.bytes);
    const auto pcm = testmedia::Pattern(320, pattern++);
    if (sound) sound->insert(sound->end(), pcm.begin(), pcm.end());
    // Sequence numbers count the pictures; a gap among them marks a damaged stream.
    const auto a = testmedia::ZkavAudioFrame(*seq, ADEC_TYPE_G711A, 2, pcm);
    v.insert(v.end(), a.begin(), a.end());
    out.push_back(std::move(v));
  }
  return out;
}

// Runs first: nothing played yet (on the first of repeated runs).
TEST(Player, OperationsBeforeAndAroundPlay) {
  static bool first = true;
  if (first) {
    EXPECT_EQ(Player_GetFrameRate(), 5);
  }
  first = false;
  EXPECT_EQ(Player_IsAboveCif(), 0);
  const uint8_t b = 0;
  // Without a renderer no thread takes bytes in; none are taken either.
  EXPECT_EQ(Player_Play(nullptr), 1);
  EXPECT_EQ(Player_InputData(&b, 1), 1);
  platform::MemoryVideoWindow window;
  ASSERT_EQ(Player_Play(&window), 0);
  EXPECT_EQ(Player_GetFrameRate(), 0);
  EXPECT_EQ(Player_InputData(nullptr, 10), 1);
  EXPECT_EQ(Player_InputData(&b, 0), 1);
  // A chunk larger than the whole buffer can ever hold is refused, not retried forever.
  std::vector<uint8_t> huge(81 * 2048);
  EXPECT_EQ(Player_InputData(huge.data(), static_cast<uint32_t>(huge.size())), 1);
  EXPECT_EQ(Player_Stop(), 0);
  EXPECT_EQ(Player_Stop(), 0);
  EXPECT_EQ(Player_InputData(&b, 1), 1);
}

TEST(Player, PlaysH264AtTheStreamRateWithLibavcodecPictures) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 50, 25);
  ASSERT_EQ(coded.size(), 50u);
  const auto ref = testmedia::ReferenceDecode(coded, true);
  uint32_t seq = 1;
  platform::MemoryVideoWindow window(352, 288, 4);
  ASSERT_EQ(Player_Play(&window), 0);
  Feeder feeder(Zkav(coded, 2, 352, 288, 25, &seq), 25);
  feeder.Start();
  ASSERT_TRUE(feeder.Join());
  EXPECT_EQ(feeder.refused(), 0);
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 48; }, 3000)) << window.PresentCount();
  EXPECT_EQ(Player_GetFrameRate(), 25);
  EXPECT_EQ(Player_IsAboveCif(), 0);
  Player_Stop();

  const auto kept = window.KeptPictures();
  ASSERT_EQ(kept.size(), 4u);
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i].width, 352);
    EXPECT_TRUE(kept[i].bgr == ExpectedBgr(ref[i])) << "picture " << i;
  }
  // Paced by the display timer, not by arrival: the median gap is the nominal 40 ms.
  auto ticks = window.PresentTicks();
  std::vector<uint32_t> gaps;
  for (size_t i = 1; i < ticks.size(); ++i) gaps.push_back(ticks[i] - ticks[i - 1]);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  EXPECT_NEAR(gaps[gaps.size() / 2], 40, 8);
}

// A stream that pauses for over a second is taken as paused and the display timer idles;
// the first picture after the pause must still wake it, and every one is shown.
TEST(Player, PicturesAfterAPauseAreShown) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 40, 40);
  uint32_t seq = 1;
  auto frames = Zkav(coded, 2, 352, 288, 25, &seq);
  std::vector<std::vector<uint8_t>> second(frames.begin() + 20, frames.end());
  frames.resize(20);
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(&window), 0);
  for (auto* part : {&frames, &second}) {
    const size_t before = window.PresentCount();
    Feeder feeder(*part, 25);
    feeder.Start();
    ASSERT_TRUE(feeder.Join());
    EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= before + 19; }, 3000))
        << window.PresentCount();
    platform::Sleep(1500);  // past the second after which the stream counts as paused
  }
  Player_Stop();
}

TEST(Player, PlaysMpeg4) {
  const auto coded = testmedia::Mpeg4Frames(352, 288, 25, 25, 12);
  ASSERT_EQ(coded.size(), 25u);
  // libavcodec's own pictures, converted independently.
  const auto expect = testmedia::ReferenceDecode(coded, false);
  uint32_t seq = 1;
  platform::MemoryVideoWindow window(352, 288, 3);
  ASSERT_EQ(Player_Play(&window), 0);
  Feeder feeder(Zkav(coded, 1, 352, 288, 25, &seq), 25);
  feeder.Start();
  ASSERT_TRUE(feeder.Join());
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 23; }, 3000)) << window.PresentCount();
  Player_Stop();
  const auto kept = window.KeptPictures();
  ASSERT_EQ(kept.size(), 3u);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(kept[i].bgr == ExpectedBgr(expect[i])) << i;
}

// A D1 key frame is refused and flags above-CIF; a CIF stream after it plays. Predicted
// frames before the first key frame never reach the window.
TEST(Player, AboveCifRefusedAndPredictedBeforeKeyNeverShown) {
  const auto d1 = testmedia::H264Frames(704, 576, 25, 5, 5);
  const auto cif = testmedia::H264Frames(352, 288, 25, 30, 15);
  ASSERT_EQ(cif.size(), 30u);
  const auto ref = testmedia::ReferenceDecode(cif, true);
  uint32_t seq = 1;
  platform::MemoryVideoWindow window(352, 288, 1);
  ASSERT_EQ(Player_Play(&window), 0);
  auto frames = Zkav(d1, 2, 704, 576, 25, &seq);
  {
    Feeder f1(frames, 50);
    f1.Start();
    ASSERT_TRUE(f1.Join());
  }
  EXPECT_TRUE(WaitFor([] { return Player_IsAboveCif() == 1; }, 2000));
  EXPECT_EQ(window.PresentCount(), 0u);
  EXPECT_EQ(Player_GetFrameRate(), 0);

  // The CIF stream starts in the middle of a group: frames 1..14 are predicted.
  std::vector<CodedFrame> tail(cif.begin() + 1, cif.end());
  Feeder f2(Zkav(tail, 2, 352, 288, 25, &seq), 25);
  f2.Start();
  ASSERT_TRUE(f2.Join());
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 14; }, 3000));
  EXPECT_EQ(Player_IsAboveCif(), 0);
  Player_Stop();
  EXPECT_LE(window.PresentCount(), 15u);
  const auto kept = window.KeptPictures();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].bgr == ExpectedBgr(ref[15]));
}

// The user's F/s counts pictures shown: while the picture is frozen after a loss (waiting
// for the next key frame of a long group) it falls to 0, which the status line shows as
// "Buffering now...", while the display keeps the stream's pace for when pictures return.
TEST(Player, ShownRateFallsToNoneWhileThePictureIsFrozen) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 110, 80);
  ASSERT_EQ(coded.size(), 110u);
  uint32_t seq = 1;
  auto frames = Zkav(coded, 2, 352, 288, 25, &seq);
  frames.erase(frames.begin() + 15);  // its sequence number is skipped: a loss
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(&window), 0);
  Feeder feeder(frames, 25);
  feeder.Start();
  EXPECT_TRUE(WaitFor([] { return Player_GetShownRate() >= 5; }, 5000));
  EXPECT_TRUE(WaitFor([] { return Player_GetShownRate() == 0; }, 8000));
  const size_t frozen_at = window.PresentCount();
  EXPECT_LE(frozen_at, 15u);
  EXPECT_EQ(Player_GetFrameRate(), 25);
  // Back at the key frame.
  EXPECT_TRUE(WaitFor([] { return Player_GetShownRate() > 0; }, 8000));
  EXPECT_GT(window.PresentCount(), frozen_at);
  ASSERT_TRUE(feeder.Join());
  Player_Stop();
}

// H.265 (ZKAV coding byte 5) plays picture for picture as libavcodec decodes it; a 10-bit
// stream before it is refused with its reason, which the pictures clear.
TEST(Player, PlaysH265AndSaysWhyTenBitIsNotShown) {
  const std::string src = testmedia::LavfiSource(352, 288, 25, 12);
  const auto deep = testmedia::EncodedFrames(
      "h265", "player_h265_10bit",
      src + " -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=6:bframes=0");
  const auto main = testmedia::EncodedFrames(
      "h265", "player_h265_main",
      src + " -pix_fmt yuv420p -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=6:bframes=0");
  ASSERT_EQ(deep.size(), 12u);
  ASSERT_EQ(main.size(), 12u);
  const auto ref = testmedia::ReferenceDecodeOf(main, "h265");
  uint32_t seq = 1;
  platform::MemoryVideoWindow window(352, 288, 12);
  ASSERT_EQ(Player_Play(&window), 0);
  char reason[80] = "x";
  EXPECT_EQ(Player_GetRefusal(reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "");
  {
    Feeder f(Zkav(deep, 5, 352, 288, 25, &seq), 50);
    f.Start();
    ASSERT_TRUE(f.Join());
  }
  EXPECT_TRUE(WaitFor([&] { return Player_GetRefusal(reason, sizeof reason) == 0; }, 3000));
  EXPECT_STREQ(reason, "H.265 10-bit pictures are not shown");
  // Cut to the room given, and terminated.
  char short_reason[6];
  EXPECT_EQ(Player_GetRefusal(short_reason, sizeof short_reason), 0);
  EXPECT_STREQ(short_reason, "H.265");
  EXPECT_EQ(window.PresentCount(), 0u);

  Feeder f(Zkav(main, 5, 352, 288, 25, &seq), 25);
  f.Start();
  ASSERT_TRUE(f.Join());
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 12; }, 3000)) << window.PresentCount();
  EXPECT_EQ(Player_GetRefusal(reason, sizeof reason), 1);
  Player_Stop();
  const auto kept = window.KeptPictures();
  ASSERT_EQ(kept.size(), 12u);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(kept[i].bgr == ExpectedBgr(ref[i])) << i;
}

// The limit raised, a 720p stream plays at its size; a key frame above the limit is refused
// with a reason instead of the CIF flag.
TEST(Player, RaisedLimitShowsLargerPicturesAndRefusesAboveIt) {
  const auto hd = testmedia::EncodedFrames(
      "h264", "player_h264_720p",
      testmedia::LavfiSource(1280, 720, 25, 10) +
          " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -tune zerolatency -g 10 -bf 0");
  ASSERT_EQ(hd.size(), 10u);
  uint32_t seq = 1;
  platform::MemoryVideoWindow window(640, 360, 1);
  Player_SetMaxPicture(1280, 720);
  ASSERT_EQ(Player_Play(&window), 0);
  {
    Feeder f(Zkav(hd, 2, 1920, 1080, 25, &seq), 50);  // a header saying more than the limit
    f.Start();
    ASSERT_TRUE(f.Join());
  }
  char reason[80];
  EXPECT_TRUE(WaitFor([&] { return Player_GetRefusal(reason, sizeof reason) == 0; }, 3000));
  EXPECT_STREQ(reason, "H.264 pictures of 1920x1080 are not shown (at most 1280x720)");
  EXPECT_EQ(Player_IsAboveCif(), 0);
  Feeder f(Zkav(hd, 2, 1280, 720, 25, &seq), 25);
  f.Start();
  ASSERT_TRUE(f.Join());
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 10; }, 3000)) << window.PresentCount();
  Player_Stop();
  Player_SetMaxPicture(0, 0);
  const auto last = window.LastPicture();
  EXPECT_EQ(last.width, 1280);
  EXPECT_EQ(last.height, 720);
  const auto ref = testmedia::ReferenceDecode(hd, true);
  EXPECT_TRUE(window.KeptPictures()[0].bgr == ExpectedBgr(ref[0]));
}

// CIF, then 1080p, then CIF again in one stream: each part's key frame makes a decoder for
// its size, and every picture is shown at its own size, as libavcodec decodes it.
TEST(Player, SizeChangesMidStreamShowEveryPictureAtItsSize) {
  const auto cif = testmedia::H264Frames(352, 288, 25, 8, 8);
  const auto hd = testmedia::EncodedFrames(
      "h264", "player_h264_1080p",
      testmedia::LavfiSource(1920, 1080, 25, 8) +
          " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -tune zerolatency -g 8 -bf 0");
  ASSERT_EQ(cif.size(), 8u);
  ASSERT_EQ(hd.size(), 8u);
  uint32_t seq = 1;
  auto frames = Zkav(cif, 2, 352, 288, 25, &seq);
  for (auto& f : Zkav(hd, 2, 1920, 1080, 25, &seq)) frames.push_back(std::move(f));
  for (auto& f : Zkav(cif, 2, 352, 288, 25, &seq)) frames.push_back(std::move(f));
  platform::MemoryVideoWindow window(640, 360, 24);
  Player_SetMaxPicture(1920, 1080);
  ASSERT_EQ(Player_Play(&window), 0);
  Feeder feeder(frames, 25);
  feeder.Start();
  ASSERT_TRUE(feeder.Join());
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 24; }, 5000)) << window.PresentCount();
  Player_Stop();
  Player_SetMaxPicture(0, 0);
  const auto kept = window.KeptPictures();
  ASSERT_EQ(kept.size(), 24u);
  const auto small = testmedia::ReferenceDecode(cif, true), big = testmedia::ReferenceDecode(hd, true);
  for (size_t i = 0; i < kept.size(); ++i) {
    const bool is_big = i >= 8 && i < 16;
    EXPECT_EQ(kept[i].width, is_big ? 1920 : 352) << i;
    EXPECT_TRUE(kept[i].bgr == ExpectedBgr(is_big ? big[i - 8] : small[i % 8])) << i;
  }
}

// One CIF stream: the MPEG-4 frames, then the H.264 ones.
std::vector<std::vector<uint8_t>> Mpeg4ThenH264(const std::vector<CodedFrame>& m4,
                                                const std::vector<CodedFrame>& h264) {
  uint32_t seq = 1;
  auto frames = Zkav(m4, 1, 352, 288, 25, &seq);
  const auto second = Zkav(h264, 8, 352, 288, 25, &seq);
  frames.insert(frames.end(), second.begin(), second.end());
  return frames;
}

TEST(Player, SwitchesFromMpeg4ToH264AtAKeyFrame) {
  const auto m4 = testmedia::Mpeg4Frames(352, 288, 25, 10, 10);
  const auto h264 = testmedia::H264Frames(352, 288, 25, 10, 10);
  const auto ref = testmedia::ReferenceDecode(h264, true);
  const auto frames = Mpeg4ThenH264(m4, h264);
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(&window), 0);
  Feeder feeder(frames, 25);
  feeder.Start();
  ASSERT_TRUE(feeder.Join());
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 18; }, 3000)) << window.PresentCount();
  // The window shows the last H.264 picture once the queue ran dry.
  platform::Sleep(200);
  Player_Stop();
  EXPECT_TRUE(window.LastPicture().bgr == ExpectedBgr(ref.back()));
}

// Frames of the old codec still queued when the new one's key frame comes in (the decoder
// lagging, as on a loaded machine, or a burst) are decoded with their own codec.
TEST(Player, FramesOfTheOldCodecStillQueuedAtTheSwitchAreShown) {
  const auto m4 = testmedia::Mpeg4Frames(352, 288, 25, 8, 8);
  const auto h264 = testmedia::H264Frames(352, 288, 25, 8, 8);
  auto expect = testmedia::ReferenceDecode(m4, false);
  for (auto& p : testmedia::ReferenceDecode(h264, true)) expect.push_back(std::move(p));
  ASSERT_EQ(expect.size(), 16u);
  const auto frames = Mpeg4ThenH264(m4, h264);
  platform::MemoryVideoWindow window(352, 288, 16);
  ASSERT_EQ(Player_Play(&window), 0);
  // All at once: the queue holds the 16 frames (too few to count as a backlog to skip),
  // while the display takes one picture each 40 ms.
  Feeder feeder(frames, 1000);
  feeder.Start();
  ASSERT_TRUE(feeder.Join());
  EXPECT_EQ(Player_EndOfInput(), 0);
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 16; }, 5000)) << window.PresentCount();
  Player_Stop();
  const auto kept = window.KeptPictures();
  ASSERT_EQ(kept.size(), 16u);
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_TRUE(kept[i].bgr == ExpectedBgr(expect[i])) << (i < 8 ? "MPEG-4 " : "H.264 ") << i % 8;
}

// The pictures the player must show for a stream, decoded by the same library alone.
std::vector<testmedia::YuvPicture> Expected(const std::vector<CodedFrame>& frames, bool h264) {
  return testmedia::ReferenceDecode(frames, h264);
}

std::vector<CodedFrame> BFrameStream(bool h264, int count, const char* source) {
  return h264 ? testmedia::H264BFrames(352, 288, 25, count, 50, "high", 2, source)
              : testmedia::Mpeg4BFrames(352, 288, 25, count, 12, 2, source);
}

// A picture held back for B-frames is not damage: from the first key frame on every
// picture shows, in order, and the first one soon after the key frame came in.
TEST(Player, BFrameStreamsPlayEveryPictureFromTheFirstKeyFrame) {
  for (bool h264 : {true, false}) {
    const auto coded = BFrameStream(h264, 40, "testsrc");
    ASSERT_EQ(coded.size(), 40u);
    const auto ref = Expected(coded, h264);
    ASSERT_EQ(ref.size(), 40u);
    uint32_t seq = 1;
    platform::MemoryVideoWindow window(352, 288, 40);
    ASSERT_EQ(Player_Play(&window), 0);
    const uint32_t start = platform::TickCount();
    Feeder feeder(Zkav(coded, h264 ? 2 : 1, 352, 288, 25, &seq), 25);
    feeder.Start();
    ASSERT_TRUE(feeder.Join());
    // The decoder still holds pictures for frames that never came; the end of the input
    // brings them out.
    EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 38; }, 3000)) << window.PresentCount();
    EXPECT_EQ(Player_EndOfInput(), 0);
    EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 40; }, 3000)) << window.PresentCount();
    platform::Sleep(100);
    EXPECT_EQ(window.PresentCount(), 40u);
    Player_Stop();
    const auto ticks = window.PresentTicks();
    ASSERT_FALSE(ticks.empty());
    // The next key frame is two seconds on; the first picture must not wait for it.
    EXPECT_LT(ticks[0] - start, 1000u) << (h264 ? "H.264" : "MPEG-4");
    const auto kept = window.KeptPictures();
    EXPECT_LE(kept.size(), 40u);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(kept[i].bgr == ExpectedBgr(ref[i])) << i;
  }
}

// A file player feeds while the backlog is small and ends once it is empty: empty must
// mean every picture is on screen, also the frame being decoded or drawn, the last frame
// the parser finds at the end and the pictures a decoder holds back for reordering.
TEST(Player, TheBacklogEmptiesOnlyOnceEveryPictureIsShown) {
  struct Row {
    const char* name;
    std::vector<CodedFrame> coded;
    int codec;
  } rows[] = {{"H.264 Baseline", testmedia::H264Frames(352, 288, 25, 30, 25), 2},
              {"H.264 with B-frames", BFrameStream(true, 30, "testsrc"), 2},
              {"MPEG-4 with B-frames", BFrameStream(false, 30, "testsrc"), 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.coded.size(), 30u);
    uint32_t seq = 1;
    platform::MemoryVideoWindow window(352, 288, 0);
    ASSERT_EQ(Player_Play(&window), 0);
    Feeder feeder(Zkav(row.coded, row.codec, 352, 288, 25, &seq), 25);
    feeder.Start();
    ASSERT_TRUE(feeder.Join());
    EXPECT_EQ(Player_EndOfInput(), 0);
    uint32_t blocks = 1, frames = 1;
    const uint32_t start = platform::TickCount();
    while ((blocks || frames) && platform::TickCount() - start < 5000) {
      Player_GetBacklog(&blocks, &frames);
      usleep(100);
    }
    EXPECT_EQ(blocks + frames, 0u);
    EXPECT_EQ(window.PresentCount(), 30u);
    Player_Stop();
  }
}

// Stop in the middle of a B-frame stream leaves pictures in the decoder; the next
// channel must never show one of them.
TEST(Player, AfterAChannelSwitchNoPictureOfThePreviousStreamIsShown) {
  for (bool h264 : {true, false}) {
    const auto first = BFrameStream(h264, 20, "testsrc");
    const auto second = BFrameStream(h264, 20, "testsrc2");
    ASSERT_EQ(second.size(), 20u);
    const auto ref = Expected(second, h264);
    uint32_t seq = 1;
    {
      platform::MemoryVideoWindow window(352, 288, 0);
      ASSERT_EQ(Player_Play(&window), 0);
      Feeder feeder(Zkav(first, h264 ? 2 : 1, 352, 288, 25, &seq), 100);
      feeder.Start();
      ASSERT_TRUE(feeder.Join());
      ASSERT_TRUE(WaitFor([&] { return window.PresentCount() >= 10; }, 3000));
      Player_Stop();
    }
    seq = 1;
    platform::MemoryVideoWindow window(352, 288, 20);
    ASSERT_EQ(Player_Play(&window), 0);
    Feeder feeder(Zkav(second, h264 ? 2 : 1, 352, 288, 25, &seq), 50);
    feeder.Start();
    ASSERT_TRUE(feeder.Join());
    EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 18; }, 3000)) << window.PresentCount();
    Player_Stop();
    const auto kept = window.KeptPictures();
    ASSERT_GE(kept.size(), 18u);
    for (size_t i = 0; i < kept.size(); ++i)
      EXPECT_TRUE(kept[i].bgr == ExpectedBgr(ref[i])) << (h264 ? "H.264 " : "MPEG-4 ") << i;
  }
}

TEST(Player, StopAndPlayCycles) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 12, 6);
  for (int cycle = 0; cycle < 4; ++cycle) {
    uint32_t seq = 1;
    platform::MemoryVideoWindow window(352, 288, 0);
    ASSERT_EQ(Player_Play(&window), 0);
    Player_SetRotate(cycle & 1);
    Feeder feeder(Zkav(coded, 2, 352, 288, 25, &seq), 100, cycle);
    feeder.Start();
    if (cycle == 3) platform::Sleep(40);
    else ASSERT_TRUE(feeder.Join());
    EXPECT_EQ(Player_Stop(), 0);  // mid-stream on the last cycle
    ASSERT_TRUE(feeder.Join());
    const size_t shown = window.PresentCount();
    platform::Sleep(60);
    EXPECT_EQ(window.PresentCount(), shown);  // no timer left running
    const uint8_t b = 0;
    EXPECT_EQ(Player_InputData(&b, 1), 1);
  }
}

// With the queues full the parse thread waits, the input buffer fills, and the feeder
// blocks until Player_Stop lets it go.
TEST(Player, FullInputBufferBlocksTheFeederUntilStop) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 12, 6);
  std::vector<std::vector<uint8_t>> frames;
  uint32_t seq = 1;
  // Declared at 1 frame per second: the display drains almost nothing.
  for (int i = 0; i < 40; ++i)
    for (auto& f : Zkav(coded, 2, 352, 288, 1, &seq)) frames.push_back(std::move(f));
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(&window), 0);
  std::atomic<bool> done{false};
  std::atomic<int> last{-1};
  platform::Thread feeder;
  feeder.Start([&] {
    for (const auto& f : frames) {
      last = Player_InputData(f.data(), static_cast<uint32_t>(f.size()));
      if (last != 0) break;
    }
    done = true;
  });
  platform::Sleep(800);
  EXPECT_FALSE(done);
  const uint32_t before = platform::TickCount();
  Player_Stop();
  ASSERT_TRUE(feeder.Join(2000));
  EXPECT_EQ(last, 1);
  EXPECT_LT(platform::TickCount() - before, 1000u);
}

// The live path's input never waits: with the queues full it refuses at once, and the
// feeder gets through all its frames, counting what was refused.
TEST(Player, FullInputBufferRefusesTheLiveFeederAtOnce) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 12, 6);
  std::vector<std::vector<uint8_t>> frames;
  uint32_t seq = 1;
  for (int i = 0; i < 40; ++i)
    for (auto& f : Zkav(coded, 2, 352, 288, 1, &seq)) frames.push_back(std::move(f));
  platform::MemoryVideoWindow window(352, 288, 0);
  const PLAYER_HANDLE p = Player_Create();
  ASSERT_NE(p, 0u);
  ASSERT_EQ(Player_Play(p, &window), 0);
  int refused = 0;
  platform::Thread feeder;
  std::atomic<bool> done{false};
  feeder.Start([&] {
    for (const auto& f : frames)
      if (Player_InputDataNoWait(p, f.data(), static_cast<uint32_t>(f.size())) != 0) ++refused;
    done = true;
  });
  EXPECT_TRUE(feeder.Join(10000)) << "the feeder never waits for the player";
  EXPECT_TRUE(done);
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, static_cast<int>(frames.size()));
  Player_Stop(p);
  const uint8_t b = 0;
  EXPECT_EQ(Player_InputDataNoWait(p, &b, 1), 1) << "a stopped player refuses";
  Player_Destroy(p);
  EXPECT_EQ(Player_InputDataNoWait(p, &b, 1), 1) << "so does a handle that is gone";
}

// A backlog of compressed frames at a shown key frame turns skip mode on, and the rest of
// the group is dropped; the next write into a nearly empty input buffer turns it off and
// the next key frame is shown.
TEST(Player, BacklogAtAShownKeyFrameSkipsToTheNextKeyFrame) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 30, 30);
  ASSERT_EQ(coded.size(), 30u);
  uint32_t seq = 1;
  // Declared at 5 frames per second but sent at once: the queue is full long before the
  // first picture is shown.
  auto frames = Zkav(coded, 2, 352, 288, 5, &seq);
  const auto next_key = testmedia::ZkavKeyFrame(seq++, 2, 352, 288, 5, coded[0].bytes);
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(&window), 0);
  Feeder feeder(frames, 1000);
  feeder.Start();
  ASSERT_TRUE(feeder.Join());
  EXPECT_TRUE(WaitFor([] { return player::ThePlayer().SkipMode(); }, 2000));
  // What was queued plays out at 5 per second; the frames routed since were dropped.
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 19; }, 5000)) << window.PresentCount();
  platform::Sleep(600);
  const size_t shown = window.PresentCount();
  EXPECT_LT(shown, 28u);
  EXPECT_TRUE(player::ThePlayer().SkipMode());
  ASSERT_EQ(Player_InputData(next_key.data(), static_cast<uint32_t>(next_key.size())), 0);
  EXPECT_FALSE(player::ThePlayer().SkipMode());
  const auto tail = testmedia::ZkavOtherFrame(std::vector<uint8_t>(6000, 0));
  ASSERT_EQ(Player_InputData(tail.data(), static_cast<uint32_t>(tail.size())), 0);
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() == shown + 1; }, 2000));
  Player_Stop();
}

// The sound that was admitted plays in order, without gaps or repeats; a damaged frame
// stops admission until the next usable key frame.
TEST(PlayerSound, AdmittedSoundPlaysInOrderAndDamageStopsItUntilTheNextKeyFrame) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 50, 25);
  ASSERT_EQ(coded.size(), 50u);
  const std::string path = WavPath("player_sound");
  Player_SetAudioDevice(("wav:" + path).c_str());
  Player_EnableAudio(1);
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(&window), 0);
  uint32_t seq = 1;
  std::vector<uint8_t> admitted, dropped;
  auto frames = WithSound(std::vector<CodedFrame>(coded.begin(), coded.begin() + 20), &seq, &admitted);
  // A frame whose header checksum is wrong, then the rest of the group with sound that must
  // not be played, then the next group.
  auto damaged = testmedia::ZkavPredictedFrame(seq++, coded[20].bytes);
  damaged[23] ^= 0x55;
  frames.push_back(damaged);
  for (auto& f : WithSound(std::vector<CodedFrame>(coded.begin() + 21, coded.begin() + 25), &seq, &dropped, 500))
    frames.push_back(std::move(f));
  for (auto& f : WithSound(std::vector<CodedFrame>(coded.begin() + 25, coded.end()), &seq, &admitted, 1000))
    frames.push_back(std::move(f));
  Feeder feeder(frames, 25);
  feeder.Start();
  ASSERT_TRUE(feeder.Join());
  const auto expect = testmedia::DecodeAudio(admitted, ADEC_TYPE_G711A);
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 40; }, 5000)) << window.PresentCount();
  EXPECT_TRUE(testmedia::WaitForWavBytes(path, expect.size() - 3 * 2560));
  Player_Stop();
  EXPECT_GE(window.PresentCount(), 40u);
  const auto wav = WavData(path);
  ASSERT_GE(wav.size(), expect.size() - 3 * 2560);
  ASSERT_LE(wav.size(), expect.size());
  EXPECT_TRUE(std::equal(wav.begin(), wav.end(), expect.begin()));
  EXPECT_EQ(player::ThePcmPool().Outstanding(), 0u);

  // A new channel without Player_EnableAudio(1) has pictures and no sound.
  const std::string silent = WavPath("player_silent");
  Player_SetAudioDevice(("wav:" + silent).c_str());
  platform::MemoryVideoWindow second(352, 288, 0);
  ASSERT_EQ(Player_Play(&second), 0);
  seq = 1;
  Feeder again(WithSound(std::vector<CodedFrame>(coded.begin(), coded.begin() + 25), &seq, nullptr), 50);
  again.Start();
  ASSERT_TRUE(again.Join());
  EXPECT_TRUE(WaitFor([&] { return second.PresentCount() >= 20; }, 3000));
  Player_Stop();
  EXPECT_TRUE(WavData(silent).empty());
}

// Skip mode keeps sound out even right after a key frame; the predicted frame it drops
// keeps sound out after skip mode ends, until the next key frame.
TEST(PlayerSound, SkipModeStopsSoundUntilTheNextKeyFrame) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 25, 25);
  ASSERT_EQ(coded.size(), 25u);
  const std::string path = WavPath("player_skip_sound");
  Player_SetAudioDevice(("wav:" + path).c_str());
  Player_EnableAudio(1);
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(&window), 0);
  uint32_t seq = 1;
  std::vector<uint8_t> stream;
  auto add = [&](const std::vector<uint8_t>& f) { stream.insert(stream.end(), f.begin(), f.end()); };
  auto sound = [&](uint32_t first, std::vector<uint8_t>* kept) {
    for (uint32_t i = 0; i < 8; ++i) {
      const auto pcm = testmedia::Pattern(1280, first + i);
      if (kept) kept->insert(kept->end(), pcm.begin(), pcm.end());
      add(testmedia::ZkavAudioFrame(seq, ADEC_TYPE_G711A, 2, pcm));
    }
  };
  auto flush = [&] {
    add(testmedia::ZkavOtherFrame(std::vector<uint8_t>(4100, 0)));
    ASSERT_EQ(Player_InputData(stream.data(), static_cast<uint32_t>(stream.size())), 0);
    stream.clear();
  };
  // At 5 frames per second the queue is full when the first key frame is shown: skip mode
  // goes on while the key frame, sound and predicted frame behind it still wait in the input.
  add(testmedia::ZkavKeyFrame(seq++, 2, 352, 288, 5, coded[0].bytes));
  for (size_t i = 1; i < 21; ++i) add(testmedia::ZkavPredictedFrame(seq++, coded[i].bytes));
  add(testmedia::ZkavKeyFrame(seq++, 2, 352, 288, 5, coded[0].bytes));
  sound(0, nullptr);
  add(testmedia::ZkavPredictedFrame(seq++, coded[1].bytes));
  flush();
  ASSERT_TRUE(WaitFor([] { return player::ThePlayer().SkipMode(); }, 2000));
  platform::Sleep(1000);  // two shown pictures let the parse thread past all of it

  // This write ends skip mode; the sound before the key frame is still kept out.
  std::vector<uint8_t> kept;
  sound(100, nullptr);
  add(testmedia::ZkavKeyFrame(seq++, 2, 352, 288, 5, coded[0].bytes));
  sound(200, &kept);
  flush();
  EXPECT_FALSE(player::ThePlayer().SkipMode());
  EXPECT_TRUE(testmedia::WaitForWavBytes(path, 3u * 2560));
  Player_Stop();
  const auto expect = testmedia::DecodeAudio(kept, ADEC_TYPE_G711A);
  const auto wav = WavData(path);
  ASSERT_GE(wav.size(), 3u * 2560);
  ASSERT_LE(wav.size(), expect.size());
  EXPECT_TRUE(std::equal(wav.begin(), wav.end(), expect.begin()));
}

TEST(PlayerSound, AudioOnlyStreamGivesNoSound) {
  const std::string path = WavPath("player_audio_only");
  Player_SetAudioDevice(("wav:" + path).c_str());
  Player_EnableAudio(1);
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(&window), 0);
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t i = 0; i < 50; ++i)
    frames.push_back(testmedia::ZkavAudioFrame(i + 1, ADEC_TYPE_G711A, 2, testmedia::Pattern(320, i)));
  Feeder feeder(frames, 100);
  feeder.Start();
  ASSERT_TRUE(feeder.Join());
  platform::Sleep(100);
  Player_Stop();
  EXPECT_TRUE(WavData(path).empty());
  EXPECT_EQ(window.PresentCount(), 0u);
}

TEST(PlayerSound, DisablingDuringPlaybackReturnsEveryBlock) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 50, 25);
  Player_SetAudioDevice(("wav:" + WavPath("player_disable")).c_str());
  Player_EnableAudio(1);
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(&window), 0);
  uint32_t seq = 1;
  Feeder feeder(WithSound(coded, &seq, nullptr), 25);
  feeder.Start();
  platform::Sleep(1000);  // sound primed and playing
  const uint32_t before = platform::TickCount();
  Player_EnableAudio(0);
  EXPECT_LT(platform::TickCount() - before, 600u);
  EXPECT_EQ(player::ThePcmPool().Outstanding(), 0u);
  ASSERT_TRUE(feeder.Join());
  // The pictures go on without the sound; a loaded machine shows the last ones later.
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 40; }, 5000)) << window.PresentCount();
  Player_Stop();
}

// ALSA with a card that does not exist: pictures go on without sound, and stopping does
// not wait for anything.
TEST(PlayerSound, MissingSoundDeviceLeavesVideoPlaying) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 50, 25);
  Player_SetAudioDevice("hw:CARD=TarvoNoSuchCard");
  Player_EnableAudio(1);
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(&window), 0);
  uint32_t seq = 1;
  Feeder feeder(WithSound(coded, &seq, nullptr), 25);
  feeder.Start();
  ASSERT_TRUE(feeder.Join());
  EXPECT_EQ(feeder.refused(), 0);
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 45; }, 3000)) << window.PresentCount();
  const uint32_t before = platform::TickCount();
  Player_Stop();
  EXPECT_LT(platform::TickCount() - before, 300u);
}

}  // namespace
