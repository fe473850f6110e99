// Recordings of cameras by URL against GStreamer's RTSP server: the sound as the camera
// sent it (G.711, AAC, Opus) decodes to the tone the camera played; and a recording begun
// while the camera plays starts with the picture on the screen, the live channel keeping
// the camera's frames since the last key frame for it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "RtspServer.h"
#include "session/CameraLink.h"
#include "session/DeviceLink.h"
#include "session/LiveChannel.h"
#include "session/Recorder.h"
#include "tests/cli/Program.h"
#include "tests/reliability/Client.h"
#include "tests/support/MediaTools.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string TempFile(const std::string& name) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tarvo-rtsprec-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) return std::string("/tmp");  // nothing of ours to remove
    static std::string made = d;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return made;
  }();
  return dir + "/" + name;
}

// The file's sound as ffmpeg decodes it, mono at 8000 Hz.
std::vector<int16_t> DecodedSound(const std::string& path) {
  std::vector<int16_t> out;
  FILE* p = popen(("ffmpeg -v error -i '" + path + "' -map 0:a -ac 1 -ar 8000 -f s16le - 2>/dev/null").c_str(), "r");
  if (!p) return out;
  int16_t buf[4096];
  size_t n;
  while ((n = fread(buf, sizeof buf[0], 4096, p)) > 0) out.insert(out.end(), buf, buf + n);
  if (pclose(p) != 0) out.clear();
  return out;
}

}  // namespace

// The camera plays a 440 Hz tone: each recording's sound is in the codec the camera sent
// and decodes to that tone, about as long as the pictures.
TEST(CameraRecording, SoundAsSentDecodesToTheTone) {
  std::string why;
  if (!rtsptest::ServerAvailable(&why)) GTEST_SKIP() << why;
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({})) << server.Error();
  const struct {
    const char* path;
    const char* codec;
  } rows[] = {{"/h264", "pcm_alaw"}, {"/h264aac", "aac"}, {"/h264opus", "opus"}};
  const std::string cli = std::string(TARVO_BINARY_DIR) + "/cli/tarvo-cli";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string file = TempFile(std::string(row.path + 1) + ".mkv");
    // Recorded until two seconds of pictures were shown, however long the camera took to start.
    const std::regex showing(R"((^|\n)[0-9]+Kbps--[1-9][0-9]*F/s)");
    bool ended = false;
    const auto r = clitest::RunWatched(
        {cli, "watch", server.Url() + row.path, "--seconds", "60", "--record", file}, {},
        [&](const std::string& out, pid_t pid) {
          const auto shown = std::distance(std::sregex_iterator(out.begin(), out.end(), showing),
                                           std::sregex_iterator());
          if (ended || shown < 3) return;
          kill(pid, SIGINT);
          ended = true;
        },
        90000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto m = mediatest::Probe(file);
    ASSERT_TRUE(m.opened) << m.error;
    const auto* v = m.Find("video");
    const auto* a = m.Find("audio");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codec, row.codec);
    EXPECT_EQ(a->errors, 0);
    const std::vector<int16_t> pcm = DecodedSound(file);
    const double seconds = double(pcm.size()) / 8000;
    ASSERT_GT(seconds, 0.8 * (v->last - v->first)) << "sound " << seconds << " s";
    // Zero crossings a second: twice the pitch. Loud enough to be the tone, not noise.
    size_t crossings = 0;
    int peak = 0;
    for (size_t i = 1; i < pcm.size(); ++i) {
      crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
      peak = std::max(peak, std::abs(int(pcm[i])));
    }
    EXPECT_NEAR(double(crossings) / seconds, 880.0, 880.0 * 0.03);
    EXPECT_GT(peak, 8000);
  }
}

// With a key frame every 10 s the difference shows: without the kept frames the file would
// start at the next key frame, seconds after the recording began.
TEST(CameraRecording, StartsWithThePictureOnTheScreen) {
  std::string why;
  if (!rtsptest::ServerAvailable(&why)) GTEST_SKIP() << why;
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({"--gop", "250"})) << server.Error();
  session::CameraAddress address;
  ASSERT_TRUE(session::ParseCameraUrl(server.Url() + "/h264", &address, &why)) << why;

  reliability::Owner owner;
  reliability::CountingWindow window;
  session::DeviceLink link(std::make_shared<session::CameraLink>(address, session::CameraOptions{}),
                           owner.MakeHost());
  owner.on_tick = [&] { link.Tick(); };
  link.Start();
  ASSERT_TRUE(owner.RunUntil([&] { return link.Online(); }, 30000));
  {
    session::LiveChannel view(link);
    ASSERT_TRUE(view.Start(0, &window));
    // Two seconds of pictures after the first key frame: that picture is 50 frames behind.
    ASSERT_TRUE(owner.RunUntil([&] { return window.Pictures() >= 50; }, 60000));
    const Clock::time_point pressed = Clock::now();
    const std::string path = TempFile("history.mkv");
    session::RecordOptions options;
    options.path = path;
    auto recorder = std::make_shared<session::Recorder>(options);
    ASSERT_TRUE(recorder->Start(&why)) << why;
    view.SetRecordingTap(recorder);
    // A second more, recorded as it comes.
    ASSERT_TRUE(owner.RunUntil([&] { return Clock::now() - pressed >= std::chrono::seconds(1); }, 10000));
    view.SetRecordingTap(nullptr);
    const session::Recorder::Status st = recorder->Stop();
    view.Stop();
    EXPECT_EQ(st.state, session::Recorder::State::kStopped);
    EXPECT_EQ(st.text, "");  // something was recorded

    const auto m = mediatest::Probe(path);
    ASSERT_TRUE(m.opened) << m.error;
    const auto* v = m.Find("video");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->first_key);
    EXPECT_EQ(v->errors, 0);
    EXPECT_EQ(v->decoded, v->packets);
    // The kept two seconds and more, and the second recorded: never the next key frame's
    // start, which comes 8 s later and would leave nothing.
    EXPECT_GE(v->packets, 50 + 20);
    EXPECT_GE(v->last - v->first, 2.5);
    const auto* a = m.Find("audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->errors, 0);
    EXPECT_NEAR(a->first, v->first, 0.2);  // the kept sound, in step
  }
  link.Stop();
}
