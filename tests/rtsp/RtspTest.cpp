// Cameras by URL against a real RTSP server (GStreamer's) on 127.0.0.1: what a camera
// offers, watching it with tarvo-cli, passwords, the failures a user meets, giving up at
// once, and the picture coming back after the server was restarted.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include "RtspServer.h"
#include "session/UrlCamera.h"
#include "tests/cli/PngRead.h"
#include "tests/cli/Program.h"
#include "tests/support/Devsim.h"
#include "tests/support/MediaTools.h"
#include "tests/support/WaitFor.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kCli = std::string(TARVO_BINARY_DIR) + "/cli/tarvo-cli";

#define NEED_SERVER()                                          \
  do {                                                         \
    std::string why_;                                          \
    if (!rtsptest::ServerAvailable(&why_)) GTEST_SKIP() << why_; \
  } while (0)

std::string Url(const rtsptest::RtspServer& s, const std::string& path) { return s.Url() + path; }

// One line of a watch list, split into its entries by label: "1: 800Kbps--25F/s, 25 shown".
struct Entry {
  std::string status;
  int shown = -1;
};
std::map<std::string, Entry> Entries(const std::string& line) {
  std::map<std::string, Entry> out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find(" | ", at), line.size());
    const std::string item = line.substr(at, end - at);
    at = end + 3;
    // The label ends at the first ": " (an address has no space); a reason may hold more.
    const size_t shown = item.rfind(", ");
    const size_t colon = item.find(": ");
    if (shown == std::string::npos || colon == std::string::npos || colon > shown) continue;
    Entry e;
    e.status = item.substr(colon + 2, shown - colon - 2);
    e.shown = std::atoi(item.c_str() + shown + 2);
    out[item.substr(0, colon)] = e;
  }
  return out;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Zero crossings a second of a 16-bit mono WAV file's samples: twice a tone's pitch.
long FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long>(in.tellg()) : 0;
}

// Status lines with pictures shown in their second.
long ShowingLines(const std::string& out) {
  static const std::regex showing(R"((^|\n)[0-9]+Kbps--[1-9][0-9]*F/s)");
  return std::distance(std::sregex_iterator(out.begin(), out.end(), showing), std::sregex_iterator());
}

double CrossingsPerSecond(const std::string& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44 + 16000) return 0;
  uint32_t rate;
  std::memcpy(&rate, bytes.data() + 24, 4);
  const size_t n = (bytes.size() - 44) / 2;
  std::vector<int16_t> s(n);
  std::memcpy(s.data(), bytes.data() + 44, n * 2);
  size_t crossings = 0;
  for (size_t i = 1; i < n; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  return static_cast<double>(crossings) * rate / static_cast<double>(n);
}

}  // namespace

TEST(CameraUrl, CredentialsAreKeptApartAndNeverShown) {
  session::CameraAddress a;
  std::string why;
  ASSERT_TRUE(session::ParseCameraUrl("RTSP://admin:s%3Acr%40t@10.1.2.3:8554/live/main?x=1", &a, &why)) << why;
  EXPECT_EQ(a.scheme, "rtsp");
  EXPECT_EQ(a.host, "10.1.2.3");
  EXPECT_EQ(a.Port(), 8554);
  EXPECT_EQ(a.path, "/live/main?x=1");
  EXPECT_EQ(a.user, "admin");
  EXPECT_EQ(a.password, "s:cr@t");
  EXPECT_TRUE(a.password_in_url);
  EXPECT_EQ(a.Shown(), "rtsp://10.1.2.3:8554/live/main?x=1");
  EXPECT_EQ(a.WithCredentials("a b", "p@ss:w/d"), "rtsp://a%20b:p%40ss%3Aw%2Fd@10.1.2.3:8554/live/main?x=1");
  EXPECT_EQ(session::RedactedUrl("rtsp://admin:secret@cam/x"), "rtsp://admin:***@cam/x");
  EXPECT_EQ(session::RedactedUrl("rtsp://cam/x@y"), "rtsp://cam/x@y");

  ASSERT_TRUE(session::ParseCameraUrl("rtsps://[::1]/s", &a, &why));
  EXPECT_EQ(a.host, "::1");
  EXPECT_EQ(a.Port(), 322);
  EXPECT_EQ(a.Shown(), "rtsps://[::1]/s");
  ASSERT_TRUE(session::ParseCameraUrl("rtsp://cam", &a, &why));
  EXPECT_EQ(a.path, "/");
  EXPECT_EQ(a.Port(), 554);
  EXPECT_FALSE(a.password_in_url);

  for (const char* bad : {"http://cam/x", "rtsp://", "rtsp://:554/x", "rtsp://cam:99999/x", "rtsp://cam/a b",
                          "rtsp://cam:0/x"})
    EXPECT_FALSE(session::ParseCameraUrl(bad, &a, &why)) << bad;
}

// What each kind of camera offers, as info prints it and the player is told it.
TEST(RtspCamera, DescribesWhatEachCameraOffers) {
  NEED_SERVER();
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({})) << server.Error();
  struct Case {
    const char* path;
    uint32_t video, sound;
    const char* sound_name;
    int rate;
  } cases[] = {
      {"/h264", PLAYER_CODEC_H264, PLAYER_CODEC_G711A, "pcm_alaw", 8000},
      {"/h264aac", PLAYER_CODEC_H264, PLAYER_CODEC_AAC, "aac", 16000},
      {"/h265", PLAYER_CODEC_H265, 0, nullptr, 0},
      {"/mjpeg", PLAYER_CODEC_MJPEG, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    session::CameraAddress a;
    std::string why;
    ASSERT_TRUE(session::ParseCameraUrl(Url(server, c.path), &a, &why));
    session::RtspCamera camera;
    session::CameraOptions o;
    o.probe = true;
    ASSERT_EQ(camera.Open(a, o), session::CameraError::kNone) << c.path;
    ASSERT_EQ(camera.VideoCount(), 1) << c.path;
    const auto& v = camera.Streams().at(static_cast<size_t>(camera.VideoStreamOf(0)));
    EXPECT_EQ(v.codec, c.video) << c.path;
    EXPECT_EQ(v.width, 352) << c.path;
    EXPECT_EQ(v.height, 288) << c.path;
    EXPECT_NEAR(v.frame_rate, 25, 1) << c.path;
    if (c.sound) {
      ASSERT_GE(camera.SoundStream(), 0) << c.path;
      const auto& s = camera.Streams().at(static_cast<size_t>(camera.SoundStream()));
      EXPECT_EQ(s.codec, c.sound) << c.path;
      EXPECT_EQ(s.codec_name, c.sound_name) << c.path;
      EXPECT_EQ(s.sample_rate, c.rate) << c.path;
    } else {
      EXPECT_LT(camera.SoundStream(), 0) << c.path;
    }
    // Frames come, key frames among them, with their times.
    int keys = 0, frames = 0;
    for (int i = 0; i < 60; ++i) {
      PLAYER_FRAME f;
      int stream;
      ASSERT_EQ(camera.Read(&f, &stream), session::CameraError::kNone) << c.path;
      if (f.kind != PLAYER_FRAME_VIDEO) continue;
      ++frames;
      keys += f.key ? 1 : 0;
      EXPECT_NE(f.pts_us, INT64_MIN);
    }
    EXPECT_GT(frames, 10) << c.path;
    EXPECT_GE(keys, 1) << c.path;
  }
  const auto r = clitest::Run({kCli, "info", Url(server, "/h264")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "camera: " + Url(server, "/h264") + "\nvideo 1: h264 352x288 25 fps\nsound: pcm_alaw 8000 Hz, 1 channel\n");
}

// A camera that hangs with its connection open is silent after one read time-out, not two:
// the frame the demuxer still hands out as it gives up does not start the wait again.
TEST(RtspCamera, ACameraThatHangsIsSilentAfterOneReadTimeOut) {
  NEED_SERVER();
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({})) << server.Error();
  for (const char* path : {"/h264", "/h265"}) {
    session::CameraAddress a;
    std::string why;
    ASSERT_TRUE(session::ParseCameraUrl(Url(server, path), &a, &why));
    session::RtspCamera camera;
    session::CameraOptions o;
    o.read_timeout = std::chrono::milliseconds(2000);
    ASSERT_EQ(camera.Open(a, o), session::CameraError::kNone) << path;
    PLAYER_FRAME f;
    int stream;
    for (int i = 0; i < 25; ++i) ASSERT_EQ(camera.Read(&f, &stream), session::CameraError::kNone) << path;
    server.Freeze(true);
    const auto frozen = Clock::now();
    session::CameraError e = session::CameraError::kNone;
    for (int i = 0; i < 1000 && e == session::CameraError::kNone; ++i) e = camera.Read(&f, &stream);
    const double took = Seconds(frozen, Clock::now());
    server.Freeze(false);
    EXPECT_EQ(e, session::CameraError::kSilent) << path;
    // Frames already on their way come first; twice the time-out would be 4 s.
    EXPECT_LT(took, 3.5) << path;
    EXPECT_GE(took, 1.5) << path;
  }
}

// H.264 with sound interleaved (the default) and over UDP, H.265 and MJPEG: pictures at
// the camera's rate, a snapshot of its size, and its tone in the sound file.
TEST(TarvoCliCamera, WatchShowsThePictureAndPlaysTheSound) {
  NEED_SERVER();
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({})) << server.Error();
  struct Case {
    const char* name;
    const char* path;
    bool udp, sound;
  } cases[] = {{"h264", "/h264", false, true},
               {"h264-udp", "/h264", true, true},
               {"h264-aac", "/h264aac", false, true},
               {"h265", "/h265", false, false},
               {"mjpeg", "/mjpeg", false, false}};
  for (const auto& c : cases) {
    const std::string png = clitest::PrivatePath(std::string(c.name) + ".png");
    const std::string wav = clitest::PrivatePath(std::string(c.name) + ".wav");
    std::vector<std::string> args = {kCli, "watch", Url(server, c.path), "--seconds", "60", "--snapshot", png};
    if (c.sound) args.insert(args.end(), {"--wav", wav});
    if (c.udp) args.push_back("--udp");
    // Ended once a whole second showed 25 pictures and a second and a half of sound is in,
    // however long the camera took to start.
    bool ended = false;
    const auto r = clitest::RunWatched(args, {}, [&](const std::string& out, pid_t pid) {
      if (ended || out.find("--25F/s") == std::string::npos) return;
      if (c.sound && FileBytes(wav) < 44 + 24000) return;
      kill(pid, SIGINT);
      ended = true;
    }, 90000);
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    const auto lines = clitest::Lines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines.front(), "Buffering now...") << c.name;
    EXPECT_NE(r.out.find("--25F/s"), std::string::npos) << c.name << ": " << r.out;
    clitest::Image image;
    ASSERT_TRUE(clitest::ReadPng(png, &image)) << c.name;
    EXPECT_EQ(image.width, 352) << c.name;
    EXPECT_EQ(image.height, 288) << c.name;
    EXPECT_GT(clitest::LitShare(image), 0.005) << c.name;  // the least lit: a ball on black
    if (c.sound) {
      EXPECT_NEAR(CrossingsPerSecond(wav), 880, 40) << c.name;
    }
  }
}

TEST(TarvoCliCamera, PasswordsFromTheUsualSourcesAndNeverShown) {
  NEED_SERVER();
  const std::string password = "Zq7:s@cret";
  for (const bool basic : {false, true}) {
    rtsptest::RtspServer server;
    std::vector<std::string> opts = {"--user", "admin", "--password", password};
    if (basic) opts.push_back("--basic");
    ASSERT_TRUE(server.Start(opts)) << server.Error();
    const std::string host = server.Url().substr(7);
    const std::string file = clitest::PrivatePath("password");
    std::ofstream(file) << password << "\n";
    struct Case {
      const char* name;
      std::vector<std::string> args;
      std::vector<std::string> env;
      int exit_code;
      const char* message;  // on standard error, "" for none
    } cases[] = {
        {"none", {"info", server.Url() + "/h264"}, {}, 3, "The camera asks for a user name and password."},
        {"wrong", {"info", server.Url() + "/h264", "--user", "admin"}, {"TARVO_PASSWORD=nope"}, 3,
         "The camera refused the user name or password."},
        {"environment", {"info", server.Url() + "/h264", "--user", "admin"}, {"TARVO_PASSWORD=" + password}, 0, ""},
        {"file", {"info", server.Url() + "/h264", "--user", "admin", "--password-file", file}, {}, 0, ""},
        {"inside the URL", {"info", "rtsp://admin:Zq7%3As%40cret@" + host + "/h264"}, {}, 0,
         "warning: a password inside the URL can be read by other users"},
    };
    for (auto& c : cases) {
      c.args.insert(c.args.begin(), kCli);
      const auto r = clitest::Run(c.args, c.env);
      const std::string what = std::string(basic ? "basic, " : "digest, ") + c.name;
      EXPECT_EQ(r.exit_code, c.exit_code) << what << ": " << r.err;
      if (*c.message) EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
      else EXPECT_EQ(r.err, "") << what;
      for (const std::string& s : {password, std::string("Zq7%3As%40cret"), std::string("Zq7")}) {
        EXPECT_EQ(r.out.find(s), std::string::npos) << what;
        EXPECT_EQ(r.err.find(s), std::string::npos) << what;
      }
    }
  }
}

// What other users see of a running watch whose URL holds the password: not the password.
TEST(TarvoCliCamera, APasswordInsideTheUrlIsHiddenFromTheProcessList) {
  NEED_SERVER();
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({"--user", "admin", "--password", "Zq7secret"})) << server.Error();
  const std::string url = "rtsp://admin:Zq7secret@" + server.Url().substr(7) + "/h264";
  std::string cmdline;
  const auto r = clitest::RunWatched({kCli, "watch", url, "--seconds", "20"}, {}, [&](const std::string& out, pid_t pid) {
    // Once it plays, the URL has long been read and hidden.
    if (!cmdline.empty() || out.find("F/s") == std::string::npos) return;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    kill(pid, SIGINT);
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(cmdline.empty()) << r.out;
  EXPECT_EQ(cmdline.find("Zq7secret"), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("rtsp://admin:***@"), std::string::npos) << cmdline;
  EXPECT_EQ((r.out + r.err).find("Zq7secret"), std::string::npos);
}

TEST(TarvoCliCamera, FailuresSayWhatIsWrongWithTheirExitCodes) {
  NEED_SERVER();
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({})) << server.Error();
  rtsptest::RawServer silent(false), garbage(true);
  rtsptest::RtspServer gone;
  ASSERT_TRUE(gone.Start({})) << gone.Error();
  const int gone_port = gone.Port();
  gone.Kill();
  struct Case {
    std::string url;
    int exit_code;
    const char* message;
  } cases[] = {
      {Url(server, "/nothing-here"), 1, "The camera has no stream at that path."},
      {"rtsp://127.0.0.1:" + std::to_string(gone_port) + "/h264", 3,
       "Can't reach the camera: nothing answers at that address and port."},
      {"rtsp://127.0.0.1:" + std::to_string(garbage.Port()) + "/h264", 1, "The camera's answer is not RTSP."},
      {"rtsp://127.0.0.1:" + std::to_string(silent.Port()) + "/h264", 3, "The camera does not answer."},
  };
  for (const auto& c : cases) {
    for (const char* command : {"info", "watch"}) {
      const auto r = clitest::Run({kCli, command, c.url, "--seconds", "30"}, {}, 60000);
      EXPECT_EQ(r.exit_code, c.exit_code) << command << " " << c.url << ": " << r.err;
      EXPECT_EQ(r.err, std::string("tarvo-cli: ") + c.message + "\n") << command << " " << c.url;
    }
  }
}

// rtsps: the camera's certificate is checked before anything is sent, against the system's
// store or the one file the user trusts, and against the camera's address.
TEST(TarvoCliCamera, RtspsTrustsOnlyACheckedCertificate) {
  NEED_SERVER();
  const std::string dir = clitest::PrivatePath("tls");
  const std::string mismatch_dir = clitest::PrivatePath("tls-other-name");
  const std::string other_dir = clitest::PrivatePath("tls-other");
  for (const auto& d : {dir, mismatch_dir, other_dir}) ASSERT_EQ(std::system(("mkdir -p '" + d + "'").c_str()), 0);
  std::string server_pem, trusted, unused, other, mismatch_server, mismatch;
  ASSERT_TRUE(rtsptest::MakeCertificate(dir, &server_pem, &trusted));
  ASSERT_TRUE(rtsptest::MakeCertificate(other_dir, &unused, &other));
  ASSERT_TRUE(rtsptest::MakeCertificate(mismatch_dir, &mismatch_server, &mismatch, "DNS:camera.example"));
  rtsptest::RtspServer server, named;
  ASSERT_TRUE(server.Start({"--cert", server_pem})) << server.Error();
  ASSERT_TRUE(named.Start({"--cert", mismatch_server})) << named.Error();
  ASSERT_EQ(server.Url().rfind("rtsps://", 0), 0u);
  struct Case {
    const char* name;
    std::string url, ca_file;
    int exit_code;
    const char* message;
  } cases[] = {
      {"system store", server.Url() + "/h264", "", 3,
       "The camera's certificate is not trusted. The certificate issuer is unknown."},
      {"trusted file", server.Url() + "/h264", trusted, 0, ""},
      {"another certificate", server.Url() + "/h264", other, 3, "The camera's certificate is not trusted."},
      {"another name", named.Url() + "/h264", mismatch, 3, "The camera's certificate is not trusted."},
      {"missing file", server.Url() + "/h264", dir + "/none.pem", 3, "holds no certificate that can be read"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {kCli, "info", c.url};
    if (!c.ca_file.empty()) args.insert(args.end(), {"--ca-file", c.ca_file});
    const auto r = clitest::Run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    if (*c.message) EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    else EXPECT_NE(r.out.find("video 1: h264 352x288"), std::string::npos) << c.name << ": " << r.out;
  }
  const std::string png = clitest::PrivatePath("rtsps.png");
  const auto r = clitest::Run({kCli, "watch", server.Url() + "/h264", "--ca-file", trusted, "--seconds", "3", "--snapshot", png});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("F/s"), std::string::npos) << r.out;
}

// Ctrl-C while the camera takes the connection and never answers: the open is given up at
// once, in the program and in the camera source itself.
TEST(TarvoCliCamera, StopGivesUpAtOnceWhileTheCameraDoesNotAnswer) {
  rtsptest::RawServer silent(false);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(silent.Port()) + "/h264";
  for (const char* command : {"info", "watch"}) {
    Clock::time_point signalled{};
    const auto start = Clock::now();
    const auto r = clitest::RunWatched({kCli, command, url}, {}, [&](const std::string&, pid_t pid) {
      if (signalled == Clock::time_point{} && Clock::now() - start > std::chrono::milliseconds(800)) {
        signalled = Clock::now();
        kill(pid, SIGINT);
      }
    });
    const double took = Seconds(signalled, Clock::now());
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
    // The goal is 200 ms; the bound leaves room for a loaded machine and the output poll.
    EXPECT_LT(took, 1.5) << command;
  }
  session::CameraAddress a;
  std::string why;
  ASSERT_TRUE(session::ParseCameraUrl(url, &a, &why));
  session::RtspCamera camera;
  Clock::time_point interrupted{};
  const int accepted = silent.Accepted();
  std::thread stopper([&] {
    // Given up while the open waits on a connection the camera took.
    testsupport::WaitFor([&] { return silent.Accepted() != accepted; }, 10000);
    interrupted = Clock::now();
    camera.Interrupt();
  });
  EXPECT_EQ(camera.Open(a, session::CameraOptions{}), session::CameraError::kStopped);
  const double took = Seconds(interrupted, Clock::now());
  stopper.join();
  EXPECT_LT(took, 1.0);
}

// The server goes away while watched and comes back on the same port: the program says
// it reconnects, and the picture is back soon after, without a hand on it.
TEST(TarvoCliCamera, ThePictureComesBackAfterTheServerWasRestarted) {
  NEED_SERVER();
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({})) << server.Error();
  const int port = server.Port();
  enum { kPlaying, kKilled, kGone, kRestarted, kBack } step = kPlaying;
  Clock::time_point restarted{}, back{};
  size_t seen = 0;
  const auto r = clitest::RunWatched(
      {kCli, "watch", Url(server, "/h264"), "--seconds", "40"}, {}, [&](const std::string& out, pid_t pid) {
        const std::string fresh = out.substr(seen);
        if (step == kPlaying && fresh.find("F/s") != std::string::npos) {
          server.Kill();
          step = kKilled;
          seen = out.size();
        } else if (step == kKilled && fresh.find("Reconnecting in") != std::string::npos) {
          step = kGone;
          seen = out.size();
        } else if (step == kGone && fresh.find("Reconnecting in") != std::string::npos) {
          // Gone for a moment, as a camera that reboots quickly: one more try found nobody.
          if (!server.Start({}, port)) {
            kill(pid, SIGINT);
            return;
          }
          restarted = Clock::now();
          step = kRestarted;
          seen = out.size();
        } else if (step == kRestarted && fresh.find("F/s") != std::string::npos) {
          back = Clock::now();
          step = kBack;
          kill(pid, SIGINT);
        }
      });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(step, kBack) << server.Error() << "\n" << r.out;
  // The status line shows figures a second after the picture is back; the goal (2 s from
  // the server's return to the picture) is measured in scripts/bench.
  EXPECT_LT(Seconds(restarted, back), 8.0) << r.out;
}

// Recorded from a camera by URL: the pictures and the sound as the camera sent them, timed
// by RTP, starting at a key frame, every picture decoding, the length the pictures'.
TEST(TarvoCliCamera, RecordingHoldsWhatTheCameraSent) {
  NEED_SERVER();
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({})) << server.Error();
  struct Case {
    const char* name;
    const char* path;
    const char* video;
    const char* audio;
  } cases[] = {{"h264_alaw", "/h264", "h264", "pcm_alaw"},
               {"h264_aac", "/h264aac", "h264", "aac"},
               {"h265", "/h265", "hevc", nullptr},
               {"mjpeg", "/mjpeg", "mjpeg", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = clitest::PrivatePath(std::string(c.name) + ".mkv");
    // Recorded until two seconds of pictures were shown, however long the camera took to start.
    bool ended = false;
    const auto r = clitest::RunWatched(
        {kCli, "watch", Url(server, c.path), "--seconds", "60", "--record", file}, {},
        [&](const std::string& out, pid_t pid) {
          if (ended || ShowingLines(out) < 3) return;
          kill(pid, SIGINT);
          ended = true;
        },
        90000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto m = mediatest::Probe(file);
    ASSERT_TRUE(m.opened) << m.error;
    const auto* v = m.Find("video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codec, c.video);
    EXPECT_TRUE(v->first_key);
    EXPECT_EQ(v->errors, 0);
    EXPECT_EQ(v->decoded, v->packets);
    ASSERT_GT(v->packets, 25);
    // The pictures' times are the camera's 25 a second; the file lasts to its last frame
    // (sound may go on a little after the last picture).
    EXPECT_NEAR(v->last + 0.04 - v->first, v->packets / 25.0, 0.02 * v->packets / 25.0);
    EXPECT_GE(m.duration, v->last);
    EXPECT_LE(m.duration, v->last + 0.5);
    if (c.audio) {
      const auto* a = m.Find("audio");
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->codec, c.audio);
      EXPECT_EQ(a->errors, 0);
      EXPECT_GT(a->decoded, 0);
      // Sound and picture start together, as the camera's clock has them.
      EXPECT_NEAR(a->first, v->first, 0.2);
    }
  }
}

// A recorder's channels and cameras by URL in one list: all play at once, and a camera
// that goes away heals on its own while the others play on, the recorder's too.
TEST(TarvoCliCamera, AListMixesRecorderChannelsAndCamerasEachHealingOnItsOwn) {
  NEED_SERVER();
  devsim_test::DevsimProcess sim({"--channels", "2", "--gop", "25"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  rtsptest::RtspServer steady, flaky;
  ASSERT_TRUE(steady.Start({})) << steady.Error();
  ASSERT_TRUE(flaky.Start({})) << flaky.Error();
  const int flaky_port = flaky.Port();
  const std::string a = Url(steady, "/h264"), b = Url(flaky, "/mjpeg");
  enum { kStarting, kPlaying, kAway, kBack } step = kStarting;
  size_t seen = 0;
  bool others_played_meanwhile = false;
  std::string last;
  const auto r = clitest::RunWatched(
      {kCli, "watch", "--host", "127.0.0.1", "--port", std::to_string(sim.Port()), "--user", "admin",
       "--channels", "1,2", a, b, "--seconds", "90"},
      {"TARVO_PASSWORD=pelvo"}, [&](const std::string& out, pid_t pid) {
        const auto lines = clitest::Lines(out.substr(seen));
        if (!out.empty() && out.back() != '\n') return;  // a line still being written
        seen = out.size();
        for (const auto& line : lines) {
          auto e = Entries(line);
          if (e.size() != 4) continue;
          last = line;
          const bool all = e["1"].shown > 0 && e["2"].shown > 0 && e[a].shown > 0;
          if (step == kStarting && all && e[b].shown > 0) {
            flaky.Kill();
            step = kPlaying;
          } else if (step == kPlaying && e[b].status.rfind("Reconnecting in", 0) == 0) {
            step = kAway;
            if (!flaky.Start({}, flaky_port)) kill(pid, SIGINT);
          } else if (step == kAway) {
            others_played_meanwhile = others_played_meanwhile || (all && e[b].shown == 0);
            if (e[b].shown > 0 && e[b].status.find("F/s") != std::string::npos) {
              step = kBack;
              kill(pid, SIGINT);
            }
          }
        }
      },
      120000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(step, kBack) << flaky.Error() << "\n" << last;
  EXPECT_TRUE(others_played_meanwhile) << r.out;
  EXPECT_EQ(clitest::Lines(r.out).front(), "Buffering now...");
  EXPECT_EQ(sim.WaitForCount(devsim_test::EventNamed("login"), 2, 1000).size(), 1u)
      << "the recorder's login held while the camera was away";
}

// The recorder's login lost beside a camera: the recorder logs in again and its channel
// plays again, while the camera's link never noticed.
TEST(TarvoCliCamera, ARecordersLostLoginLeavesTheCamerasInTheListAlone) {
  NEED_SERVER();
  devsim_test::DevsimProcess sim({"--channels", "1", "--gop", "25", "--drop-control-after", "4"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({})) << server.Error();
  const std::string cam = Url(server, "/h264");
  bool camera_off = false, back = false;
  size_t relogin_line = std::string::npos;
  const auto r = clitest::RunWatched(
      {kCli, "watch", "--host", "127.0.0.1", "--port", std::to_string(sim.Port()), "--user", "admin", "--channels",
       "1", cam, "--seconds", "60"},
      {"TARVO_PASSWORD=pelvo"}, [&](const std::string& out, pid_t pid) {
        bool camera_played = false;
        for (const auto& line : clitest::Lines(out)) {
          auto e = Entries(line);
          if (e.size() != 2) continue;
          camera_played = camera_played || e[cam].shown > 0;
          if (camera_played && e[cam].status.find("F/s") == std::string::npos &&
              e[cam].status != "Buffering now...")
            camera_off = true;
        }
        // Logged in again, and the recorder's channel shows pictures in a line after that.
        const auto lines = clitest::Lines(out);
        if (back) return;
        if (relogin_line == std::string::npos) {
          if (sim.WaitForCount(devsim_test::EventNamed("login"), 2, 0).size() >= 2) relogin_line = lines.size();
          return;
        }
        if (lines.size() > relogin_line && Entries(lines.back())["1"].shown > 0 && camera_played) {
          back = true;
          kill(pid, SIGINT);
        }
      },
      90000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(back) << r.out;
  EXPECT_FALSE(camera_off) << r.out;
}

// Cameras alone: those whose URL holds no account share --user and the password from the
// usual sources; one with a password inside its URL is warned about once and never shown.
TEST(TarvoCliCamera, AListOfCamerasSharesTheAccountUnlessTheUrlHoldsOne) {
  NEED_SERVER();
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({"--user", "admin", "--password", "Zq7secret"})) << server.Error();
  const std::string host = server.Url().substr(7);
  const std::string in_url = "rtsp://admin:Zq7secret@" + host + "/mjpeg";
  const std::string h264 = Url(server, "/h264"), h265 = Url(server, "/h265"), mjpeg = "rtsp://" + host + "/mjpeg";
  // Each run ends once what it looks for was shown (a loaded machine takes its time).
  bool all = false;
  const auto r = clitest::RunWatched(
      {kCli, "watch", "--user", "admin", h264, in_url, h265, "--seconds", "60"}, {"TARVO_PASSWORD=Zq7secret"},
      [&](const std::string& out, pid_t pid) {
        for (const auto& line : clitest::Lines(out)) {
          auto e = Entries(line);
          if (all || e.size() != 3 || e[h264].shown <= 0 || e[mjpeg].shown <= 0 || e[h265].shown <= 0) continue;
          all = true;
          kill(pid, SIGINT);
        }
      },
      90000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(all) << r.out;
  EXPECT_EQ(r.err.find("The camera"), std::string::npos) << r.err;
  size_t warnings = 0;
  for (size_t at = 0; (at = r.err.find("warning: a password inside the URL", at)) != std::string::npos; ++at)
    ++warnings;
  EXPECT_EQ(warnings, 1u) << r.err;
  EXPECT_EQ((r.out + r.err).find("Zq7secret"), std::string::npos);

  // Without the password, each camera says so on its own, and the list plays on. The reason
  // goes to standard error before the entry says it reconnects.
  bool played = false;
  const auto none = clitest::RunWatched(
      {kCli, "watch", h264, in_url, "--seconds", "60"}, {}, [&](const std::string& out, pid_t pid) {
        for (const auto& line : clitest::Lines(out)) {
          auto e = Entries(line);
          if (played || e[mjpeg].shown <= 0 || e[h264].status.rfind("Reconnecting in", 0) != 0) continue;
          played = true;
          kill(pid, SIGINT);
        }
      },
      90000);
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_TRUE(played) << none.out;
  EXPECT_NE(none.err.find(h264 + ": The camera asks for a user name and password."), std::string::npos) << none.err;
}
