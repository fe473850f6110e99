// Several players in one process: each handle with its own stream, pictures and sound.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/MemoryVideoWindow.h"
#include "platform/Thread.h"
#include "player/ColorConvert.h"
#include "player/Player.h"
#include "player/SoundPath.h"
#include "player/stream/FrameSplitter.h"
#include "tests/player/MediaFixtures.h"
#include "voxdec/Voxdec.h"

namespace {

using testmedia::WaitFor;

using testmedia::CodedFrame;
using Frames = std::vector<std::vector<uint8_t>>;

// A stream of H.264 pictures of the size given, each followed by 40 ms of A-law sound
// from its own pattern; `sound` collects the sound payloads in order.
Frames StreamWithSound(const std::vector<CodedFrame>& coded, int w, int h, uint32_t pattern,
                       std::vector<uint8_t>* sound) {
  Frames out;
  uint32_t seq = 1;
  for (const auto& f : coded) {
    auto v = f.key ? testmedia::ZkavKeyFrame(seq++, 2, w, h, 25, f.bytes)
                   : testmedia::ZkavPredictedFrame(seq++, f.bytes);
    // At 8000 samples per second and one byte per A-law sample, 320 bytes last 40 ms, one picture
    // at 25 fps. Each picture's sound has its own seed, so a lost or repeated piece shows in a
    // comparison.
    const auto pcm = testmedia::Pattern(320, pattern++);
    sound->insert(sound->end(), pcm.begin(), pcm.end());
    // The sound frame takes seq without advancing it, so it has the number of the next picture and
    // the pictures count 1, 2, 3 without gaps.
    const auto a = testmedia::ZkavAudioFrame(seq, ADEC_TYPE_G711A, 2, pcm);
    v.insert(v.end(), a.begin(), a.end());
    out.push_back(std::move(v));
  }
  return out;
}

// Feeds one player at 25 frames per second from its own thread, in uneven chunks.
class Feeder {
 public:
  Feeder(PLAYER_HANDLE player, Frames frames) : player_(player), frames_(std::move(frames)) {}
  // The thread works on this object, so a Feeder must be joined before it goes out of scope.
  void Start() { thread_.Start([this] { Run(); }, "feeder"); }
  bool Join() { return thread_.Join(20000); }
  // Counts frames accepted whole; one refused midway is not included.
  size_t sent() const { return sent_; }

 private:
  void Run() {
    const uint32_t start = platform::TickCount();
    uint32_t chunk = 700;
    for (size_t i = 0; i < frames_.size(); ++i) {
      // Due times count from the start, so one late frame does not delay the rest. The signed
      // difference keeps working when the tick count wraps.
      const uint32_t due = start + static_cast<uint32_t>(i * 40);
      while (static_cast<int32_t>(due - platform::TickCount()) > 0) platform::Sleep(1);
      const auto& f = frames_[i];
      for (size_t at = 0; at < f.size();) {
        const uint32_t n = std::min<uint32_t>(chunk, static_cast<uint32_t>(f.size() - at));
        // A stopped or destroyed player ends the feeding here, with sent_ below the frame count
        // and no filler sent.
        if (Player_InputData(player_, f.data() + at, n) != 0) return;
        at += n;
        // Gives a repeatable sequence of sizes from 100 to 2999 bytes: 700, 2100, 300, 2200 and so
        // on. A chunk never spans two frames.
        chunk = chunk * 7 % 2900 + 100;
      }
      ++sent_;
    }
    // Frames are cut from full input blocks only; filler pushes the last ones through.
    const auto tail = testmedia::ZkavOtherFrame(std::vector<uint8_t>(2000, 0));
    // Each filler frame is 24 + 2000 + 8 = 2032 bytes, 8128 in all. The result is ignored, since
    // the player may be gone by now.
    for (int i = 0; i < 4; ++i) Player_InputData(player_, tail.data(), static_cast<uint32_t>(tail.size()));
  }

  PLAYER_HANDLE player_;
  Frames frames_;
  std::atomic<size_t> sent_{0};
  // Declared last and so destroyed first, while the members its function uses still exist.
  platform::Thread thread_;
};

std::string WavPath(const char* name) {
  const std::string path = std::string(TARVO_BINARY_DIR) + "/tests/player/" + name + ".wav";
  // Removes what an earlier run left, which would otherwise pass for sound of this run.
  std::remove(path.c_str());
  return path;
}

// Lists the names of the live threads, one per line as each comm file ends in a newline, to
// explain a failed thread count. A thread that ends during the walk adds nothing.
std::string ThreadNames() {
  std::string names;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char comm[64] = {};
      if (FILE* f = std::fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r")) {
        if (!std::fgets(comm, sizeof comm, f)) comm[0] = 0;
        std::fclose(f);
      }
      names += comm;
    }
    closedir(d);
  }
  return names;
}

// Includes "." and ".." and, for /proc/self/fd, the descriptor opendir itself holds. Only the
// difference between two counts means anything. A directory that cannot be opened counts 0.
size_t CountEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// One player's input together with what should come out of it: ref holds the expected pictures,
// sound the A-law bytes in sending order.
struct Channel {
  int w, h;
  std::vector<CodedFrame> coded;
  std::vector<testmedia::YuvPicture> ref;
  std::vector<uint8_t> sound;
  Frames frames;
};

Channel MakeChannel(int w, int h, uint32_t pattern) {
  // 50 pictures at 25 fps are two seconds of stream. The coded frames come first, as both the
  // reference pictures and the stream are made from them.
  Channel c{w, h, testmedia::H264Frames(w, h, 25, 50, 25), {}, {}, {}};
  c.ref = testmedia::ReferenceDecode(c.coded, true);
  c.frames = StreamWithSound(c.coded, w, h, pattern, &c.sound);
  return c;
}

TEST(PlayerInstances, TwoPlayersKeepTheirPicturesAndOnlyTheSelectedOnePlaysSound) {
  // Pattern repeats after 256 seeds: 0 to 49 for one stream and 5000 to 5049, which act as 136 to
  // 185, for the other never meet, so sound from the wrong player cannot match.
  const Channel a = MakeChannel(352, 288, 0), b = MakeChannel(176, 144, 5000);
  ASSERT_EQ(a.coded.size(), 50u);
  ASSERT_EQ(b.coded.size(), 50u);
  const PLAYER_HANDLE pa = Player_Create(), pb = Player_Create();
  ASSERT_NE(pa, 0u);
  ASSERT_NE(pb, 0u);
  ASSERT_NE(pa, pb);
  const std::string wav_a = WavPath("instances_a"), wav_b = WavPath("instances_b");
  Player_SetAudioDevice(pa, ("wav:" + wav_a).c_str());
  Player_SetAudioDevice(pb, ("wav:" + wav_b).c_str());
  // Selecting the second tile takes the sound away from the first.
  Player_EnableAudio(pa, 1);
  Player_EnableAudio(pb, 1);
  // Each window keeps 4 pictures, compared below with the first four reference pictures.
  platform::MemoryVideoWindow win_a(352, 288, 4), win_b(176, 144, 4);
  ASSERT_EQ(Player_Play(pa, &win_a), 0);
  ASSERT_EQ(Player_Play(pb, &win_b), 0);
  Feeder fa(pa, a.frames), fb(pb, b.frames);
  fa.Start();
  fb.Start();
  ASSERT_TRUE(fa.Join());
  ASSERT_TRUE(fb.Join());
  EXPECT_TRUE(WaitFor([&] { return win_a.PresentCount() >= 48 && win_b.PresentCount() >= 48; }, 3000))
      << win_a.PresentCount() << " " << win_b.PresentCount();
  const auto expect = testmedia::DecodeAudio(b.sound, ADEC_TYPE_G711A);
  // Up to 4 * 2560 = 10240 bytes may be missing at the end; the checks below require what did
  // arrive to be an exact beginning of the expected sound.
  EXPECT_TRUE(testmedia::WaitForWavBytes(wav_b, expect.size() - 4 * 2560));
  EXPECT_EQ(Player_GetFrameRate(pa), 25);
  EXPECT_EQ(Player_GetFrameRate(pb), 25);
  EXPECT_EQ(Player_Destroy(pa), 0);
  EXPECT_EQ(Player_Destroy(pb), 0);

  for (const auto* c : {&a, &b}) {
    const auto kept = (c == &a ? win_a : win_b).KeptPictures();
    ASSERT_EQ(kept.size(), 4u);
    for (size_t i = 0; i < kept.size(); ++i) {
      ASSERT_EQ(kept[i].width, c->w);
      // H.264 decoding is defined bit for bit, so equality can be asked for here, where MPEG-4
      // needs a tolerance.
      EXPECT_TRUE(kept[i].bgr == testmedia::ReferenceBgr(c->ref[i], player::BgrStride(c->w)))
          << c->w << " picture " << i;
    }
  }
  EXPECT_TRUE(testmedia::ReadWav(wav_a).data.empty());
  const auto wav = testmedia::ReadWav(wav_b).data;
  ASSERT_GE(wav.size(), expect.size() - 4 * 2560);
  // Also keeps std::equal below from reading past the end of expect.
  ASSERT_LE(wav.size(), expect.size());
  EXPECT_TRUE(std::equal(wav.begin(), wav.end(), expect.begin()));
  // With both players destroyed, each sound buffer must be back in the shared pool.
  EXPECT_EQ(player::ThePcmPool().Outstanding(), 0u);
}

// A key frame too large to reassemble (a camera's, over the splitters' 3 MiB) is dropped and
// counted once; the stream plays on from the next key frame. Its predicted frames may be
// skipped: on a loaded machine the big frame's bytes fill the intake past its skip mark,
// and the player then waits for the following key frame, which this stream does not have.
TEST(PlayerInstances, AKeyFrameTooLargeIsCountedAndTheNextOnePlays) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 20, 10);
  ASSERT_EQ(coded.size(), 20u);
  Frames frames;
  uint32_t seq = 1;
  for (size_t i = 0; i < coded.size(); ++i) {
    if (i == 10)
      frames.push_back(testmedia::ZkavKeyFrame(seq++, 2, 352, 288, 25, std::vector<uint8_t>(kMaxFrameBytes + 1000, 0)));
    frames.push_back(coded[i].key ? testmedia::ZkavKeyFrame(seq++, 2, 352, 288, 25, coded[i].bytes)
                                  : testmedia::ZkavPredictedFrame(seq++, coded[i].bytes));
  }
  const PLAYER_HANDLE p = Player_Create();
  ASSERT_NE(p, 0u);
  platform::MemoryVideoWindow window(352, 288, 0);
  ASSERT_EQ(Player_Play(p, &window), 0);
  Feeder feed(p, frames);
  feed.Start();
  ASSERT_TRUE(feed.Join());
  // Ten pictures before the big frame, then the next key frame's.
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 11; }, 10000)) << window.PresentCount();
  EXPECT_EQ(Player_GetDroppedFrames(p), 1u);
  EXPECT_EQ(Player_Destroy(p), 0);
}

TEST(PlayerInstances, StoppingOneLeavesTheOtherPlaying) {
  const Channel a = MakeChannel(352, 288, 0), b = MakeChannel(352, 288, 100);
  const PLAYER_HANDLE pa = Player_Create(), pb = Player_Create();
  platform::MemoryVideoWindow win_a(352, 288, 0), win_b(352, 288, 0);
  ASSERT_EQ(Player_Play(pa, &win_a), 0);
  ASSERT_EQ(Player_Play(pb, &win_b), 0);
  Feeder fa(pa, a.frames), fb(pb, b.frames);
  fa.Start();
  fb.Start();
  // Ten of 50 pictures in, the stop falls in the middle of the stream, while the feeder is still
  // sending.
  ASSERT_TRUE(WaitFor([&] { return win_a.PresentCount() >= 10; }, 5000));
  EXPECT_EQ(Player_Stop(pa), 0);
  // Read after Player_Stop has returned: the later comparison shows that no picture was presented
  // from then on.
  const size_t shown_a = win_a.PresentCount();
  ASSERT_TRUE(fa.Join());
  ASSERT_TRUE(fb.Join());
  EXPECT_LT(fa.sent(), a.frames.size()) << "the stopped player refuses bytes";
  EXPECT_TRUE(WaitFor([&] { return win_b.PresentCount() >= 48; }, 3000)) << win_b.PresentCount();
  EXPECT_EQ(win_a.PresentCount(), shown_a);
  // And plays again.
  ASSERT_EQ(Player_Play(pa, &win_a), 0);
  // Feeds the stream from its beginning, so the restarted player gets a key frame first. The
  // window's count runs on, hence shown_a + 48 below.
  Feeder again(pa, a.frames);
  again.Start();
  ASSERT_TRUE(again.Join());
  EXPECT_TRUE(WaitFor([&] { return win_a.PresentCount() >= shown_a + 48; }, 3000));
  EXPECT_EQ(Player_Destroy(pa), 0);
  EXPECT_EQ(Player_Destroy(pb), 0);
}

TEST(PlayerInstances, CreateDestroyCyclesLeaveNoThreadsOrDescriptors) {
  const Channel a = MakeChannel(352, 288, 0);
  const Frames head(a.frames.begin(), a.frames.begin() + 10);
  // Warm up whatever is set up once per process (the libraries, a sanitizer's own thread).
  {
    const PLAYER_HANDLE p = Player_Create();
    platform::MemoryVideoWindow win(352, 288, 0);
    ASSERT_EQ(Player_Play(p, &win), 0);
    Feeder f(p, head);
    f.Start();
    ASSERT_TRUE(f.Join());
    Player_Destroy(p);
  }
  // Taken after the warm-up, or threads and descriptors made once per process would look like
  // leaks of the loop.
  const size_t fds = CountEntries("/proc/self/fd"), threads = CountEntries("/proc/self/task");
  for (int i = 0; i < 24; ++i) {
    const PLAYER_HANDLE p = Player_Create();
    ASSERT_NE(p, 0u);
    platform::MemoryVideoWindow win(352, 288, 0);
    // A third of the rounds destroy a player that never played, a third play with sound and a
    // third without.
    if (i % 3 != 0) {
      ASSERT_EQ(Player_Play(p, &win), 0);
      if (i % 3 == 1) Player_EnableAudio(p, 1);
      Player_SetAudioDevice(p, ("wav:" + WavPath("instances_cycle")).c_str());
      // The feeder is still writing when the handle goes: its calls are then refused.
      Feeder f(p, head);
      f.Start();
      // Waits of 0 to 80 ms make the destroy hit different stages, from a player barely started to
      // one with frames under way.
      platform::Sleep(static_cast<uint32_t>(20 * (i % 5)));
      EXPECT_EQ(Player_Destroy(p), 0);
      // Joined after the destroy on purpose. The feeder holds only the handle value, and its
      // refused call lets Run return early.
      ASSERT_TRUE(f.Join());
    } else {
      EXPECT_EQ(Player_Destroy(p), 0);
    }
    // A gone handle is refused everywhere.
    const uint8_t byte = 0;
    EXPECT_EQ(Player_Destroy(p), 1);
    EXPECT_EQ(Player_Play(p, &win), 1);
    EXPECT_EQ(Player_InputData(p, &byte, 1), 1);
    EXPECT_EQ(Player_GetFrameRate(p), 0);
  }
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
  // A joined thread can stay listed for a moment: the kernel reaps it after pthread_join returns.
  EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/task") == threads; }, 2000))
      << ThreadNames();
  // The default player cannot be destroyed, and 0 is never a valid handle; both are refused like a
  // handle already gone.
  EXPECT_EQ(Player_Destroy(Player_Default()), 1);
  EXPECT_EQ(Player_Destroy(0), 1);
}

}  // namespace
