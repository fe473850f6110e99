// tarvo-cli end to end against the simulator: login, live status lines, snapshot, sound
// and raw recording, the silent re-login, refused logins and pan/tilt/zoom packets.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PngRead.h"
#include "Program.h"
#include "tests/support/Devsim.h"

using clitest::Lines;
using clitest::Result;

namespace {

const std::string kCli = std::string(TARVO_BINARY_DIR) + "/cli/tarvo-cli";
const std::regex kRateLine(R"(^[0-9]+Kbps--[0-9]+F/s$)");

std::string Temp(const std::string& name) { return clitest::PrivatePath(name); }

size_t CountLines(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

struct Cli {
  int port;
  std::string user = "admin";
  std::string password = "pelvo";

  Result operator()(std::vector<std::string> args, int timeout_ms = 60000) const {
    std::vector<std::string> argv = {kCli, args[0], "--host", "127.0.0.1", "--port",
                                     std::to_string(port), "--user", user};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return clitest::Run(argv, {"TARVO_PASSWORD=" + password}, timeout_ms);
  }
};

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return std::string::npos;
}

size_t IndexOfRate(const std::vector<std::string>& lines, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (std::regex_match(lines[i], kRateLine)) return i;
  return std::string::npos;
}

// `watch` with these options, ended by Ctrl-C once `done` holds for its output: a slow
// machine takes longer to get there, not a shorter look at it.
Result WatchUntil(int port, std::vector<std::string> options,
                  const std::function<bool(const std::vector<std::string>&)>& done) {
  std::vector<std::string> argv = {kCli, "watch", "--host", "127.0.0.1", "--port", std::to_string(port),
                                   "--user", "admin", "--seconds", "90"};
  argv.insert(argv.end(), options.begin(), options.end());
  bool ended = false;
  return clitest::RunWatched(
      argv, {"TARVO_PASSWORD=pelvo"},
      [&](const std::string& out, pid_t pid) {
        if (ended || !done(Lines(out))) return;
        kill(pid, SIGINT);
        ended = true;
      },
      120000);
}

}  // namespace

TEST(CliDevice, InfoPrintsTheDevice) {
  devsim_test::DevsimProcess sim({"--channels", "6", "--type-code", "3"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const Result r = Cli{sim.Port()}({"info"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("type index: [0-9]+\nchannels: 6\nfamily: [A-Z0-9-]+\n")))
      << r.out;
}

TEST(CliDevice, RefusedLoginsTellWhyAndExit3) {
  devsim_test::DevsimProcess sim({"--user", "def:right"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  struct Case {
    std::string user, password, message;
    int exit_code;
  } cases[] = {
      {"def", "wrong", "Invalid password.", 3},
      {"nobody", "right", "The user does not exist.", 3},
      // Unknown as typed, known under the altered name: the retry logs in.
      {"abc", "right", "", 0},
  };
  for (const auto& c : cases) {
    Cli cli{sim.Port(), c.user, c.password};
    const Result r = cli({"info"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.user << ": " << r.err;
    if (!c.message.empty()) {
      EXPECT_EQ(r.err, "tarvo-cli: " + c.message + "\n");
    }
    EXPECT_EQ(r.out.find(c.password), std::string::npos);
    EXPECT_EQ(r.err.find(c.password), std::string::npos);
  }
  // Nothing listening: the device cannot be found.
  const Result r = Cli{devsim_test::UnusedLocalPort()}({"info"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "tarvo-cli: Can't find the device.\n");
}

TEST(CliDevice, WatchShowsStatusAndWritesSnapshotSoundAndRecording) {
  devsim_test::DevsimProcess sim({"--audio", "alaw"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const std::string png = Temp("watch.png"), wav = Temp("watch.wav"), raw = Temp("watch.bin");
  // Watched until 2.5 s of sound and 250 kB of stream are in (a slow start, as under the
  // sanitizers, takes longer to get there), and for as long as that took.
  const auto start = std::chrono::steady_clock::now();
  const Result r = WatchUntil(sim.Port(), {"--channel", "1", "--snapshot", png, "--wav", wav, "--record", raw},
                              [&](const std::vector<std::string>&) {
                                return FileSize(wav) - 44 > 2500 * 16 && FileSize(raw) > 250000;
                              });
  const double watched = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const auto lines = Lines(r.out);
  const size_t buffering = IndexOf(lines, "Buffering now...");
  ASSERT_NE(buffering, std::string::npos) << r.out;
  EXPECT_NE(IndexOfRate(lines, buffering), std::string::npos) << r.out;

  clitest::Image image;
  ASSERT_TRUE(clitest::ReadPng(png, &image));
  EXPECT_EQ(image.width, 352);
  EXPECT_EQ(image.height, 288);
  EXPECT_GT(clitest::LitShare(image), 0.2) << "the pattern, not a black picture";

  // 8000 samples a second of 16-bit mono, paced like a device: at most the time watched.
  const long sound = FileSize(wav) - 44;
  EXPECT_GT(sound, 2500 * 16);
  EXPECT_LE(sound, static_cast<long>((watched + 0.1) * 8000) * 2) << watched << " s watched";
  // About 1 Mbit/s of stream as received.
  EXPECT_GT(FileSize(raw), 250000);

}

// Recordings of each stream format play back whole through `play`: every picture the live
// view showed is in the recording, and a file is never played faster than it is shown.
TEST(CliDevice, RecordingsPlayBack) {
  devsim_test::DevsimProcess sim({"--per-channel", "2:codec=mpeg4,fps=15,audio=ulaw",
                                  "--per-channel", "3:format=startcode"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  struct Case {
    const char* channel;
    int fps;
  } cases[] = {{"1", 25}, {"2", 15}, {"3", 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("channel ") + c.channel);
    const std::string raw = Temp(std::string("record") + c.channel + ".bin");
    const std::string trace = Temp(std::string("trace") + c.channel + ".txt");
    const Result watched = Cli{sim.Port()}(
        {"watch", "--channel", c.channel, "--seconds", "2", "--record", raw, "--record-format",
         "stream", "--trace", trace});
    ASSERT_EQ(watched.exit_code, 0) << watched.err;
    const size_t live = CountLines(trace);
    const std::string recorded = "recorded: " + std::to_string(FileSize(raw)) + " bytes, " +
                                 std::to_string(live) + " pictures shown live";
    const std::string png = Temp(std::string("play") + c.channel + ".png");
    const Result played = clitest::Run({kCli, "play", raw, "--snapshot", png});
    ASSERT_EQ(played.exit_code, 0) << played.err << played.out << recorded;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(played.out, m, std::regex("pictures: ([0-9]+)\nsize: 352x288\n"
                                                            "frame rate: ([0-9]+)\n")))
        << played.out;
    // A slow machine records less of the two seconds; whatever was recorded plays whole.
    EXPECT_GE(static_cast<size_t>(std::stoi(m[1])), std::max<size_t>(live, 1))
        << played.out << recorded;
    EXPECT_EQ(std::stoi(m[2]), c.fps);
    clitest::Image image;
    ASSERT_TRUE(clitest::ReadPng(png, &image));
    EXPECT_GT(clitest::LitShare(image), 0.2);
  }
}

TEST(CliDevice, DroppedControlConnectionLogsInAgainSilently) {
  devsim_test::DevsimProcess sim({"--drop-control-after", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  // Buffering, playing, buffering again after the drop, playing again: then the program is
  // ended, however long a slow machine took for it.
  auto again = [](const std::vector<std::string>& lines) {
    const size_t first = IndexOf(lines, "Buffering now...");
    const size_t rate = first == std::string::npos ? first : IndexOfRate(lines, first);
    const size_t second = rate == std::string::npos ? rate : IndexOf(lines, "Buffering now...", rate);
    return second == std::string::npos ? second : IndexOfRate(lines, second);
  };
  const Result r = WatchUntil(sim.Port(), {"--channel", "2"}, [&](const std::vector<std::string>& lines) {
    return again(lines) != std::string::npos;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = Lines(r.out);
  EXPECT_NE(again(lines), std::string::npos) << "plays again:\n" << r.out;
  EXPECT_EQ(IndexOf(lines, "The device is disconnected!"), std::string::npos) << r.out;
}

TEST(CliDevice, DeviceGoneIsRetriedUntilItIsBack) {
  auto sim = std::make_unique<devsim_test::DevsimProcess>();
  ASSERT_TRUE(sim->Running()) << sim->Error();
  const int port = sim->Port();
  // The device goes once the program plays, and comes back on the same port once the
  // program has said twice that it is gone, so while it waits between attempts; the
  // program is ended once it plays again. Each step waits for the one before, however
  // slow the machine: the attempts follow a pause that grows, so fixed times miss them.
  enum class Stage { kPlaying, kGone, kBack, kEnded } stage = Stage::kPlaying;
  std::string restart_error;
  const Result r = clitest::RunWatched(
      {kCli, "watch", "--host", "127.0.0.1", "--port", std::to_string(port), "--user", "admin",
       "--channel", "1", "--seconds", "60"},
      {"TARVO_PASSWORD=pelvo"},
      [&](const std::string& out, pid_t pid) {
        const auto lines = Lines(out);
        const size_t gone = IndexOf(lines, "The device is disconnected!");
        switch (stage) {
          case Stage::kPlaying:
            if (IndexOfRate(lines) == std::string::npos) return;
            sim->Stop();
            stage = Stage::kGone;
            return;
          case Stage::kGone:
            if (gone == std::string::npos ||
                IndexOf(lines, "The device is disconnected!", gone + 1) == std::string::npos)
              return;
            sim = std::make_unique<devsim_test::DevsimProcess>(
                std::vector<std::string>{"--port", std::to_string(port)});
            if (!sim->Running()) restart_error = sim->Error();
            stage = Stage::kBack;
            return;
          case Stage::kBack: {
            const size_t again = IndexOf(lines, "Buffering now...", gone);
            if (again == std::string::npos || IndexOfRate(lines, again) == std::string::npos)
              return;
            kill(pid, SIGINT);
            stage = Stage::kEnded;
            return;
          }
          case Stage::kEnded:
            return;
        }
      },
      120000);
  ASSERT_EQ(restart_error, "");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto lines = Lines(r.out);
  const size_t gone = IndexOf(lines, "The device is disconnected!");
  ASSERT_NE(gone, std::string::npos) << r.out;
  EXPECT_NE(IndexOf(lines, "The device is disconnected!", gone + 1), std::string::npos)
      << "said on every tick while disconnected:\n" << r.out;
  const size_t again = IndexOf(lines, "Buffering now...", gone);
  ASSERT_NE(again, std::string::npos) << "logged in again:\n" << r.out;
  EXPECT_NE(IndexOfRate(lines, again), std::string::npos) << "plays again:\n" << r.out;
}

TEST(CliDevice, PictureLargerThanCifIsReported) {
  devsim_test::DevsimProcess sim({"--size", "704x576"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const std::string told = "The video resolution shall be equal to or less than CIF.";
  const Result r = WatchUntil(sim.Port(), {"--channel", "1"}, [&](const std::vector<std::string>& lines) {
    return IndexOf(lines, told) != std::string::npos;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(IndexOf(Lines(r.out), told), std::string::npos) << r.out;
}

// The limit raised: a recorder's D1 H.264 channel and an H.265 channel play live, each
// picture at its size.
TEST(CliDevice, RaisedLimitPlaysD1AndH265Live) {
  devsim_test::DevsimProcess sim({"--channels", "2", "--gop", "25", "--per-channel", "1:size=704x576",
                                  "--per-channel", "2:codec=h265,size=640x360"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  for (const auto& [channel, size] : {std::pair{"1", "704x576"}, std::pair{"2", "640x360"}}) {
    const std::string png = std::string(TARVO_BINARY_DIR) + "/tests/cli/raised-" + channel + ".png";
    std::remove(png.c_str());
    // Ended once pictures are shown: the snapshot then tells the size.
    const std::regex showing(R"(^[0-9]+Kbps--[1-9][0-9]*F/s$)");
    const Result r = WatchUntil(sim.Port(), {"--channel", channel, "--max-picture", "1280x720", "--snapshot", png},
                                [&](const std::vector<std::string>& lines) {
                                  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                                    return std::regex_match(l, showing);
                                  });
                                });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(IndexOfRate(Lines(r.out)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("CIF"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("(") + size + ")"), std::string::npos) << r.out;
  }
}

// --stream picks the stream type of the channel request, and the device's smaller sub
// stream is what is shown.
TEST(CliDevice, StreamPicksTheChannelsMainOrSubStream) {
  devsim_test::DevsimProcess sim({"--channels", "1", "--gop", "25", "--sub-size", "176x144"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  struct Case {
    std::vector<std::string> option;
    int type;
    const char* size;
  } cases[] = {
      {{}, 1, "352x288"},
      {{"--stream", "sub"}, 2, "176x144"},
      {{"--stream", "main"}, 1, "352x288"},
      {{"--stream=2"}, 2, "176x144"},
  };
  size_t opened = 0;
  for (const auto& c : cases) {
    const std::string png = std::string(TARVO_BINARY_DIR) + "/tests/cli/stream.png";
    std::remove(png.c_str());
    std::vector<std::string> args = {"watch", "--channel", "1", "--seconds", "3", "--snapshot", png};
    args.insert(args.end(), c.option.begin(), c.option.end());
    const Result r = Cli{sim.Port()}(args);
    const std::string what = c.option.empty() ? "default" : c.option.back();
    EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
    EXPECT_NE(r.out.find(std::string("(") + c.size + ")"), std::string::npos) << what << ": " << r.out;
    const auto opens = sim.WaitForCount(devsim_test::EventNamed("channel_open"), ++opened, 10000);
    ASSERT_EQ(opens.size(), opened) << what;
    EXPECT_EQ(opens.back().GetInt("stream"), c.type) << what;
  }
}

TEST(CliDevice, PtzStepsReachTheDevice) {
  devsim_test::DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const Result r = Cli{sim.Port()}({"ptz", "--channel", "2", "left", "--steps", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto is_ptz = [](const devsim_test::LogEntry& e) {
    return e.Get("name") == "ptz" || e.Get("name") == "ptz_stop";
  };
  int starts = 0, stops = 0;
  for (const auto& e : sim.WaitForCount(is_ptz, 4, 5000)) {
    const std::string name = e.Get("name");
    EXPECT_EQ(e.GetInt("channel"), 1) << e.line;
    EXPECT_EQ(e.GetInt("code"), 2) << e.line;
    (name == "ptz_stop" ? stops : starts)++;
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(Cli{sim.Port()}({"ptz", "--channel", "9", "up"}).exit_code, 1) << "no such channel";
}

TEST(CliDevice, PromptedPasswordIsNotEchoedAndCtrlCStopsCleanly) {
  devsim_test::DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const clitest::Result r = clitest::RunOnTerminal(
      {kCli, "watch", "--host", "127.0.0.1", "--port", std::to_string(sim.Port()), "--user",
       "admin", "--channel", "1"},
      "Password: ", "pelvo", 3500);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("pelvo"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Buffering now..."), std::string::npos) << r.out;
  // The stream was closed and the login ended before the program did.
  EXPECT_TRUE(sim.WaitForLog(
      [](const devsim_test::LogEntry& e) { return e.event == "close"; }, 3000));
}

// Several channels at once, each with its own stream: channel 3 runs at another rate.
// A player that falls behind skips to the next key frame; key frames at least once a
// second keep what one such skip on a loaded machine costs below a second.
TEST(CliDevice, WatchChannelsShowsEachChannelsOwnFigures) {
  devsim_test::DevsimProcess sim({"--channels", "4", "--gop", "10", "--per-channel", "3:fps=10"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const std::string wav = Temp("channels.wav");
  std::remove(wav.c_str());
  const Result r = Cli{sim.Port()}({"watch", "--channels", "1,3,4", "--seconds", "5", "--wav", wav});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // F/s is the pictures shown in the last second, as the count beside it.
  const std::regex line(
      R"(^1: [0-9]+Kbps--([0-9]+)F/s, ([0-9]+) shown \| 3: [0-9]+Kbps--([0-9]+)F/s, ([0-9]+) shown \| 4: [0-9]+Kbps--([0-9]+)F/s, ([0-9]+) shown$)");
  // Pictures shown per second, by channel, as counted and as the status says; their
  // medians, so one slow second on a busy machine does not count.
  std::vector<int> shown[3], fps[3];
  for (const auto& l : Lines(r.out)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    for (int i = 0; i < 3; ++i) {
      fps[i].push_back(std::stoi(m[2 * i + 1]));
      shown[i].push_back(std::stoi(m[2 * i + 2]));
    }
  }
  ASSERT_GE(shown[0].size(), 2u) << r.out;
  const int expected[3] = {25, 10, 25};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Three decoders under a sanitizer on a loaded machine can fall behind for a few
  // seconds; still too little room to take one channel's rate for another's.
  constexpr int kRoom = 6;
#else
  constexpr int kRoom = 3;
#endif
  for (int i = 0; i < 3; ++i) {
    std::sort(shown[i].begin(), shown[i].end());
    std::sort(fps[i].begin(), fps[i].end());
    EXPECT_NEAR(shown[i][shown[i].size() / 2], expected[i], kRoom) << r.out;
    EXPECT_NEAR(fps[i][fps[i].size() / 2], expected[i], kRoom) << r.out;
  }
  EXPECT_EQ(sim.WaitForCount(devsim_test::EventNamed("channel_open"), 3, 1000).size(), 3u);
  EXPECT_GT(FileSize(wav), 44 + 8000) << "the first channel's sound";

  const Result beyond = Cli{sim.Port()}({"watch", "--channels", "2,5", "--seconds", "1"});
  EXPECT_EQ(beyond.exit_code, 1);
  EXPECT_NE(beyond.err.find("there is no channel 5"), std::string::npos) << beyond.err;
}

// A media connection that drops while the login holds is opened again for that channel,
// the other channel playing on.
TEST(CliDevice, WatchChannelsReopensALostStream) {
  devsim_test::DevsimProcess sim({"--channels", "2", "--drop-media-after", "3"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  // Playing again: pictures shown (F/s counts them).
  const std::regex playing("^1: [0-9]+Kbps--[1-9][0-9]*F/s, [1-9][0-9]* shown");
  auto played_again = [&](const std::vector<std::string>& lines) {
    size_t reconnecting = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (reconnecting == std::string::npos && lines[i].rfind("1: Reconnecting...", 0) == 0) reconnecting = i;
      if (reconnecting != std::string::npos && i > reconnecting && std::regex_search(lines[i], playing))
        return true;
    }
    return false;
  };
  // Each channel's stream bound again after its drop (within timeout_ms).
  auto rebound = [&](int timeout_ms) {
    for (int channel : {0, 1}) {
      auto bound = [channel](const devsim_test::LogEntry& e) {
        return devsim_test::EventNamed("bind")(e) && e.GetInt("channel") == channel;
      };
      if (sim.WaitForCount(bound, 2, timeout_ms).size() < 2) return false;
    }
    return true;
  };
  // Ended once channel 1 plays again and both streams were bound again; every stream keeps
  // dropping after 3 s meanwhile.
  const Result r = WatchUntil(sim.Port(), {"--channels", "1,2"}, [&](const std::vector<std::string>& lines) {
    return played_again(lines) && rebound(0);
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(played_again(Lines(r.out))) << "reconnecting, then pictures again:\n" << r.out;
  EXPECT_TRUE(rebound(10000)) << "both streams bound again";
}
