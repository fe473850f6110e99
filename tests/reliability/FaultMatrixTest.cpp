// The client against a misbehaving device, in this process through the program's two
// adapters: what the user sees, that every call returns, and that descriptors and threads
// go back to their count once the channel is stopped and the login logged out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "session/LoginTask.h"
#include "session/StatusText.h"
#include "platform/Resolve.h"
#include "player/Player.h"
#include "tests/reliability/Client.h"
#include "tests/reliability/Resources.h"
#include "tests/support/Devsim.h"

namespace reliability {
namespace {

using devsim_test::DevsimProcess;
using devsim_test::EventNamed;

// Bounds for calls that must not hang; generous for loaded sanitizer runs.
constexpr int kCallBound = 8000;
constexpr int kPictureWait = 10000;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One device, the device client and the player, as the program holds them.
struct Rig {
  explicit Rig(std::vector<std::string> sim_args) : sim(std::move(sim_args)) {
    view.SetSoundEnabled(false);
    view.SetStreamTap(
        [](const uint8_t*, uint32_t n, uintptr_t counter) {
          reinterpret_cast<std::atomic<uint64_t>*>(counter)->fetch_add(n);
        },
        reinterpret_cast<uintptr_t>(&bytes));
    idle = Settled(3000);
  }
  // Descriptors and threads are back to what they were before the login.
  void ExpectIdleCounts() const {
    const Counts now = SettleTo(idle, kCallBound);
    EXPECT_EQ(now, idle) << "now " << Describe(now) << ", before the login " << Describe(idle);
  }
  bool Play(int32_t channel = 0) {
    const size_t before = window.Pictures();
    return view.Start(channel, &window) && window.WaitForPictures(before, 3, kPictureWait);
  }
  // Stop the channel and log out, as the program does at the end; false when that hangs.
  bool StopAndLogout() {
    return ReturnsWithin(kCallBound, [&] {
      view.Stop();
      session->Logout();
    });
  }
  bool StillReceiving(int ms) {
    const uint64_t before = bytes.load();
    Sleep(ms);
    return bytes.load() > before;
  }
  // What the program does once a second and on a stream-lost notice: a lost stream is
  // opened again. True when `more` pictures came again within timeout_ms; *healing gets
  // the last thing Heal did.
  bool HealsWithin(int timeout_ms, size_t more = 3,
                   core::LiveView::Healing* healing = nullptr) {
    const size_t before = window.Pictures();
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      const core::LiveView::Healing h = view.Heal();
      if (healing && h != core::LiveView::Healing::kFine) *healing = h;
      if (window.Pictures() >= before + more) return true;
      Sleep(50);
    }
    return false;
  }
  // Whether pictures still come, checked over a quiet stretch.
  bool StillShowing(int ms) {
    const size_t before = window.Pictures();
    Sleep(ms);
    return window.Pictures() > before;
  }
  // True once no picture came for quiet_ms, within timeout_ms: what the player held when
  // the stream stopped is shown first, later on a loaded machine.
  bool StopsShowingWithin(int timeout_ms, int quiet_ms) {
    for (int waited = 0; waited < timeout_ms; waited += quiet_ms)
      if (!StillShowing(quiet_ms)) return true;
    return false;
  }

  DevsimProcess sim;
  std::atomic<uint64_t> bytes{0};  // stream bytes handed to the player
  SessionScope session;
  core::LiveView view;
  CountingWindow window;
  Counts idle;
};

// Channel 1 of a simulator as received, for --source.
void RecordChannel(const std::string& path, int ms, std::vector<std::string> sim_args) {
  Rig rig(std::move(sim_args));
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  rig.view.SetStreamTap(
      [](const uint8_t* bytes, uint32_t n, uintptr_t file) {
        std::fwrite(bytes, 1, n, reinterpret_cast<FILE*>(file));
      },
      reinterpret_cast<uintptr_t>(f));
  const bool played = rig.Play();
  Sleep(ms);
  rig.view.Stop();
  rig.view.SetStreamTap(nullptr, 0);
  std::fclose(f);
  ASSERT_TRUE(played);
}

TEST(FaultMatrix, ControlConnectionDropped) {
  for (bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "while playing" : "while idle, in the middle of a camera move");
    Rig rig({"--drop-control-after", "1.5"});
    ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
    ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
    if (playing) {
      ASSERT_TRUE(rig.Play(1));
    } else {
      rig.session->PtzControl(0, 0);  // a camera move under way, its stop not yet sent
    }
    ASSERT_TRUE(rig.session.Disconnects().WaitFor(1, kCallBound));
    // What the program does on the notice: stop, log out, log in again, play again.
    ASSERT_TRUE(ReturnsWithin(kCallBound, [&] {
      if (playing) rig.view.Stop();
      rig.session->Logout();
    }));
    rig.ExpectIdleCounts();
    ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
    if (playing) {
      EXPECT_TRUE(rig.Play(1)) << "no pictures after the silent re-login";
    }
    Sleep(300);
    EXPECT_EQ(rig.session.Disconnects().Count(), 1) << "one notice per lost connection";
    if (playing) rig.view.Stop();
    rig.session->Logout();
    rig.ExpectIdleCounts();
  }
}

TEST(FaultMatrix, MediaConnectionDroppedComesBackByItself) {
  Rig rig({"--drop-media-after", "1.5"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  ASSERT_TRUE(rig.Play());
  ASSERT_TRUE(rig.sim.WaitForLog(EventNamed("fault_drop"), kCallBound));
  // Within the 2 s a user expects; more room for loaded sanitizer runs.
  core::LiveView::Healing healing = core::LiveView::Healing::kFine;
  EXPECT_TRUE(rig.HealsWithin(kCallBound, 10, &healing)) << "pictures again after the drop";
  EXPECT_EQ(healing, core::LiveView::Healing::kRestarted);
  EXPECT_GE(rig.sim.WaitForCount(EventNamed("stream_start"), 2, kCallBound).size(), 2u);
  // Every media connection is dropped 1.5 s in, so a slow run may heal the next loss as
  // well; but one loss is opened again once, never twice.
  bool lost = true;  // nothing playing before the first start
  for (const devsim_test::LogEntry& e : rig.sim.ReadLog()) {
    if (e.event == "fault_drop") lost = true;
    if (e.event != "stream_start") continue;
    EXPECT_TRUE(lost) << "a second start for one loss: " << e.line;
    lost = false;
  }
  EXPECT_EQ(rig.session.Disconnects().Count(), 0) << "a lost stream is not a lost login";
  // Still answering: status figures, a pan/tilt/zoom step, then stop and log out.
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] {
    rig.view.BitRateKbps();
    rig.view.FrameRate();
    rig.session->PtzStep(0);
    rig.view.Stop();
    rig.session->Logout();
  }));
  rig.ExpectIdleCounts();
}

TEST(FaultMatrix, DeviceStallsMidStreamAndDuringPtz) {
  {
    SCOPED_TRACE("mid-stream");
    // Long enough for the player to show the stream again before the new connection stalls.
    Rig rig({"--stall-after", "3"});
    ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
    ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
    ASSERT_TRUE(rig.Play());
    ASSERT_TRUE(rig.sim.WaitForLog(EventNamed("fault_stall"), kCallBound));
    EXPECT_TRUE(rig.StopsShowingWithin(kCallBound, 1000));
    // Ten silent seconds make a loss; the stream is opened again on a new connection.
    core::LiveView::Healing healing = core::LiveView::Healing::kFine;
    EXPECT_TRUE(rig.HealsWithin(10000 + kCallBound, 3, &healing))
        << "pictures again; healing " << static_cast<int>(healing);
    EXPECT_EQ(healing, core::LiveView::Healing::kRestarted);
    ASSERT_TRUE(rig.StopAndLogout());
    rig.ExpectIdleCounts();
  }
  SCOPED_TRACE("pan/tilt/zoom");
  Rig rig({"--stall-after", "0.3"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  ASSERT_TRUE(rig.sim.WaitForLog(EventNamed("fault_stall"), kCallBound));
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] {
    for (int32_t command : {0, 1, 2, 3, 4, 5}) rig.session->PtzStep(command);
    rig.session->Logout();
  }));
  rig.ExpectIdleCounts();
}

// A device that takes the media connection but never sends on it: the stream is lost,
// and once more before a single byte, so only a login can help.
TEST(FaultMatrix, AStreamThatNeverStartsAsksForALogin) {
  Rig rig({"--stall-after", "0"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  ASSERT_TRUE(rig.view.Start(0, &rig.window));
  core::LiveView::Healing healing = core::LiveView::Healing::kFine;
  EXPECT_FALSE(rig.HealsWithin(10000 + kCallBound, 1, &healing));
  EXPECT_EQ(healing, core::LiveView::Healing::kNeedLogin);
  ASSERT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

// The login's own id binds every stream, whatever login reply comes later unasked.
TEST(FaultMatrix, UnaskedLoginReplyAfterTheLogin) {
  Rig rig({"--inject", "control:login-reply:0.3"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  ASSERT_TRUE(rig.sim.WaitForLog(EventNamed("fault_inject"), kCallBound));
  EXPECT_TRUE(rig.Play()) << "streams start after the unasked reply";
  ASSERT_TRUE(rig.StopAndLogout());
  rig.ExpectIdleCounts();
}

// Logins that get no reply, or lose their connection on the way: the program's login
// thread leaves its caller free, a loss is told at once, and giving up leaves nothing.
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
    std::atomic<int> told{0};
    core::LoginTask task;
    task.Start("127.0.0.1", rig.sim.Port(), "admin", "pelvo", [&] { told.fetch_add(1); });
    if (row.result < 0) {
      Sleep(500);
      EXPECT_TRUE(task.Running());
      task.Abandon();  // returns at once, the login still waiting on its thread
      EXPECT_FALSE(task.Running());
      continue;
    }
    core::LoginTask::Outcome outcome;
    for (int waited = 0; waited < 5000 && !task.Take(&outcome); waited += 20) Sleep(20);
    EXPECT_EQ(outcome.result, row.result) << "told at once, not after ten seconds";
    EXPECT_EQ(told.load(), 1);
    EXPECT_STREQ(core::LoginResultMessage(outcome.result), "Can't find the device.");
    rig.ExpectIdleCounts();
  }
}

TEST(FaultMatrix, UnreachableDevice) {
  Rig rig({});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  EXPECT_EQ(rig.session.Login(devsim_test::UnusedLocalPort()), NET_LOGIN_CONNECT_FAILED);
  EXPECT_STREQ(core::LoginResultMessage(NET_LOGIN_CONNECT_FAILED), "Can't find the device.");

  std::vector<std::string> asked;
  platform::SetResolver([&](const std::string& host, std::string*) {
    asked.push_back(host);
    return false;
  });
  const int32_t result = rig.session.Login(rig.sim.Port(), "camera.unresolvable.test");
  platform::SetResolver(nullptr);
  EXPECT_EQ(result, NET_LOGIN_CONNECT_FAILED);
  EXPECT_FALSE(asked.empty());
  for (const std::string& host : asked) EXPECT_EQ(host, "camera.unresolvable.test");
  EXPECT_FALSE(rig.session->LoggedIn());
  rig.ExpectIdleCounts();
}

// A display that cannot keep up: pictures pile up behind it while the stream keeps coming.
// Stopping and logging out must still return.
TEST(FaultMatrix, StopWithASlowDisplay) {
  Rig rig({"--bitrate", "4M"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  ASSERT_TRUE(rig.Play());
  rig.window.SetPresentDelay(400);
  Sleep(2500);
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] { rig.view.Stop(); })) << "stop";
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] { rig.session->Logout(); })) << "logout";
  rig.window.SetPresentDelay(0);
  rig.ExpectIdleCounts();
}

// A device sending far faster than real time (a recording replayed at 3 MB/s), with sound
// that plays at its own pace: the player's buffers fill as fast as they can be filled, and
// the device client's thread may wait inside the data callback for room.
TEST(FaultMatrix, StopWhileTheStreamOutrunsPlayback) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string recording = dir.path + "/channel.raw";
  const std::string wav = dir.path + "/sound.wav";
  ASSERT_NO_FATAL_FAILURE(RecordChannel(recording, 2500, {"--audio", "alaw"}));
  Rig rig({"--source", "1:" + recording, "--source-rate", "3000000"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  Player_SetAudioDevice(("wav:" + wav).c_str());
  rig.view.SetSoundEnabled(true);
  ASSERT_TRUE(rig.view.Start(0, &rig.window));
  Sleep(3000);
  EXPECT_TRUE(rig.StopAndLogout());
  Player_SetAudioDevice("default");
  rig.ExpectIdleCounts();
}

// Logging out first (a program that ends in a hurry): the stream goes with the login, and
// stopping it afterwards is harmless.
TEST(FaultMatrix, LogoutWhilePlayingThenStop) {
  Rig rig({});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  ASSERT_TRUE(rig.Play());
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] { rig.session->Logout(); }));
  EXPECT_FALSE(rig.StillReceiving(1000));
  ASSERT_TRUE(ReturnsWithin(kCallBound, [&] { rig.view.Stop(); }));
  rig.ExpectIdleCounts();
}

TEST(FaultMatrix, NoSoundDevice) {
  Rig rig({"--audio", "alaw"});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  Player_SetAudioDevice("wav:/nonexistent-directory/tarvo/sound.wav");
  rig.view.SetSoundEnabled(true);
  EXPECT_TRUE(rig.Play()) << "pictures without a sound device";
  EXPECT_TRUE(rig.StopAndLogout());
  Player_SetAudioDevice("default");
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
    ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
    ASSERT_TRUE(rig.view.Start(0, &rig.window));
    Sleep(1500);
    if (row.showing_within_ms) {
      EXPECT_TRUE(rig.StillShowing(row.showing_within_ms));
    } else {
      Sleep(2000);
    }
    EXPECT_EQ(rig.session.Disconnects().Count(), 0);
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
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  EXPECT_EQ(rig.session->ChannelCount(), 255);
  EXPECT_TRUE(rig.Play(63));
  rig.view.Stop();
  for (int32_t channel : {64, 200, 254}) {
    EXPECT_FALSE(rig.session->Playable(channel)) << channel;
    EXPECT_FALSE(rig.session->StartStream(channel)) << channel;
    EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_OPEN_CHANNEL) << channel;
    ASSERT_TRUE(rig.view.Start(channel, &rig.window));
    EXPECT_FALSE(rig.view.StreamOpen()) << "told, not a silent black view";
    rig.view.Stop();
  }
  EXPECT_TRUE(rig.session->Playable(63));
  rig.session->Logout();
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
    ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
    ASSERT_TRUE(rig.Play());
    ASSERT_EQ(rig.sim.WaitForCount(EventNamed("fault_inject"), 2, kCallBound).size(), 2u);
    EXPECT_TRUE(rig.StillShowing(2500)) << "pictures after the packet";
    EXPECT_EQ(rig.session.Disconnects().Count(), 0);
    ASSERT_TRUE(ReturnsWithin(kCallBound, [&] {
      rig.session->PtzStep(0);
      rig.view.Stop();
      rig.session->Logout();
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
  SessionScope session;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    DevsimProcess sim({"--refuse-reason", std::to_string(row.reason)});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const int32_t result = session.Login(sim.Port());
    EXPECT_EQ(result, row.reason + 1);
    EXPECT_STREQ(core::LoginResultMessage(result), row.message);
    EXPECT_FALSE(session->LoggedIn());
  }
}

// In one process: no growth in descriptors, threads or (without a sanitizer's own
// bookkeeping) memory. A login keeps the media connection of each channel it opened until
// logout, so the counts are compared once every channel has been open.
TEST(FaultMatrix, StartStopAndLoginLogoutCycles) {
  constexpr int kChannels = 4;
  Rig rig({"--channels", std::to_string(kChannels)});
  ASSERT_TRUE(rig.sim.Running()) << rig.sim.Error();
  ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0);
  Counts every_channel_open;
  long rss_warm = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(rig.view.Start(i % kChannels, &rig.window)) << i;
    // Every so often make sure the cycles still play.
    if (i % 50 == 49) {
      EXPECT_TRUE(rig.window.WaitForPictures(rig.window.Pictures(), 2, kPictureWait)) << i;
    }
    rig.view.Stop();
    if (i == kChannels - 1) every_channel_open = Settled(3000);
    if (i == 49) rss_warm = ResidentKb();
  }
  const Counts after_cycles = SettleTo(every_channel_open, kCallBound);
  EXPECT_EQ(after_cycles, every_channel_open)
      << Describe(after_cycles) << " against " << Describe(every_channel_open);
  const long rss_streams = ResidentKb();
  rig.session->Logout();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(rig.session.Login(rig.sim.Port()), 0) << i;
    rig.session->Logout();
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
