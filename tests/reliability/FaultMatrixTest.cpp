// The client against a misbehaving device, in this process through the session layer as
// the programs hold it: what the user sees, that every call returns, and that descriptors
// and threads go back to their count once the channel is stopped and the login logged out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Resolve.h"
#include "player/Player.h"
#include "session/StatusText.h"
#include "tests/reliability/Client.h"
#include "tests/reliability/Resources.h"
#include "tests/support/Devsim.h"

namespace reliability {
namespace {

using devsim_test::DevsimProcess;
using devsim_test::EventNamed;
using session::LiveChannel;

// Bounds for calls that must not hang; generous for loaded sanitizer runs.
constexpr int kCallBound = 8000;
constexpr int kPictureWait = 10000;


// One device, the device client and a channel into a player, as the programs hold them.
struct Rig {
  explicit Rig(std::vector<std::string> sim_args) : sim(std::move(sim_args)) {
    idle = Settled(3000);
    session.owner().on_tick = [this] {
      if (session.link()) session.link()->Tick();
      if (view) view->Tick();
    };
  }
  ~Rig() { view.reset(); }
  // Descriptors and threads are back to what they were before the login.
  void ExpectIdleCounts() const {
    const Counts now = SettleTo(idle, kCallBound);
    EXPECT_EQ(now, idle) << "now " << Describe(now) << ", before the login " << Describe(idle);
  }
  int32_t Login() { return session.Login(sim.Port()); }
  // The channel on the current login (made afresh for each login, as its link is).
  LiveChannel& View() {
    if (!view || view_link != session.link()) {
      view.reset();
      view = std::make_unique<LiveChannel>(*session.link());
      view_link = session.link();
      view->SetRecordingTap(bytes);
      view->on_event = [this](LiveChannel::Event e) {
        if (e == LiveChannel::Event::kOpened) ++opened;
        if (e == LiveChannel::Event::kOpenFailed) ++open_failed;
        if (e == LiveChannel::Event::kLost || e == LiveChannel::Event::kUnreadable) ++healed;
      };
    }
    return *view;
  }
  bool Play(int32_t channel = 0) {
    const size_t before = window.Pictures();
    if (!View().Start(channel, &window)) return false;
    return session.owner().RunUntil([&] { return window.Pictures() >= before + 3; }, kPictureWait);
  }
  // Stop the channel and log out, as the program does at the end; false when that hangs.
  bool StopAndLogout() {
    return ReturnsWithin(kCallBound, [&] {
      view.reset();
      session.Logout();
    });
  }
  bool StillReceiving(int ms) {
    const uint64_t before = bytes->Bytes();
    session.owner().Run(ms);
    return bytes->Bytes() > before;
  }
  // Whether pictures still come, checked over a quiet stretch.
  bool StillShowing(int ms) {
    const size_t before = window.Pictures();
    session.owner().Run(ms);
    return window.Pictures() > before;
  }
  // True once no picture came for quiet_ms, within timeout_ms.
  bool StopsShowingWithin(int timeout_ms, int quiet_ms) {
    for (int waited = 0; waited < timeout_ms; waited += quiet_ms)
      if (!StillShowing(quiet_ms)) return true;
    return false;
  }
  // True when `more` pictures came within timeout_ms, the owner's loop running meanwhile.
  bool ShowsWithin(int timeout_ms, size_t more = 3) {
    const size_t before = window.Pictures();
    return session.owner().RunUntil([&] { return window.Pictures() >= before + more; }, timeout_ms);
  }

  DevsimProcess sim;
  std::shared_ptr<ByteCounter> bytes = std::make_shared<ByteCounter>();
  Session session;
  CountingWindow window;
  std::unique_ptr<LiveChannel> view;
  session::DeviceLink* view_link = nullptr;
  int opened = 0, open_failed = 0, healed = 0;
  Counts idle;
};

// Channel 1 of a simulator as received, for --source.
void RecordChannel(const std::string& path, int ms, std::vector<std::string> sim_args) {
  Rig rig(std::move(sim_args));
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  struct FileTap : session::RecordingTap {
    FILE* f;
    void OnStreamBytes(const uint8_t* b, uint32_t n) override { std::fwrite(b, 1, n, f); }
  };
  auto tap = std::make_shared<FileTap>();
  tap->f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(tap->f, nullptr);
  rig.View().SetRecordingTap(tap);
  const bool played = rig.Play();
  rig.session.owner().Run(ms);
  rig.View().SetRecordingTap(nullptr);
  rig.View().Stop();
  std::fclose(tap->f);
  ASSERT_TRUE(played);
}

TEST(FaultMatrix, ControlConnectionDropped) {
  for (bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "while playing" : "while idle, in the middle of a camera move");
    Rig rig({"--drop-control-after", "1.5"});
    ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
    ASSERT_EQ(rig.Login(), 0);
    if (playing) {
      ASSERT_TRUE(rig.Play(1));
    } else {
      // A camera move under way, its stop not yet sent.
      session::PtzControl(rig.session.Handle(), 0, 0, 0);
    }
    // The link sees the loss, logs out, logs in again; the channel plays again.
    ASSERT_TRUE(rig.session.owner().RunUntil([&] { return rig.session.Losses() >= 1; }, kCallBound));
    ASSERT_TRUE(rig.session.owner().RunUntil([&] { return rig.session.Online(); }, kCallBound));
    if (playing) {
      EXPECT_TRUE(rig.ShowsWithin(kPictureWait)) << "no pictures after the re-login";
    }
    ASSERT_TRUE(rig.StopAndLogout());
    rig.ExpectIdleCounts();
  }
}

TEST(FaultMatrix, MediaConnectionDroppedComesBackByItself) {
  Rig rig({"--drop-media-after", "1.5"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  ASSERT_TRUE(rig.Play());
  ASSERT_TRUE(rig.sim.WaitForLog(EventNamed("fault_drop"), kCallBound));
  // Within the 2 s a user expects, after the first pause; more room for sanitizer runs.
  EXPECT_TRUE(rig.ShowsWithin(kCallBound, 10)) << "pictures again after the drop";
  EXPECT_GE(rig.healed, 1);
  EXPECT_GE(rig.sim.WaitForCount(EventNamed("stream_start"), 2, kCallBound).size(), 2u);
  // One loss is opened again once, never twice.
  bool lost = true;  // nothing playing before the first start
  for (const devsim_test::LogEntry& e : rig.sim.ReadLog()) {
    if (e.event == "fault_drop") lost = true;
    if (e.event != "stream_start") continue;
    EXPECT_TRUE(lost) << "a second start for one loss: " << e.line;
    lost = false;
  }
  EXPECT_EQ(rig.session.Losses(), 0) << "a lost stream is not a lost login";
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] {
    rig.View().BitRateKbps();
    rig.View().FrameRate();
    session::PtzStep(rig.session.Handle(), 0, 0);
  }));
  ASSERT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

TEST(FaultMatrix, DeviceStallsMidStreamAndDuringPtz) {
  {
    SCOPED_TRACE("mid-stream");
    Rig rig({"--stall-after", "3"});
    ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
    ASSERT_EQ(rig.Login(), 0);
    ASSERT_TRUE(rig.Play());
    ASSERT_TRUE(rig.sim.WaitForLog(EventNamed("fault_stall"), kCallBound));
    EXPECT_TRUE(rig.StopsShowingWithin(kCallBound, 1000));
    // Ten silent seconds make a loss; the stream is opened again on a new connection.
    EXPECT_TRUE(rig.ShowsWithin(10000 + kCallBound)) << "pictures again";
    EXPECT_GE(rig.healed, 1);
    ASSERT_TRUE(rig.StopAndLogout());
    rig.ExpectIdleCounts();
  }
  SCOPED_TRACE("pan/tilt/zoom");
  Rig rig({"--stall-after", "0.3"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  ASSERT_TRUE(rig.sim.WaitForLog(EventNamed("fault_stall"), kCallBound));
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] {
    for (int32_t command : {0, 1, 2, 3, 4, 5}) session::PtzStep(rig.session.Handle(), 0, command);
  }));
  ASSERT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

// Media connections that go quiet without closing, in several channels at once, while the
// login goes on: each gets a new connection after ten silent seconds and plays again.
TEST(FaultMatrix, SilentMediaConnectionsOfSeveralChannelsGetNewOnes) {
  Rig rig({"--channels", "2", "--stall-media-after", "2", "--size", "176x144"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  CountingWindow second_window;
  LiveChannel second(*rig.session.link());
  rig.session.owner().on_tick = [&] {
    rig.session.link()->Tick();
    rig.View().Tick();
    second.Tick();
  };
  ASSERT_TRUE(second.Start(1, &second_window));
  ASSERT_TRUE(rig.Play(0));
  ASSERT_GE(rig.sim.WaitForCount(EventNamed("fault_stall"), 2, kCallBound).size(), 2u);
  const size_t binds = rig.sim.WaitForCount(EventNamed("bind"), 2, kCallBound).size();
  const size_t before = second_window.Pictures();
  EXPECT_TRUE(rig.ShowsWithin(10000 + kCallBound)) << "channel 1 again";
  EXPECT_TRUE(rig.session.owner().RunUntil(
      [&] { return second_window.Pictures() > before + 3; }, kCallBound))
      << "channel 2 again";
  EXPECT_GE(rig.sim.WaitForCount(EventNamed("bind"), binds + 2, kCallBound).size(), binds + 2)
      << "each on a new media connection";
  EXPECT_EQ(rig.session.Losses(), 0);
  second.Stop();
  rig.session.owner().on_tick = nullptr;
}

// A device that takes the media connection but never sends on it: the stream counts as
// silent and gets a new connection, again and again with a growing pause; the login
// stays.
TEST(FaultMatrix, AStreamThatNeverStartsIsOpenedAgainWithAGrowingPause) {
  Rig rig({"--stall-media-after", "0"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  ASSERT_TRUE(rig.View().Start(0, &rig.window));
  EXPECT_TRUE(rig.session.owner().RunUntil([&] { return rig.healed >= 1; }, 10000 + kCallBound));
  EXPECT_EQ(rig.View().StatusText(), "Reconnecting...");
  EXPECT_TRUE(rig.session.owner().RunUntil([&] { return rig.opened >= 2; }, kCallBound));
  EXPECT_EQ(rig.window.Pictures(), 0u);
  EXPECT_TRUE(rig.session.Online());
  ASSERT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

// The login's own id binds every stream, whatever login reply comes later unasked.
TEST(FaultMatrix, UnaskedLoginReplyAfterTheLogin) {
  Rig rig({"--inject", "control:login-reply:0.3"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  ASSERT_TRUE(rig.sim.WaitForLog(EventNamed("fault_inject"), kCallBound));
  EXPECT_TRUE(rig.Play()) << "streams start after the unasked reply";
  ASSERT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

// Logins that get no reply, or lose their connection on the way: the link's worker leaves
// its owner free, a loss is told at once, and giving up leaves nothing.
TEST(FaultMatrix, LoginsThatHangOrEndOnTheWay) {
  struct Row {
    const char* what;
    std::vector<std::string> sim;
    int32_t result;  // -1: given up before any result
  } rows[] = {
      {"no reply, given up", {"--no-login-reply"}, -1},
      {"closed during the login", {"--no-login-reply", "--drop-control-after", "0.3"},
       NET_LOGIN_CONNECT_FAILED},
      {"reset during the login",
       {"--no-login-reply", "--drop-control-after", "0.3", "--drop-by-reset"},
       NET_LOGIN_CONNECT_FAILED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig(row.sim);
    ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
    if (row.result < 0) {
      rig.session.StartLogin(rig.sim.Port());
      rig.session.owner().Run(500);
      EXPECT_EQ(rig.session.link()->Status().state, session::LinkState::kConnecting);
      EXPECT_TRUE(ReturnsWithin(200, [&] { rig.session.Logout(); }))
          << "given up at once, the login still waiting on its worker";
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.Login(), row.result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "told at once, not after ten seconds";
    EXPECT_EQ(rig.session.LastReason(), "Can't find the device.");
    rig.session.Logout();
    rig.ExpectIdleCounts();
  }
}

// A device that closes each new control connection right after its login reply, or drops
// each login 0.05 s in: the loss is seen however soon it comes, and the logins that follow
// come at a pause that grows (1, 2, 4 s...), not many a second.
TEST(FaultMatrix, LoginsLostSoonAfterTheyCameUpAreTriedAtAGrowingPause) {
  for (const char* after : {"0", "0.05"}) {
    SCOPED_TRACE(after);
    Rig rig({"--drop-control-after", after});
    ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
    rig.session.StartLogin(rig.sim.Port());
    rig.session.owner().RunUntil([&] { return rig.session.Losses() >= 3; }, 20000);
    EXPECT_GE(rig.session.Losses(), 3) << "every loss is seen";
    const auto logins = rig.sim.ReadLog();
    int count = 0;
    for (const auto& e : logins)
      if (e.event == "login") ++count;
    // Three losses at 1 + 2 + 4 s take about 7 s: at most a few logins, not ~21 a second.
    EXPECT_LE(count, 5);
    EXPECT_EQ(rig.session.link()->Status().state, session::LinkState::kWaiting);
    EXPECT_GE(rig.session.link()->Status().seconds, 4) << "the pause has grown";
    rig.session.Logout();
    rig.ExpectIdleCounts();
  }
}

// Media connections dropped 0.05 s in: the channel opens them again at a growing pause.
TEST(FaultMatrix, StreamsLostSoonAfterTheyCameUpAreOpenedAtAGrowingPause) {
  Rig rig({"--drop-media-after", "0.05"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  ASSERT_TRUE(rig.View().Start(0, &rig.window));
  rig.session.owner().Run(8000);
  // 1 + 2 + 4 s of pauses in 8 s: a handful of connections, not ~28 a second.
  const size_t binds = rig.sim.ReadLog().size();
  int count = 0;
  for (const auto& e : rig.sim.ReadLog())
    if (e.event == "bind") ++count;
  EXPECT_GE(count, 2);
  EXPECT_LE(count, 6) << binds;
  EXPECT_EQ(rig.session.Losses(), 0);
  ASSERT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

// A device that accepts the media connection and never answers the binding: the stream is
// opened off the owner's thread, whose loop keeps its beat; stopping takes no time.
TEST(FaultMatrix, ABindingNeverAnsweredNeverStallsTheOwner) {
  Rig rig({"--no-bind-reply"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  ASSERT_TRUE(rig.View().Start(0, &rig.window));
  rig.session.owner().ResetTurns();
  rig.session.owner().Run(6000);
  EXPECT_LT(rig.session.owner().LongestTurnMs(), 200) << "the owner's loop was held up";
  EXPECT_TRUE(ReturnsWithin(200, [&] { rig.View().Stop(); })) << "stopped at once";
  ASSERT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

// Bytes that never form a picture: after ten seconds the channel is treated as silent,
// gets a new media connection, and says that the stream cannot be read.
TEST(FaultMatrix, BytesThatNeverFormAPictureAreToldAndReopened) {
  Rig rig({"--garbage-rate", "1", "--size", "176x144"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  ASSERT_TRUE(rig.View().Start(0, &rig.window));
  bool told = false;
  rig.session.owner().RunUntil(
      [&] {
        told = told || rig.View().StatusText() == session::kTextCannotRead;
        return told && rig.opened >= 2;
      },
      10000 + 2 * kCallBound);
  EXPECT_TRUE(told) << rig.View().StatusText();
  EXPECT_GE(rig.opened, 2) << "opened again";
  EXPECT_GE(rig.sim.WaitForCount(EventNamed("bind"), 2, kCallBound).size(), 2u)
      << "on a new media connection";
  EXPECT_EQ(rig.window.Pictures(), 0u);
  ASSERT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

TEST(FaultMatrix, UnreachableDevice) {
  Rig rig({});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  EXPECT_EQ(rig.session.Login(devsim_test::UnusedLocalPort()), NET_LOGIN_CONNECT_FAILED);
  EXPECT_EQ(rig.session.LastReason(), "Can't find the device.");

  std::vector<std::string> asked;
  std::mutex asked_mutex;
  platform::SetResolver([&](const std::string& host, std::string*) {
    std::lock_guard<std::mutex> lock(asked_mutex);
    asked.push_back(host);
    return false;
  });
  const int32_t result = rig.session.Login(rig.sim.Port(), "camera.unresolvable.test");
  platform::SetResolver(nullptr);
  EXPECT_EQ(result, NET_LOGIN_CONNECT_FAILED);
  EXPECT_FALSE(asked.empty());
  for (const std::string& host : asked) EXPECT_EQ(host, "camera.unresolvable.test");
  EXPECT_FALSE(rig.session.Online());
  rig.session.Logout();
  rig.ExpectIdleCounts();
}

// A display that cannot keep up: pictures pile up behind it while the stream keeps coming.
// Stopping and logging out must still return.
TEST(FaultMatrix, StopWithASlowDisplay) {
  Rig rig({"--bitrate", "4M"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  ASSERT_TRUE(rig.Play());
  rig.window.SetPresentDelay(400);
  rig.session.owner().Run(2500);
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] { rig.View().Stop(); })) << "stop";
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] { rig.StopAndLogout(); })) << "logout";
  rig.window.SetPresentDelay(0);
  rig.ExpectIdleCounts();
}

// A device sending far faster than real time (a recording replayed at 3 MB/s), with sound
// that plays at its own pace: the player refuses what it has no room for, and the device
// client's thread never waits for it.
TEST(FaultMatrix, StopWhileTheStreamOutrunsPlayback) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string recording = dir.path + "/channel.raw";
  const std::string wav = dir.path + "/sound.wav";
  ASSERT_NO_FATAL_FAILURE(RecordChannel(recording, 2500, {"--audio", "alaw"}));
  Rig rig({"--source", "1:" + recording, "--source-rate", "3000000"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  rig.View().SetAudioDevice(("wav:" + wav).c_str());
  rig.View().SetSound(true);
  ASSERT_TRUE(rig.View().Start(0, &rig.window));
  rig.session.owner().Run(3000);
  EXPECT_GT(rig.View().Dropped(), 0u) << "what did not fit was dropped and counted";
  EXPECT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

// Logging out first (a program that ends in a hurry): the stream goes with the login, and
// stopping it afterwards is harmless.
TEST(FaultMatrix, LogoutWhilePlayingThenStop) {
  Rig rig({});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  ASSERT_TRUE(rig.Play());
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] { NetClient_Logout(rig.session.Handle()); }));
  EXPECT_FALSE(rig.StillReceiving(1000));
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] { rig.StopAndLogout(); }));
  rig.ExpectIdleCounts();
}

TEST(FaultMatrix, NoSoundDevice) {
  Rig rig({"--audio", "alaw"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  rig.View().SetAudioDevice("wav:/nonexistent-directory/tarvo/sound.wav");
  rig.View().SetSound(true);
  EXPECT_TRUE(rig.Play()) << "pictures without a sound device";
  EXPECT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

TEST(FaultMatrix, GarbageInTheMediaStream) {
  // Every key frame is damaged at these rates; pictures come from the ones the decoder
  // still takes. At 1 % a second or two can pass without one, so that row waits longer.
  struct Row {
    const char* rate;
    int showing_within_ms;  // 0: no claim on pictures
  } rows[] = {{"0.001", 2000}, {"0.01", 6000}, {"0.1", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rate);
    Rig rig({"--garbage-rate", row.rate, "--gop", "10"});
    ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
    ASSERT_EQ(rig.Login(), 0);
    ASSERT_TRUE(rig.View().Start(0, &rig.window));
    rig.session.owner().Run(1500);
    if (row.showing_within_ms) {
      EXPECT_TRUE(rig.StillShowing(row.showing_within_ms));
    } else {
      rig.session.owner().Run(2000);
    }
    EXPECT_EQ(rig.session.Losses(), 0);
    ASSERT_TRUE(rig.StopAndLogout());
    rig.ExpectIdleCounts();
  }
}

// The channel count comes from one reply byte; streams are kept for the first 64 only.
// Every channel replays one recording, so the simulator encodes nothing.
TEST(FaultMatrix, DeviceWith255Channels) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string recording = dir.path + "/channel.raw";
  // Small, or 255 copies of it make a slow start under the sanitizers.
  ASSERT_NO_FATAL_FAILURE(RecordChannel(
      recording, 800, {"--size", "176x144", "--bitrate", "100k", "--audio", "none"}));
  std::vector<std::string> args = {"--channels", "255", "--source-rate", "50000"};
  for (int channel = 1; channel <= 255; ++channel)
    args.insert(args.end(), {"--source", std::to_string(channel) + ":" + recording});
  Rig rig(args);
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  EXPECT_EQ(rig.session.link()->Info().channel_count, 255);
  EXPECT_TRUE(rig.Play(63));
  rig.View().Stop();
  for (int32_t channel : {64, 200, 254}) {
    EXPECT_EQ(NetClient_StartRealPlay(rig.session.Handle(), channel, 0), 0u) << channel;
    EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_OPEN_CHANNEL) << channel;
    const int failed = rig.open_failed;
    ASSERT_TRUE(rig.View().Start(channel, &rig.window));
    EXPECT_TRUE(rig.session.owner().RunUntil([&] { return rig.open_failed > failed; }, kCallBound))
        << "told, not a silent black view";
    rig.View().Stop();
  }
  ASSERT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

// Lengths past the limit and packets nobody asked for, on either connection: the stream goes
// on, the login stays usable, nothing is reported as lost.
TEST(FaultMatrix, UnexpectedPacketsOnEitherConnection) {
  const char* rows[] = {"oversize", "unknown", "login-reply", "media"};
  for (const char* kind : rows) {
    SCOPED_TRACE(kind);
    Rig rig({"--inject", std::string("control:") + kind + ":0.5", "--inject",
             std::string("media:") + kind + ":1"});
    ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
    ASSERT_EQ(rig.Login(), 0);
    ASSERT_TRUE(rig.Play());
    ASSERT_EQ(rig.sim.WaitForCount(EventNamed("fault_inject"), 2, kCallBound).size(), 2u);
    EXPECT_TRUE(rig.StillShowing(2500)) << "pictures after the packet";
    EXPECT_EQ(rig.session.Losses(), 0);
    ASSERT_TRUE(ReturnsWithin(kCallBound, [&] {
      session::PtzStep(rig.session.Handle(), 0, 0);
      rig.StopAndLogout();
    }));
    rig.ExpectIdleCounts();
  }
}

TEST(FaultMatrix, EveryRefusalReasonHasItsMessage) {
  struct Row {
    int reason;
    const char* message;
  } rows[] = {
      {0, "Invalid password."},       {1, "The user does not exist."},
      {2, "Login is overtime."},      {3, "The user has logged in."},
      {4, "The user has been locked."}, {5, "Invalid user name."},
      {6, "System is busy now."},     {7, "Login failed!"},
      {8, "Can't find the device."},  {255, "Login failed!"},
  };
  Session session;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    DevsimProcess sim({"--refuse-reason", std::to_string(row.reason)});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const int32_t result = session.Login(sim.Port());
    EXPECT_EQ(result, row.reason + 1);
    EXPECT_EQ(session.LastReason(), row.message);
    EXPECT_STREQ(core::LoginResultMessage(result), row.message);
    EXPECT_FALSE(session.Online());
    session.Logout();
  }
}

// In one process: no growth in descriptors, threads or (without a sanitizer's own
// bookkeeping) memory. A login keeps the media connection of each channel it opened until
// logout, so the counts are compared once every channel has been open.
TEST(FaultMatrix, StartStopAndLoginLogoutCycles) {
  constexpr int kChannels = 4;
  Rig rig({"--channels", std::to_string(kChannels)});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.Login(), 0);
  Counts every_channel_open;
  long rss_warm = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(rig.View().Start(i % kChannels, &rig.window)) << i;
    // Every so often make sure the cycles still play.
    if (i % 50 == 49 || i < kChannels) {
      EXPECT_TRUE(rig.ShowsWithin(kPictureWait, 2)) << i;
    }
    rig.session.owner().Run(0);
    rig.View().Stop();
    if (i == kChannels - 1) every_channel_open = Settled(3000);
    if (i == 49) rss_warm = ResidentKb();
  }
  rig.session.owner().Run(200);
  const Counts after_cycles = SettleTo(every_channel_open, kCallBound);
  EXPECT_EQ(after_cycles, every_channel_open)
      << Describe(after_cycles) << " against " << Describe(every_channel_open);
  const long rss_streams = ResidentKb();
  rig.view.reset();
  rig.session.Logout();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(rig.Login(), 0) << i;
    rig.session.Logout();
  }
  rig.ExpectIdleCounts();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(rss_streams - rss_warm, 8 * 1024) << "kB grown over 150 start/stop cycles";
  EXPECT_LT(ResidentKb() - rss_streams, 4 * 1024) << "kB grown over 100 logins";
#else
  (void)rss_warm;
  (void)rss_streams;
#endif
}

}  // namespace
}  // namespace reliability
