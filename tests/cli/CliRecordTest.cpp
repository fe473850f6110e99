// tarvo-cli watch --record against the simulator: Matroska files every player reads, whole,
// timed and in step; a recording killed at a random moment plays up to its last second
// and a half; a full disk stops the recording with a message while the view goes on;
// segments; files made safely (never through a link, 0600).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "Program.h"
#include "tests/support/Devsim.h"
#include "tests/support/MediaTools.h"

using clitest::Lines;
using clitest::Result;

namespace {

const std::string kCli = std::string(TARVO_BINARY_DIR) + "/cli/tarvo-cli";
const std::regex kRateLine(R"(^[0-9]+Kbps--[0-9]+F/s$)");

std::vector<std::string> Args(int port, std::vector<std::string> more) {
  std::vector<std::string> argv = {kCli, "watch", "--host", "127.0.0.1", "--port",
                                   std::to_string(port), "--user", "admin"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

const std::vector<std::string> kEnv = {"TARVO_PASSWORD=pelvo"};

int RateLines(const std::string& out) {
  int n = 0;
  for (const auto& l : Lines(out)) n += std::regex_match(l, kRateLine) ? 1 : 0;
  return n;
}

struct Row {
  const char* name;
  const char* channel;
  int fps;
  const char* video;
  const char* audio;
};

class CliRecordRows : public ::testing::TestWithParam<Row> {};

// Streams as ffprobe lists them, every picture decodes, the length is the pictures' within
// 2 %, and the simulator's white pictures and beeps are within 40 ms of each other.
TEST_P(CliRecordRows, MatroskaRecordingIsWholeTimedAndInStep) {
  const Row& row = GetParam();
  devsim_test::DevsimProcess sim({"--sound", "sync", "--per-channel", "2:codec=mpeg4,fps=15,audio=ulaw,gop=15"
                                  , "--gop", "25"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const std::string file = clitest::PrivatePath(std::string(row.name) + ".mkv");
  const Result r = clitest::Run(Args(sim.Port(), {"--channel", row.channel, "--seconds", "5", "--record", file}), kEnv);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto m = mediatest::Probe(file, true);
  ASSERT_TRUE(m.opened) << m.error;
  const auto* v = m.Find("video");
  const auto* a = m.Find("audio");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(v->codec, row.video);
  EXPECT_EQ(a->codec, row.audio);
  EXPECT_EQ(v->width, 352);
  EXPECT_TRUE(v->first_key);
  EXPECT_EQ(v->errors, 0);
  EXPECT_EQ(a->errors, 0);
  EXPECT_EQ(v->decoded, v->packets);
  EXPECT_EQ(m.log_errors, 0);
  ASSERT_GT(v->packets, row.fps);  // more than a second, however loaded the machine
  EXPECT_NEAR(m.duration, double(v->packets) / row.fps, 0.02 * double(v->packets) / row.fps);
  EXPECT_LE(m.duration, 5.5);
  // Marks every 2 s: a pair at most 40 ms apart for every white picture in the file.
  ASSERT_FALSE(v->marks.empty());
  int pairs = 0;
  for (double w : v->marks)
    for (double b : a->marks)
      if (std::abs(w - b) <= 0.040) ++pairs;
  EXPECT_EQ(pairs, int(v->marks.size())) << "white pictures " << v->marks.size() << ", beeps " << a->marks.size();
}

// What was recorded plays back in tarvo-cli play, every picture of it.
TEST(CliRecord, PlayPlaysTheRecordingBack) {
  devsim_test::DevsimProcess sim({"--gop", "25"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const std::string file = clitest::PrivatePath("played.mkv");
  const Result r = clitest::Run(Args(sim.Port(), {"--channel", "1", "--seconds", "3", "--record", file}), kEnv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto m = mediatest::Probe(file);
  ASSERT_NE(m.Find("video"), nullptr);
  const Result played = clitest::Run({kCli, "play", file});
  ASSERT_EQ(played.exit_code, 0) << played.err << played.out;
  EXPECT_EQ(played.out, "pictures: " + std::to_string(m.Find("video")->packets) +
                            "\nsize: 352x288\nframe rate: 25\n");
}

// Files a camera exports or another program writes, made here by ffmpeg: every container
// libavformat reads plays through the player's frame input, B-frames and all.
TEST(CliRecord, PlayPlaysContainerFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    int fps;
  } cases[] = {
      {"mp4.mp4", {"-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"}, 25},
      {"mov_bframes.mov", {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p"}, 25},
      {"ts.ts", {"-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"}, 25},
      {"avi_mpeg4.avi", {"-c:v", "mpeg4", "-g", "15"}, 15},
      {"mkv_hevc.mkv", {"-c:v", "libx265", "-x265-params", "log-level=none", "-pix_fmt", "yuv420p"}, 25},
      {"mkv_mjpeg.mkv", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = clitest::PrivatePath(c.name);
    std::vector<std::string> make = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=352x288:rate=" + std::to_string(c.fps), "-t", "2"};
    make.insert(make.end(), c.codec.begin(), c.codec.end());
    make.push_back(file);
    const Result made = clitest::Run(make);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const Result played = clitest::Run({kCli, "play", file});
    ASSERT_EQ(played.exit_code, 0) << played.err << played.out;
    EXPECT_EQ(played.out, "pictures: " + std::to_string(2 * c.fps) + "\nsize: 352x288\nframe rate: " +
                              std::to_string(c.fps) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliRecordRows,
                         ::testing::Values(Row{"h264_alaw", "1", 25, "h264", "pcm_alaw"},
                                           Row{"mpeg4_ulaw", "2", 15, "mpeg4", "pcm_mulaw"}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// kill -9 at a random moment while recording: the file plays up to at least 1.5 s before
// the cut (counted from when the program said it was buffering, before the first picture
// came: the real margin is larger). Two cuts here; scripts/bench cuts 20 times.
TEST(CliRecord, KilledRecordingPlaysUpToItsLastSecond) {
  devsim_test::DevsimProcess sim({"--gop", "25"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  std::mt19937 rng(std::random_device{}());
  for (int cut = 0; cut < 2; ++cut) {
    const std::string file = clitest::PrivatePath("killed" + std::to_string(cut) + ".mkv");
    const double after = 2.5 + double(rng() % 2000) / 1000.0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point started{}, killed{};
    const Result r = clitest::RunWatched(
        Args(sim.Port(), {"--channel", "1", "--seconds", "60", "--record", file}), kEnv,
        [&](const std::string& out, pid_t pid) {
          if (started == Clock::time_point{} && out.find("Buffering now...") != std::string::npos)
            started = Clock::now();
          if (started != Clock::time_point{} && killed == Clock::time_point{} && RateLines(out) > 0 &&
              Clock::now() - started >= std::chrono::duration<double>(after)) {
            killed = Clock::now();
            kill(pid, SIGKILL);
          }
        });
    ASSERT_NE(killed, Clock::time_point{}) << r.out << r.err;
    const double recorded = std::chrono::duration<double>(killed - started).count();
    const auto m = mediatest::Probe(file);
    ASSERT_TRUE(m.opened) << m.error;
    const auto* v = m.Find("video");
    ASSERT_NE(v, nullptr);
    EXPECT_GE(v->last, recorded - 1.5) << "cut after " << recorded << " s";
    EXPECT_EQ(v->errors, 0);
    EXPECT_EQ(v->decoded, v->packets);
    EXPECT_NE(m.Find("audio"), nullptr);
  }
}

// A full disk: the message, the live view goes on, the program says it failed, and the
// file plays up to where the disk filled.
TEST(CliRecord, FullDiskStopsTheRecordingNotTheView) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string dir = clitest::PrivatePath("small-disk");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  if (mount("tarvo-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=400k,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  devsim_test::DevsimProcess sim({"--gop", "25", "--bitrate", "600k"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const std::string file = dir + "/full.mkv";
  int rates_after = -1;
  const Result r = clitest::RunWatched(
      Args(sim.Port(), {"--channel", "1", "--seconds", "60", "--record", file}), kEnv,
      [&](const std::string& out, pid_t pid) {
        // Wait for the message through stderr's effect: the rate lines must go on after it.
        struct stat st {};
        if (rates_after < 0 && stat(file.c_str(), &st) == 0 && st.st_size > 300 * 1024) rates_after = RateLines(out);
        if (rates_after >= 0 && RateLines(out) >= rates_after + 3) kill(pid, SIGINT);
      });
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Recording stopped: the disk is full."), std::string::npos) << r.err;
  EXPECT_GE(RateLines(r.out), rates_after + 3) << "the view goes on";
  const auto m = mediatest::Probe(file);
  EXPECT_TRUE(m.opened) << m.error;
  if (const auto* v = m.Find("video")) {
    EXPECT_GT(v->packets, 25);
    EXPECT_EQ(v->errors, 0);
  } else {
    ADD_FAILURE() << "no pictures in the file";
  }
  umount2(dir.c_str(), MNT_DETACH);
}

// Segments at key frames, safely named in the folder given; a link planted at the file's
// name is refused and its target left alone; a snapshot or sound file the same.
TEST(CliRecord, SegmentsAndSafeFiles) {
  devsim_test::DevsimProcess sim({"--gop", "25"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const std::string dir = clitest::PrivatePath("segments");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const Result r = clitest::Run(
      Args(sim.Port(), {"--channel", "1", "--seconds", "5", "--record", dir, "--segment", "2"}), kEnv);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  std::vector<std::string> names;
  const std::regex kName(R"(127\.0\.0\.1_1_[0-9]{8}-[0-9]{6}(-[0-9]+)?\.mkv)");
  FILE* ls = popen(("ls -1 '" + dir + "'").c_str(), "r");
  char line[512];
  while (ls && fgets(line, sizeof line, ls)) {
    std::string s = line;
    s.pop_back();
    names.push_back(s);
  }
  if (ls) pclose(ls);
  EXPECT_GE(names.size(), 2u);
  for (const auto& n : names) {
    EXPECT_TRUE(std::regex_match(n, kName)) << n;
    const auto m = mediatest::Probe(dir + "/" + n);
    ASSERT_NE(m.Find("video"), nullptr) << n;
    EXPECT_TRUE(m.Find("video")->first_key) << n;
    EXPECT_EQ(m.Find("video")->errors, 0) << n;
  }

  const std::string target = clitest::PrivatePath("precious.txt");
  std::ofstream(target) << "keep me\n";
  for (const char* option : {"--record", "--snapshot", "--wav"}) {
    const std::string link = clitest::PrivatePath(std::string("link") + option);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const Result refused = clitest::Run(Args(sim.Port(), {"--channel", "1", "--seconds", "2", option, link}), kEnv);
    // The sound goes without a file (the view plays on); the others fail the run.
    if (std::string(option) != "--wav") {
      EXPECT_NE(refused.exit_code, 0) << option << refused.out;
    }
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me") << option;
  }
}

}  // namespace
