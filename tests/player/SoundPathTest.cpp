#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "player/SoundPath.h"
#include "player/stream/StreamParser.h"
#include "tests/player/MediaFixtures.h"
#include "voxdec/Voxdec.h"

namespace {

using player::SoundPath;
using player::ThePcmPool;

FrameInfo AudioFrame(const std::vector<uint8_t>& payload, uint32_t rate = 8000,
                     uint32_t codec = ADEC_TYPE_G711A) {
  FrameInfo f{};
  f.frame_type = kFrameAudio;
  f.payload = payload.data();
  f.payload_length = static_cast<uint32_t>(payload.size());
  f.total_length = f.payload_length + 36;
  f.codec = codec;
  f.channels = 1;
  f.bits_per_sample = 16;
  f.sample_rate = rate;
  return f;
}

// The cushion's clock, stepped by the tests that use it.
std::atomic<uint32_t> g_cushion_clock{0};
uint32_t CushionClock() { return g_cushion_clock; }

std::string WavPath(const char* name) {
  const std::string path = std::string(TARVO_BINARY_DIR) + "/tests/player/" + name + ".wav";
  std::remove(path.c_str());
  return path;
}

// The decode thread's part, run until stopped.
class Decoder {
 public:
  explicit Decoder(SoundPath& sp) : sp_(sp) {
    thread_.Start([this] {
      while (!stop_) {
        if (!sp_.Enabled() || !sp_.DecodeStep()) platform::Sleep(1);
      }
    });
  }
  ~Decoder() {
    stop_ = true;
    thread_.Join();
  }

 private:
  SoundPath& sp_;
  std::atomic<bool> stop_{false};
  platform::Thread thread_;
};

TEST(SoundPath, DecodesPiecesOf320To640Bytes) {
  SoundPath sp;
  sp.SetDevice("wav:" + WavPath("pieces"));
  sp.Enable();
  const std::atomic<bool> stop{false};
  const auto small = testmedia::Pattern(319, 1);
  sp.OnAudioFrame(AudioFrame(small), true, stop);
  ASSERT_TRUE(sp.IsOpen());
  EXPECT_FALSE(sp.DecodeStep());  // below the threshold nothing is decoded
  const auto one = testmedia::Pattern(61, 2);
  sp.OnAudioFrame(AudioFrame(one), true, stop);
  EXPECT_TRUE(sp.DecodeStep());  // 380 bytes in one call
  EXPECT_EQ(sp.QueuedBytes(), 760u);
  // From here the output may start (two blocks wait) and take blocks: the calls tell.
  const auto big = testmedia::Pattern(1500, 3);
  sp.OnAudioFrame(AudioFrame(big), true, stop);
  EXPECT_TRUE(sp.DecodeStep());
  EXPECT_TRUE(sp.DecodeStep());
  EXPECT_FALSE(sp.DecodeStep());  // 640 + 640, and 220 left
  // A payload the buffer could never hold is dropped at once.
  const auto huge = testmedia::Pattern(19200, 4);
  sp.OnAudioFrame(AudioFrame(huge), true, stop);
  EXPECT_FALSE(sp.DecodeStep());
  sp.Close();
  EXPECT_FALSE(sp.Enabled());
  EXPECT_EQ(ThePcmPool().Outstanding(), 0u);
  EXPECT_EQ(ThePcmPool().FreeCount(), 0u);
}

// Everything admitted is played in order, without gaps or repeats.
TEST(SoundPath, WavHoldsTheDecodedPcmInOrder) {
  SoundPath sp;
  const std::string path = WavPath("order");
  sp.SetDevice("wav:" + path);
  sp.Enable();
  std::vector<uint8_t> all;
  {
    Decoder decoder(sp);
    const std::atomic<bool> stop{false};
    for (int i = 0; i < 40; ++i) {
      const auto p = testmedia::Pattern(320, i);
      all.insert(all.end(), p.begin(), p.end());
      sp.OnAudioFrame(AudioFrame(p), true, stop);
      platform::Sleep(5);
    }
    // 12800 bytes of A-law are 1.6 s of sound; let most of it play.
    EXPECT_TRUE(testmedia::WaitForWavBytes(path, 2 * all.size() - 2 * 2560));  // 16-bit out
    sp.Close();
  }
  const auto expect = testmedia::DecodeAudio(all, ADEC_TYPE_G711A);
  const testmedia::Wav wav = testmedia::ReadWav(path);
  EXPECT_EQ(wav.rate, 8000u);
  ASSERT_GE(wav.data.size(), expect.size() - 2 * 2560);
  ASSERT_LE(wav.data.size(), expect.size());
  EXPECT_TRUE(std::equal(wav.data.begin(), wav.data.end(), expect.begin()));
  EXPECT_EQ(ThePcmPool().Outstanding(), 0u);
}

// The volume scales both channels of the wave output; at the default nothing changes
// (a right channel left at 0 would be silent on a stereo device).
TEST(SoundPath, VolumeReachesBothChannels) {
  const struct {
    bool set;
    uint32_t volume;
    int32_t left, right;  // gains of 0xFFFF
  } cases[] = {{false, 0, 0xFFFF, 0xFFFF},
               {true, platform::WaveVolume(0x8000, 0x8000), 0x8000, 0x8000},
               {true, platform::WaveVolume(0xFFFF, 0x4000), 0xFFFF, 0x4000}};
  for (const auto& c : cases) {
    SoundPath sp;
    const std::string path = WavPath("volume");
    sp.SetDevice("wav:" + path);
    if (c.set) sp.SetVolume(c.volume);
    sp.Enable();
    std::vector<uint8_t> all;
    {
      Decoder decoder(sp);
      const std::atomic<bool> stop{false};
      for (int i = 0; i < 12; ++i) {
        const auto p = testmedia::Pattern(640, i);
        all.insert(all.end(), p.begin(), p.end());
        FrameInfo f = AudioFrame(p, 8000, ADEC_TYPE_PCM);  // 16-bit stereo, passed through
        f.channels = 2;
        sp.OnAudioFrame(f, true, stop);
      }
      EXPECT_TRUE(testmedia::WaitForWavBytes(path, 2000)) << c.volume;
      sp.Close();
    }
    const testmedia::Wav wav = testmedia::ReadWav(path);
    ASSERT_GE(wav.data.size(), 2000u) << c.volume;
    ASSERT_LE(wav.data.size(), all.size());
    int wrong = 0;
    for (size_t i = 0; i + 1 < wav.data.size(); i += 2) {
      const int32_t in = int16_t(all[i] | all[i + 1] << 8);
      const int32_t out = int16_t(wav.data[i] | wav.data[i + 1] << 8);
      if (out != in * ((i / 2) % 2 ? c.right : c.left) / 0xFFFF) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << std::hex << c.volume;
  }
}

TEST(SoundPath, FormatChangeKeepsTheSoundGoing) {
  SoundPath sp;
  const std::string path = WavPath("change");
  sp.SetDevice("wav:" + path);
  sp.Enable();
  std::vector<uint8_t> second;
  {
    Decoder decoder(sp);
    const std::atomic<bool> stop{false};
    for (int i = 0; i < 10; ++i) sp.OnAudioFrame(AudioFrame(testmedia::Pattern(320, i)), true, stop);
    platform::Sleep(100);
    for (int i = 0; i < 30; ++i) {
      const auto p = testmedia::Pattern(640, 100 + i);
      second.insert(second.end(), p.begin(), p.end());
      sp.OnAudioFrame(AudioFrame(p, 16000, ADEC_TYPE_G711U), true, stop);
    }
    EXPECT_TRUE(sp.Enabled());
    EXPECT_TRUE(sp.IsOpen());
    EXPECT_TRUE(testmedia::WaitForWavBytes(path, 6u * 2560));
    sp.Close();
  }
  // The file was opened again for the new format and holds the new sound.
  const testmedia::Wav wav = testmedia::ReadWav(path);
  EXPECT_EQ(wav.rate, 16000u);
  const auto expect = testmedia::DecodeAudio(second, ADEC_TYPE_G711U);
  ASSERT_GE(wav.data.size(), 6u * 2560);
  EXPECT_TRUE(std::equal(wav.data.begin(), wav.data.end(), expect.begin()));
}

TEST(SoundPath, CloseDuringPlaybackEndsWithinOneWaitAndReturnsEveryBlock) {
  SoundPath sp;
  sp.SetDevice("wav:" + WavPath("close"));
  sp.Enable();
  Decoder decoder(sp);
  const std::atomic<bool> stop{false};
  for (int i = 0; i < 30; ++i) sp.OnAudioFrame(AudioFrame(testmedia::Pattern(640, i)), true, stop);
  platform::Sleep(400);  // primed and playing
  const uint32_t before = platform::TickCount();
  sp.Close();
  EXPECT_LT(platform::TickCount() - before, 500u);
  EXPECT_FALSE(sp.IsOpen());
  EXPECT_EQ(ThePcmPool().Outstanding(), 0u);
  EXPECT_EQ(ThePcmPool().FreeCount(), 0u);
}

// A frame that finds the audio buffer full waits for the decode step to make room, and
// the player's stop ends that wait at once (both well within the wait's safety time-out).
TEST(SoundPath, AFullBufferWaitsForTheDecodeStepAndForStop) {
  SoundPath sp;
  sp.SetDevice("wav:" + WavPath("full"));
  sp.Enable();
  std::atomic<bool> stop{false};
  const auto piece = testmedia::Pattern(6000, 1);
  for (int i = 0; i < 3; ++i) sp.OnAudioFrame(AudioFrame(piece), true, stop);
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> back{false};
    platform::Thread writer;
    writer.Start([&] {
      sp.OnAudioFrame(AudioFrame(piece), true, stop);
      back = true;
    });
    platform::Sleep(50);
    EXPECT_FALSE(back) << round;  // 18000 bytes wait; 6000 more do not fit
    if (round == 0) {
      for (int i = 0; i < 10; ++i) sp.DecodeStep();
    } else {
      stop = true;
      sp.WakeWriter();
    }
    EXPECT_TRUE(writer.Join(500)) << round;
    EXPECT_TRUE(back) << round;
  }
  sp.Close();
  EXPECT_EQ(ThePcmPool().Outstanding(), 0u);
}

// Nothing plays until two blocks wait (80 ms of 8 kHz A-law); then the slots take them.
TEST(SoundPath, PlaybackStartsOnceTwoBlocksWait) {
  ASSERT_EQ(SoundPath::kPrimeBlocks, 2u);
  SoundPath sp;
  sp.SetDevice("wav:" + WavPath("priming"));
  sp.Enable();
  const std::atomic<bool> stop{false};
  auto one_block = [&](uint32_t seed) {
    sp.OnAudioFrame(AudioFrame(testmedia::Pattern(320, seed)), true, stop);
    ASSERT_TRUE(sp.DecodeStep());
  };
  one_block(1);
  platform::Sleep(150);
  EXPECT_EQ(sp.QueuedBlocks(), 1u);
  one_block(2);
  const uint32_t start = platform::TickCount();
  while (sp.QueuedBlocks() > 0 && platform::TickCount() - start < 2000) platform::Sleep(2);
  EXPECT_EQ(sp.QueuedBlocks(), 0u);
  sp.Close();
  EXPECT_EQ(ThePcmPool().Outstanding(), 0u);
}

// The cushion's rule alone, on a clock the test steps: (ms since the last step, level
// found by a block) in order, and the drop each arrival asks for.
TEST(SoundCushion, DropsOnlySoundThatStaysAboveTheCushionForAWindow) {
  using player::SoundCushion;
  constexpr uint32_t W = SoundCushion::kWindowMs, C = SoundCushion::kCushionMs, S = SoundCushion::kSlackMs;
  struct Step {
    uint32_t after_ms, queued_ms, drop_ms;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      // A live stream's jitter: the level swings between nothing and well above the cushion.
      {"jitter", {{0, 0, 0}, {40, 120, 0}, {40, 40, 0}, {W, 200, 0}, {40, 0, 0}, {W, 160, 0}}},
      // A level at the cushion is never touched, however long it stays.
      {"at the cushion", {{0, C, 0}, {W, C, 0}, {W, C, 0}, {W, C, 0}}},
      // A burst after a stall: 900 ms arrive at once and stay, as the stream goes on live;
      // a window after the level rose, the lowest of that window goes, but the slack.
      {"burst", {{0, 0, 0}, {0, 120, 0}, {0, 500, 0}, {0, 900, 0}, {40, 900, 0}, {W - 40, 900, 900 - S}}},
      // The lowest level of the last window counts: samples older than the window do not.
      {"lowest of the window", {{0, 100, 0}, {W / 2, 600, 0}, {W / 2, 700, 600 - S}}},
      {"window passed", {{0, 100, 0}, {W, 700, 700 - S}}},
      // Coming down to the cushion once restarts the wait.
      {"dip", {{0, 300, 0}, {W - 10, 80, 0}, {20, 300, 0}, {W - 30, 300, 0}, {30, 300, 300 - S}}},
      // After a drop the wait starts again.
      {"again", {{0, 400, 0}, {W, 400, 400 - S}, {10, 400, 0}, {W, 400, 400 - S}}},
      // The clock wraps.
      {"wrap", {{0xFFFFFF00u, 400, 0}, {W, 300, 300 - S}}},
  };
  for (const auto& c : cases) {
    SoundCushion cushion;
    uint32_t now = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      now += c.steps[i].after_ms;
      EXPECT_EQ(cushion.Arrived(now, c.steps[i].queued_ms), c.steps[i].drop_ms) << c.name << ", step " << i;
    }
  }
}

// Sound piled up by a burst is dropped oldest first until the path is back in step; what
// is played is the newest sound, in order.
TEST(SoundPath, ABurstIsDroppedOldestFirstOnceItStaysAWindow) {
  SoundPath sp;
  const std::string path = WavPath("burst");
  sp.SetDevice("wav:" + path);
  sp.SetClock(&CushionClock);
  g_cushion_clock = 1000;
  sp.Enable();
  const std::atomic<bool> stop{false};
  // 1.2 s of sound at once: 30 pieces of 40 ms, decoded as the decode thread would.
  for (int i = 0; i < 30; ++i) {
    sp.OnAudioFrame(AudioFrame(testmedia::Pattern(320, i)), true, stop);
    ASSERT_TRUE(sp.DecodeStep());
  }
  EXPECT_EQ(sp.DroppedBytes(), 0u);  // not yet a window above the cushion
  const uint32_t before = sp.QueuedBytes();
  EXPECT_GT(before, 20u * 640);  // the output took a few blocks at most
  g_cushion_clock += player::SoundCushion::kWindowMs;
  const auto last = testmedia::Pattern(320, 99);
  sp.OnAudioFrame(AudioFrame(last), true, stop);
  ASSERT_TRUE(sp.DecodeStep());
  EXPECT_GT(sp.DroppedBytes(), 0u);
  EXPECT_EQ(sp.DroppedBytes() % 2, 0u);  // whole samples
  // Left: about the slack, and the newest block; the output may have taken some.
  EXPECT_LE(sp.QueuedBytes(), player::SoundCushion::kSlackMs * 16 + 640);
  // Everything else plays; the file ends with the newest block, whole.
  const size_t kept = 31u * 640 - sp.DroppedBytes();
  EXPECT_TRUE(testmedia::WaitForWavBytes(path, kept));
  sp.Close();
  const testmedia::Wav wav = testmedia::ReadWav(path);
  EXPECT_EQ(wav.data.size(), kept);
  const auto expect = testmedia::DecodeAudio(last, ADEC_TYPE_G711A);
  ASSERT_GE(wav.data.size(), expect.size());
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), wav.data.end() - expect.size()));
  EXPECT_EQ(ThePcmPool().Outstanding(), 0u);
}

// A codec the decoder does not know never opens the sound device, which every following
// audio frame would open and close again.
TEST(SoundPath, UnknownCodecLeavesTheDeviceAlone) {
  const std::string path = WavPath("unknown_codec");
  std::remove(path.c_str());
  SoundPath sp;
  sp.SetDevice("wav:" + path);
  sp.Enable();
  const std::atomic<bool> stop{false};
  sp.OnAudioFrame(AudioFrame(testmedia::Pattern(640, 1), 8000, 99), true, stop);
  EXPECT_FALSE(sp.IsOpen());
  EXPECT_FALSE(sp.DecodeStep());
  sp.Close();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
}

// Sound arriving far faster than it plays is dropped once seconds of it wait, instead of
// piling up in memory, even where the cushion has not acted yet.
TEST(SoundPath, QueuedSoundIsBounded) {
  SoundPath sp;
  sp.SetDevice("wav:" + WavPath("bounded"));
  sp.SetClock(&CushionClock);  // held still: the queue's own bound is what is tested
  sp.Enable();
  const std::atomic<bool> stop{false};
  const auto piece = testmedia::Pattern(SoundPath::kDecodePiece, 5);
  for (int i = 0; i < 3 * static_cast<int>(SoundPath::kQueueLimit); ++i) {
    sp.OnAudioFrame(AudioFrame(piece), true, stop);
    EXPECT_TRUE(sp.DecodeStep());
  }
  EXPECT_LE(sp.QueuedBlocks(), SoundPath::kQueueLimit);
  EXPECT_LE(ThePcmPool().Outstanding(), SoundPath::kQueueLimit + SoundPath::kSlots);
  sp.Close();
  EXPECT_EQ(ThePcmPool().Outstanding(), 0u);
}

// No sound device: the bytes are dropped rather than piling up where nothing drains them.
TEST(SoundPath, NoDeviceDropsAudioAndNeverBlocks) {
  SoundPath sp;
  sp.SetDevice("tarvo_no_such_device");
  sp.Enable();
  const std::atomic<bool> stop{false};
  const uint32_t before = platform::TickCount();
  for (int i = 0; i < 200; ++i) sp.OnAudioFrame(AudioFrame(testmedia::Pattern(640, i)), true, stop);
  EXPECT_LT(platform::TickCount() - before, 2000u);
  EXPECT_FALSE(sp.IsOpen());
  EXPECT_FALSE(sp.DecodeStep());
  sp.Close();
}

}  // namespace
