// Sound through a real sound server: a stream of pictures and a 440 Hz tone fed to the
// player, ALSA's "default" routed to a private PulseAudio, and what the server's sink
// played recorded from its monitor.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <functional>
#include <vector>

#include "tests/support/WaitFor.h"
#include "platform/MemoryVideoWindow.h"
#include "platform/Thread.h"
#include "player/Player.h"
#include "tests/player/MediaFixtures.h"
#include "tests/support/SoundServer.h"
#include "voxdec/Voxdec.h"

namespace {

using sound_test::AnalyseTone;
using sound_test::SoundServer;
using sound_test::SoundStart;
constexpr int kFps = 25;
constexpr double kTone = 440.0;
constexpr int kRate = SoundServer::kRecordRate;

// Waits, bounded, until `done`; looks every 50 ms, so that reading the recording again and
// again leaves the player the machine.
bool Until(const std::function<bool()>& done, uint32_t ms) {
  return testsupport::WaitFor(done, static_cast<int>(ms), 50);
}

// The first 10 ms window from `from` on that is silent (or the end).
size_t SoundEnd(const std::vector<int16_t>& heard, size_t from) {
  for (size_t at = from; at + kRate / 100 <= heard.size(); at += kRate / 100)
    if (AnalyseTone(heard, at, at + kRate / 100).rms < 300) return at;
  return heard.size();
}

// What a recording holds, for a failure's message: its level every 100 ms.
std::string Levels(const std::vector<int16_t>& heard) {
  std::string out = "levels every 100 ms:";
  for (size_t at = 0; at + kRate / 10 <= heard.size(); at += kRate / 10)
    out += " " + std::to_string(std::lround(AnalyseTone(heard, at, at + kRate / 10).rms));
  return out;
}

// 40 ms of an 8-bit PCM tone per picture; the phase runs on across frames.
std::vector<uint8_t> Tone(uint32_t rate, uint64_t* sample) {
  std::vector<uint8_t> out(rate / kFps);
  const double pi = std::acos(-1.0);
  for (uint8_t& b : out) b = uint8_t(128 + std::lround(60 * std::sin(2 * pi * kTone * double((*sample)++) / rate)));
  return out;
}

// CIF H.264 at 25 pictures per second in real time, each followed by its sound; the sample
// rate may change part of the way through.
class Stream {
 public:
  Stream(int frames, int change_at = -1) : frames_(frames), change_at_(change_at) {
    coded_ = testmedia::H264Frames(352, 288, kFps, 50, 25);
  }
  bool Ready() const { return coded_.size() == 50; }
  void Start() { thread_.Start([this] { Run(); }, "feeder"); }
  // Ends the stream after the frame being sent.
  void Stop() { stop_ = true; }
  bool Join() { return thread_.Join(frames_ * 1000 / kFps + 20000); }
  int Sent() const { return sent_; }

 private:
  void Run() {
    const uint32_t start = platform::TickCount();
    uint32_t seq = 1;
    uint64_t sample = 0;
    for (int i = 0; i < frames_ && !stop_; ++i) {
      const uint32_t due = start + uint32_t(i * 1000 / kFps);
      while (int32_t(due - platform::TickCount()) > 0) platform::Sleep(1);
      const auto& f = coded_[size_t(i) % coded_.size()];
      auto bytes = f.key ? testmedia::ZkavKeyFrame(seq++, 2, 352, 288, kFps, f.bytes)
                         : testmedia::ZkavPredictedFrame(seq++, f.bytes);
      const bool high = change_at_ >= 0 && i >= change_at_;
      if (high && i == change_at_) sample = 0;
      const auto a = testmedia::ZkavAudioFrame(seq, ADEC_TYPE_PCM, high ? 4 : 2, Tone(high ? 16000 : 8000, &sample));
      bytes.insert(bytes.end(), a.begin(), a.end());
      Player_InputData(bytes.data(), uint32_t(bytes.size()));
      ++sent_;
    }
    const auto tail = testmedia::ZkavOtherFrame(std::vector<uint8_t>(6000, 0));
    Player_InputData(tail.data(), uint32_t(tail.size()));
  }

  const int frames_;
  const int change_at_;
  std::vector<testmedia::CodedFrame> coded_;
  std::atomic<int> sent_{0};
  std::atomic<bool> stop_{false};
  platform::Thread thread_;
};

class SoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Running()) << server_.Error();
    ASSERT_EQ(Player_Init(), 0);
    Player_SetAudioDevice("default");
    Player_EnableAudio(1);
  }
  void TearDown() override {
    Player_Stop();
    Player_Cleanup();
  }
  // Records from the start of the stream.
  bool Begin(Stream& stream) {
    if (!stream.Ready() || !server_.StartRecording() || Player_Play(&window_) != 0) return false;
    stream.Start();
    return true;
  }
  // The whole stream played and what was heard, once the end has played out: sound, then a
  // fifth of a second of silence.
  std::vector<int16_t> PlayAndRecord(Stream& stream) {
    if (!Begin(stream) || !stream.Join()) return {};
    std::vector<int16_t> heard;
    Until([&] {
      heard = server_.Recorded();
      const size_t tail = kRate / 5;
      return heard.size() > tail && SoundStart(heard, 0) != std::string::npos &&
             AnalyseTone(heard, heard.size() - tail, heard.size()).rms < 300;
    }, 10000);
    return heard;
  }

  // Every picture sent is shown but the last few (a loaded machine shows them later).
  ::testing::AssertionResult AllShown(const Stream& stream) {
    const uint64_t wanted = uint64_t(stream.Sent() - 3);
    if (Until([&] { return window_.PresentCount() >= wanted; }, 20000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << window_.PresentCount() << " of " << stream.Sent()
                                         << " pictures shown";
  }

  SoundServer server_;  // first: ALSA is routed before the player opens anything
  platform::MemoryVideoWindow window_{352, 288, 0};
};

TEST_F(SoundServerTest, ToneArrivesAtItsPitchWithoutGaps) {
  Stream stream(6 * kFps);
  const auto heard = PlayAndRecord(stream);
  ASSERT_FALSE(heard.empty());
  const size_t start = SoundStart(heard, 0);
  ASSERT_NE(start, std::string::npos) << "nothing heard in " << heard.size() << " samples";
  // Four and a half seconds of the six: the start of the sound to well before its end.
  const auto st = AnalyseTone(heard, start + kRate / 10, start + kRate * 9 / 2);
  EXPECT_NEAR(st.frequency, kTone, 4.0);
  EXPECT_GT(st.rms, 2000);
  EXPECT_EQ(st.longest_gap_ms, 0) << Levels(heard);
  EXPECT_TRUE(AllShown(stream));
}

// The rate doubles half way: the path reopens, the tone keeps its pitch, no picture is lost.
TEST_F(SoundServerTest, SoundAndPicturesGoOnThroughAFormatChange) {
  Stream stream(5 * kFps, 2 * kFps);
  const auto heard = PlayAndRecord(stream);
  ASSERT_FALSE(heard.empty());
  // Two stretches of tone: the reopened path starts after a gap while it fills its slots.
  // Or one: the server may still play the old stream's last few milliseconds while the new
  // one starts. The change is then two seconds in; what follows it is taken from half a
  // second later, the part before it up to half a second before.
  const size_t first = SoundStart(heard, 0);
  ASSERT_NE(first, std::string::npos);
  size_t first_end = SoundEnd(heard, first);
  size_t second = SoundStart(heard, first_end);
  size_t second_end;
  if (second == std::string::npos) {
    ASSERT_GT(first_end, first + 3 * kRate) << "no sound after the change; " << Levels(heard);
    second = first + 5 * kRate / 2;
    second_end = first_end;
    first_end = first + 3 * kRate / 2;
  } else {
    second_end = SoundEnd(heard, second);
  }
  EXPECT_GT(first_end - first, size_t(kRate / 4)) << Levels(heard);
  EXPECT_GT(second_end - second, size_t(kRate)) << Levels(heard);
  EXPECT_NEAR(AnalyseTone(heard, first + kRate / 20, first_end - kRate / 20).frequency, kTone, 4.0);
  const auto after = AnalyseTone(heard, second + kRate / 20, second_end - kRate / 20);
  EXPECT_NEAR(after.frequency, kTone, 4.0);
  EXPECT_EQ(after.longest_gap_ms, 0) << Levels(heard);
  EXPECT_TRUE(AllShown(stream));
}

// The server goes away mid-stream and comes back: the sound comes back by itself, and the
// pictures never stop.
TEST_F(SoundServerTest, SoundComesBackAfterTheServerRestarts) {
  // Long enough for every step below on a slow machine; ended once they are done.
  Stream stream(60 * kFps);
  ASSERT_TRUE(Begin(stream));
  // Two seconds of sound before the server goes.
  ASSERT_TRUE(Until([&] {
    const auto heard = server_.Recorded();
    const size_t start = SoundStart(heard, 0);
    return start != std::string::npos && heard.size() >= start + 2 * kRate;
  }, 20000)) << "no sound before the restart";
  const uint64_t shown_before = window_.PresentCount();
  server_.Kill(SIGKILL);
  const uint32_t killed = platform::TickCount();
  // Gone for a second at least, and pictures go on meanwhile.
  EXPECT_TRUE(Until([&] {
    return platform::TickCount() - killed >= 1000 && window_.PresentCount() > shown_before + 10;
  }, 20000)) << window_.PresentCount() - shown_before << " pictures shown while the server was gone";
  ASSERT_TRUE(server_.Start()) << server_.Error();
  const uint32_t restarted = platform::TickCount();
  ASSERT_TRUE(server_.StartRecording());
  const uint32_t recording = platform::TickCount();
  size_t back = std::string::npos;
  Until([&] { return (back = SoundStart(server_.Recorded(), 0)) != std::string::npos; }, 20000);
  ASSERT_NE(back, std::string::npos) << "no sound within 20 s of the restart";
  const double back_ms = double(recording - restarted) + double(back) * 1000 / kRate;
  std::printf("sound back %.0f ms after the server\n", back_ms);
  // Back within 2 s; the margin is for a loaded machine.
  EXPECT_LT(back_ms, 4000);
  // A second of it heard, then the stream ends.
  EXPECT_TRUE(Until([&] { return server_.Recorded().size() >= back + kRate; }, 20000));
  stream.Stop();
  ASSERT_TRUE(stream.Join());
  EXPECT_TRUE(AllShown(stream));
  const auto heard = server_.Recorded();
  // The pitch where there is sound: a loaded machine may starve the new stream for a few
  // milliseconds once, which is not what this looks at; a wrong rate shows in every window.
  const auto tone = AnalyseTone(heard, back + kRate / 10, back + kRate);
  EXPECT_NEAR(tone.sounding_frequency, kTone, 4.0)
      << "back at sample " << back << " of the new recording; " << Levels(heard);
  EXPECT_LT(tone.longest_gap_ms, 250) << Levels(heard);
}

}  // namespace
