// The player's frame input: demuxed frames in, pictures and sound out, never a wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include "MediaFixtures.h"
#include "platform/MemoryVideoWindow.h"
#include "platform/Thread.h"
#include "player/FrameInput.h"
#include "player/ColorConvert.h"
#include "player/Player.h"
#include "player/SlotPool.h"
#include "voxdec/Voxdec.h"

namespace {

using testmedia::CodedFrame;
using testmedia::WaitFor;

// A demuxed frame with its own storage.
struct Packet {
  uint32_t kind = PLAYER_FRAME_VIDEO;
  uint32_t codec = PLAYER_CODEC_H264;
  std::vector<uint8_t> data;
  bool key = false;
  int64_t pts_us = INT64_MIN;
  std::vector<uint8_t> extradata;
  uint32_t sample_rate = 0, channels = 0;

  PLAYER_FRAME Frame() const {
    PLAYER_FRAME f{};
    f.kind = kind;
    f.codec = codec;
    f.data = data.data();
    f.length = static_cast<uint32_t>(data.size());
    f.key = key ? 1 : 0;
    f.pts_us = pts_us;
    f.extradata = extradata.empty() ? nullptr : extradata.data();
    f.extradata_length = static_cast<uint32_t>(extradata.size());
    f.sample_rate = sample_rate;
    f.channels = channels;
    return f;
  }
};

// Every packet of a container file as libavformat reads it, in file order.
std::vector<Packet> ReadContainer(const std::string& path) {
  std::vector<Packet> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return out;
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    const AVStream* st = fmt->streams[pkt->stream_index];
    const AVCodecParameters* par = st->codecpar;
    Packet p;
    p.kind = par->codec_type == AVMEDIA_TYPE_VIDEO ? PLAYER_FRAME_VIDEO : PLAYER_FRAME_AUDIO;
    switch (par->codec_id) {
      case AV_CODEC_ID_H264: p.codec = PLAYER_CODEC_H264; break;
      case AV_CODEC_ID_AAC: p.codec = PLAYER_CODEC_AAC; break;
      case AV_CODEC_ID_OPUS: p.codec = PLAYER_CODEC_OPUS; break;
      default: p.codec = 0;
    }
    p.data.assign(pkt->data, pkt->data + pkt->size);
    p.key = pkt->flags & AV_PKT_FLAG_KEY;
    if (pkt->pts != AV_NOPTS_VALUE) p.pts_us = av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000000});
    p.extradata.assign(par->extradata, par->extradata + par->extradata_size);
    p.sample_rate = static_cast<uint32_t>(par->sample_rate);
    p.channels = static_cast<uint32_t>(par->ch_layout.nb_channels);
    out.push_back(std::move(p));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return out;
}

// Annex B frames as a camera by URL sends them: the parameter sets only in the extradata.
std::vector<Packet> WithoutInbandParameterSets(const std::vector<CodedFrame>& coded, int rate) {
  std::vector<Packet> out;
  std::vector<uint8_t> sets;
  int64_t pts = 0;
  for (const auto& c : coded) {
    Packet p;
    p.key = c.key;
    p.pts_us = pts;
    pts += 1000000 / rate;
    const auto& b = c.bytes;
    // NAL units from start code to start code; SPS (7) and PPS (8) go to the extradata.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= b.size(); ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k) {
      const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
      const int type = starts[k] + 3 < b.size() ? b[starts[k] + 3] & 0x1F : 0;
      std::vector<uint8_t>& to = (type == 7 || type == 8) ? sets : p.data;
      if ((type == 7 || type == 8) && !out.empty()) {
        continue;  // the first key frame's sets are the stream's
      }
      to.push_back(0);
      to.insert(to.end(), b.begin() + starts[k], b.begin() + end);
    }
    out.push_back(std::move(p));
  }
  for (auto& p : out) p.extradata = sets;
  return out;
}

struct PlayerHandle {
  PLAYER_HANDLE h = Player_Create();
  ~PlayerHandle() { Player_Destroy(h); }
};

// Feeds the packets at the pace of their times (video and sound interleaved by time).
void FeedInRealTime(PLAYER_HANDLE h, const std::vector<Packet>& packets) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t first = packets.empty() ? 0 : packets.front().pts_us;
  for (const auto& p : packets) {
    if (p.pts_us != INT64_MIN)
      std::this_thread::sleep_until(start + std::chrono::microseconds(p.pts_us - first));
    const PLAYER_FRAME f = p.Frame();
    EXPECT_EQ(Player_InputFrame(h, &f), 0);
  }
}

std::vector<Packet> ByTime(std::vector<Packet> a, const std::vector<Packet>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::stable_sort(a.begin(), a.end(), [](const Packet& x, const Packet& y) { return x.pts_us < y.pts_us; });
  return a;
}

// A window whose Present can be held, so that everything behind it fills up.
class HeldWindow : public platform::MemoryVideoWindow {
 public:
  HeldWindow() : MemoryVideoWindow(352, 288, 0) {}
  void Present(const uint8_t* bgr, int w, int h, int stride) override {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !held_; });
    lock.unlock();
    MemoryVideoWindow::Present(bgr, w, h, stride);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = true;
};

}  // namespace

TEST(FrameRateFromPts, CountsFramesOverSpansOfASecond) {
  struct Case {
    const char* name;
    std::vector<int64_t> offsets_us;  // one period of the pattern, repeated
    int64_t period_us;                // the pattern's length
    int32_t expect;
  };
  const Case cases[] = {
      {"25 fps", {0}, 40000, 25},
      {"30 fps with two B-frames", {0, 100000, 33333, 66667}, 133333, 30},
      {"12.5 fps", {0}, 80000, 12},
      {"25 fps with 8 ms of jitter", {0, 48000, 72000, 128000}, 160000, 25},
  };
  for (const auto& c : cases) {
    player::FrameRateFromPts r;
    EXPECT_EQ(r.Update(INT64_MIN), player::FrameRateFromPts::kUnknownRate) << c.name;
    int32_t last = 0;
    for (int rep = 0; rep < 60; ++rep)
      for (int64_t o : c.offsets_us) last = r.Update(5000000 + rep * c.period_us + o);
    EXPECT_NEAR(last, c.expect, 1) << c.name;
  }
  // Steady enough to keep one figure: 25 and 24 frames in alternate seconds stay 25.
  player::FrameRateFromPts r;
  int64_t t = 0;
  std::vector<int32_t> seen;
  for (int s = 0; s < 10; ++s) {
    const int n = s % 2 ? 24 : 25;
    for (int i = 0; i < n; ++i) seen.push_back(r.Update(t + 1000000LL * i / n));
    t += 1000000;
  }
  for (size_t i = 30; i < seen.size(); ++i) EXPECT_EQ(seen[i], 25) << i;
  // A restarted source (times back to 0) measures afresh without a wild figure.
  for (int i = 0; i < 100; ++i) EXPECT_GE(r.Update(i * 100000LL), 1);
  EXPECT_EQ(r.Rate(), 10);
}

TEST(MixDownToS16, AveragesChannelsAndClips) {
  const float left[3] = {0.5f, 1.0f, 3.0f}, right[3] = {-0.5f, 1.0f, 3.0f};
  const uint8_t* planes[2] = {reinterpret_cast<const uint8_t*>(left), reinterpret_cast<const uint8_t*>(right)};
  std::vector<uint8_t> out{9, 9};
  ASSERT_TRUE(player::MixDownToS16(AV_SAMPLE_FMT_FLTP, planes, 2, 3, &out));
  ASSERT_EQ(out.size(), 2u + 6u);
  int16_t s[3];
  std::memcpy(s, out.data() + 2, sizeof s);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 32767);
  EXPECT_EQ(s[2], 32767);
  const int16_t inter[4] = {1000, 3000, -32768, -32768};
  const uint8_t* one[1] = {reinterpret_cast<const uint8_t*>(inter)};
  out.clear();
  ASSERT_TRUE(player::MixDownToS16(AV_SAMPLE_FMT_S16, one, 2, 2, &out));
  std::memcpy(s, out.data(), 4);
  EXPECT_EQ(s[0], 2000);
  EXPECT_EQ(s[1], -32767);
  out.clear();
  EXPECT_FALSE(player::MixDownToS16(AV_SAMPLE_FMT_U8, one, 1, 2, &out));
  EXPECT_TRUE(out.empty());
}

TEST(PlayerFrameInput, RefusesWhatItCannotTake) {
  PlayerHandle p;
  platform::MemoryVideoWindow window(352, 288, 0);
  const uint8_t byte = 0;
  PLAYER_FRAME f{};
  f.kind = PLAYER_FRAME_VIDEO;
  f.codec = PLAYER_CODEC_H264;
  f.data = &byte;
  f.length = 1;
  f.key = 1;
  EXPECT_EQ(Player_InputFrame(p.h, &f), 1) << "a stopped player";
  EXPECT_EQ(Player_InputFrame(p.h, nullptr), 1);
  EXPECT_EQ(Player_InputFrame(0, &f), 1);
  ASSERT_EQ(Player_Play(p.h, &window), 0);
  PLAYER_FRAME bad = f;
  bad.length = 0;
  EXPECT_EQ(Player_InputFrame(p.h, &bad), 1);
  bad = f;
  bad.data = nullptr;
  EXPECT_EQ(Player_InputFrame(p.h, &bad), 1);
  bad = f;
  bad.kind = 3;
  EXPECT_EQ(Player_InputFrame(p.h, &bad), 1);
  bad = f;
  bad.codec = 99;
  EXPECT_EQ(Player_InputFrame(p.h, &bad), 1);
  bad.kind = PLAYER_FRAME_AUDIO;
  EXPECT_EQ(Player_InputFrame(p.h, &bad), 1);
  // A damaged frame of a known codec is taken and comes to nothing.
  EXPECT_EQ(Player_InputFrame(p.h, &f), 0);
  Player_Stop(p.h);
}

// Annex B with the parameter sets only in the extradata (RTSP), and length-prefixed frames
// with an avcC record (MP4, Matroska): every frame becomes a picture.
TEST(PlayerFrameInput, H264FramesOfBothFormsArePictures) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 50, 25);
  ASSERT_EQ(coded.size(), 50u);
  const std::string mp4 = testmedia::MediaFile(
      "frames_avcc.mp4", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 50 -c:v libx264 "
                         "-profile:v main -bf 0 -g 25 -pix_fmt yuv420p -f mp4");
  ASSERT_FALSE(mp4.empty());
  const auto avcc = ReadContainer(mp4);
  ASSERT_EQ(avcc.size(), 50u);
  ASSERT_EQ(avcc.front().extradata.at(0), 1) << "an avcC record";
  struct Case {
    const char* name;
    std::vector<Packet> packets;
  } cases[] = {{"annex b, sets in the extradata", WithoutInbandParameterSets(coded, 25)},
               {"avcC", avcc}};
  for (const auto& c : cases) {
    PlayerHandle p;
    platform::MemoryVideoWindow window(352, 288, 0);
    ASSERT_EQ(Player_Play(p.h, &window), 0);
    FeedInRealTime(p.h, c.packets);
    EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 50; }, 5000))
        << c.name << ": " << window.PresentCount();
    EXPECT_EQ(Player_GetDroppedFrames(p.h), 0u) << c.name;
    EXPECT_EQ(Player_GetFrameRate(p.h), 25) << c.name;
    Player_Stop(p.h);
  }
}

// A camera with periodic intra refresh sends one key frame only. After a drop (here a frame
// too large to take) the stream takes up again at the next recovery point, and the pictures
// come back, each as libavcodec decodes the whole stream, once its refresh is complete.
TEST(PlayerFrameInput, IntraRefreshTakesUpAgainAtARecoveryPoint) {
  const auto coded = testmedia::EncodedFrames(
      "h264", "vdec_refresh",
      testmedia::LavfiSource(352, 288, 25, 100, "testsrc2") +
          " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -x264-params intra-refresh=1:keyint=25");
  ASSERT_EQ(coded.size(), 100u);
  const auto ref = testmedia::ReferenceDecode(coded, true);
  ASSERT_EQ(ref.size(), 100u);
  auto packets = WithoutInbandParameterSets(coded, 25);
  packets[30].data.assign(player::FrameQueue::kSlotSize + 1, 0);
  PlayerHandle p;
  platform::MemoryVideoWindow window(352, 288, 100);
  ASSERT_EQ(Player_Play(p.h, &window), 0);
  FeedInRealTime(p.h, packets);
  // 0 to 29, and 70 to 99 once the sweep begun at the recovery point of frame 50 is done.
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= 60; }, 5000)) << window.PresentCount();
  Player_Stop(p.h);
  EXPECT_GT(Player_GetDroppedFrames(p.h), 0u);
  const auto kept = window.KeptPictures();
  ASSERT_GE(kept.size(), 55u);
  // The frame of each picture shown, found among the whole stream's pictures.
  std::vector<int> frames;
  int next = 0;
  for (const auto& k : kept) {
    int j = next;
    while (j < 100 && k.bgr != testmedia::ReferenceBgr(ref[j], player::BgrStride(352))) ++j;
    ASSERT_LT(j, 100) << "picture " << frames.size() << " is like none of the stream";
    frames.push_back(j);
    next = j + 1;
  }
  for (int i = 0; i < 30; ++i) EXPECT_EQ(frames[i], i);
  EXPECT_LE(frames[30], 75) << "back within a refresh period of the recovery point after the drop";
  for (size_t i = 31; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[i - 1] + 1) << i;
  EXPECT_EQ(frames.back(), 99);
}

// A player that cannot show (its window holds the display) fills up; the frame input goes
// on returning at once, drops what does not fit, counts it, and takes up again at a key
// frame once there is room.
TEST(PlayerFrameInput, AFullPlayerDropsToTheNextKeyFrameWithoutWaiting) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 100, 25);
  ASSERT_EQ(coded.size(), 100u);
  const auto packets = WithoutInbandParameterSets(coded, 25);
  PlayerHandle p;
  HeldWindow window;
  ASSERT_EQ(Player_Play(p.h, &window), 0);
  std::atomic<bool> fed{false};
  std::thread watchdog([&] {
    // Should the input wait, the test fails instead of hanging.
    WaitFor([&] { return fed.load(); }, 20000);
    window.Release();
  });
  for (int i = 0; i < 60; ++i) {
    const PLAYER_FRAME f = packets[i].Frame();
    EXPECT_EQ(Player_InputFrame(p.h, &f), 0);
  }
  const bool waited = window.PresentCount() > 0;  // only a release lets pictures out
  fed = true;
  watchdog.join();
  EXPECT_FALSE(waited) << "the input waited for the player";
  const uint32_t dropped = Player_GetDroppedFrames(p.h);
  EXPECT_GT(dropped, 20u);
  EXPECT_LT(dropped, 60u);
  const size_t taken = 60 - dropped;
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= taken; }, 5000)) << window.PresentCount();
  // Each frame once the player has room from here on. The frames after those dropped are no
  // use without their key frame; the next one starts.
  for (int i = 60; i < 100; ++i) {
    EXPECT_TRUE(WaitFor([&] {
      uint32_t blocks = 0, frames = 0;
      return Player_GetBacklog(p.h, &blocks, &frames) == 0 && frames < 2;
    }, 5000)) << i;
    const PLAYER_FRAME f = packets[i].Frame();
    EXPECT_EQ(Player_InputFrame(p.h, &f), 0);
  }
  EXPECT_EQ(Player_GetDroppedFrames(p.h), dropped + 15);
  EXPECT_TRUE(WaitFor([&] { return window.PresentCount() >= taken + 25; }, 5000)) << window.PresentCount();
  Player_Stop(p.h);
}

namespace {

std::string WavPath(const char* name) {
  const std::string path = std::string(TARVO_BINARY_DIR) + "/tests/player/" + name + ".wav";
  std::remove(path.c_str());
  return path;
}

// Zero crossings a second of the 16-bit mono samples: twice the frequency of a tone.
double CrossingsPerSecond(const std::vector<uint8_t>& pcm, uint32_t rate, double* rms) {
  const size_t n = pcm.size() / 2;
  if (n < 2) return 0;
  std::vector<int16_t> s(n);
  std::memcpy(s.data(), pcm.data(), n * 2);
  size_t crossings = 0;
  double sum = 0;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    sum += static_cast<double>(s[i]) * s[i];
  }
  *rms = std::sqrt(sum / static_cast<double>(n));
  return static_cast<double>(crossings) * rate / static_cast<double>(n);
}

}  // namespace

// Sound of a camera by URL: G.711 as Voxdec decodes it, byte for byte; AAC and Opus through
// libavcodec into the same sound path, heard as the tone they carry.
TEST(PlayerFrameInput, SoundOfEveryCodecReachesTheSoundPath) {
  const auto coded = testmedia::H264Frames(352, 288, 25, 50, 25);
  ASSERT_EQ(coded.size(), 50u);
  const auto video = WithoutInbandParameterSets(coded, 25);

  // A-law: 40 ms after each picture.
  std::vector<Packet> alaw;
  std::vector<uint8_t> sent;
  for (int i = 0; i < 50; ++i) {
    Packet a;
    a.kind = PLAYER_FRAME_AUDIO;
    a.codec = PLAYER_CODEC_G711A;
    a.data = testmedia::Pattern(320, static_cast<uint32_t>(i));
    a.pts_us = i * 40000 + 1;
    a.sample_rate = 8000;
    a.channels = 1;
    sent.insert(sent.end(), a.data.begin(), a.data.end());
    alaw.push_back(std::move(a));
  }
  {
    PlayerHandle p;
    const std::string path = WavPath("frames_alaw");
    Player_SetAudioDevice(p.h, ("wav:" + path).c_str());
    Player_EnableAudio(p.h, 1);
    platform::MemoryVideoWindow window(352, 288, 0);
    ASSERT_EQ(Player_Play(p.h, &window), 0);
    FeedInRealTime(p.h, ByTime(video, alaw));
    const auto expect = testmedia::DecodeAudio(sent, ADEC_TYPE_G711A);
    EXPECT_TRUE(testmedia::WaitForWavBytes(path, expect.size() - 3 * 2560));
    Player_Stop(p.h);
    const auto wav = testmedia::ReadWav(path);
    EXPECT_EQ(wav.rate, 8000u);
    ASSERT_GE(wav.data.size(), expect.size() - 3 * 2560);
    ASSERT_LE(wav.data.size(), expect.size());
    EXPECT_TRUE(std::equal(wav.data.begin(), wav.data.end(), expect.begin()));
  }

  struct Case {
    const char* name;
    const char* file;
    const char* encode;
    uint32_t rate;
  } cases[] = {
      {"AAC", "frames_aac.m4a", "-f lavfi -i sine=frequency=440:sample_rate=16000 -t 2 -ac 2 -c:a aac -b:a 48k -f mp4", 16000},
      {"Opus", "frames_opus.mka", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a libopus -b:a 32k -f matroska", 48000},
  };
  for (const auto& c : cases) {
    const std::string file = testmedia::MediaFile(c.file, c.encode);
    ASSERT_FALSE(file.empty()) << c.name;
    auto sound = ReadContainer(file);
    ASSERT_GT(sound.size(), 20u) << c.name;
    PlayerHandle p;
    const std::string path = WavPath(c.name);
    Player_SetAudioDevice(p.h, ("wav:" + path).c_str());
    Player_EnableAudio(p.h, 1);
    platform::MemoryVideoWindow window(352, 288, 0);
    ASSERT_EQ(Player_Play(p.h, &window), 0);
    FeedInRealTime(p.h, ByTime(video, sound));
    // Most of the two seconds (the sound path primes, and its last blocks may not be out).
    const size_t want = c.rate * 2 * 15 / 10;
    EXPECT_TRUE(testmedia::WaitForWavBytes(path, want)) << c.name;
    Player_Stop(p.h);
    const auto wav = testmedia::ReadWav(path);
    EXPECT_EQ(wav.rate, c.rate) << c.name;
    double rms = 0;
    const double crossings = CrossingsPerSecond(wav.data, wav.rate, &rms);
    EXPECT_NEAR(crossings, 880, 40) << c.name;
    EXPECT_GT(rms, 1000) << c.name;
  }
}
