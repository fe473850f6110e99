// tarvo-cli against a misbehaving simulator: exit codes and texts, and the program's own
// descriptors and threads read from /proc while it runs.
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitFor.h"
#include "tests/reliability/Resources.h"
#include "tests/support/Devsim.h"

namespace reliability {
namespace {

using devsim_test::DevsimProcess;
using devsim_test::EventNamed;

const std::string kCli = TARVO_BINARY_DIR "/cli/tarvo-cli";

std::vector<std::string> Watch(uint16_t port, const std::string& seconds) {
  return {kCli, "watch", "--host", "127.0.0.1", "--port", std::to_string(port),
          "--user", "admin", "--channel", "1", "--seconds", seconds};
}

const std::vector<std::string> kPassword = {"TARVO_PASSWORD=pelvo"};

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Looks again every 20 ms until done, for at most ms.
bool WaitUntil(const std::function<bool()>& done, int ms) { return testsupport::WaitFor(done, ms, 20); }

// The silent re-login ends with the program holding what it held before the drop.
TEST(CliFaults, ControlDropWhilePlayingLogsInAgainWithoutGrowth) {
  DevsimProcess sim({"--drop-control-after", "2.5"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  Child cli(Watch(sim.Port(), "90"), kPassword);
  ASSERT_TRUE(cli.WaitForOutput("Kbps--", 10000)) << cli.Out() << cli.Err();
  // Every login is dropped 2.5 s after it came up. What the program holds is read while the
  // stream after `*drops` drops plays, once it has printed `lines` status lines since it
  // started; when a drop came before the look was over (a slow machine), it is read again on
  // the next stream.
  const auto drops_so_far = [&] { return sim.WaitForCount(EventNamed("fault_drop"), SIZE_MAX, 0).size(); };
  auto between_drops = [&](size_t* drops, size_t lines, Counts* counts) {
    for (int tries = 0; tries < 5; ++tries) {
      if (sim.WaitForCount(EventNamed("stream_start"), *drops + 1, 10000).size() < *drops + 1) return false;
      const size_t seen = cli.CountOutput("Kbps--");
      if (!WaitUntil([&] { return cli.CountOutput("Kbps--") >= seen + lines; }, 10000)) return false;
      const Counts c = Settled(1000, cli.Pid());
      const size_t after = drops_so_far();
      if (after == *drops) {
        *counts = c;
        return true;
      }
      *drops = after;
    }
    return false;
  };
  size_t drops = 0;
  Counts playing, again;
  ASSERT_TRUE(between_drops(&drops, 0, &playing));
  // The next drop, and a stream after the silent re-login.
  const size_t dropped = sim.WaitForCount(EventNamed("fault_drop"), drops + 1, 10000).size();
  ASSERT_GT(dropped, drops);
  drops = dropped;
  ASSERT_TRUE(between_drops(&drops, 1, &again)) << "no stream after the re-login";
  EXPECT_EQ(again, playing) << Describe(again) << " against " << Describe(playing);
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(20000), 0) << cli.Err();
  EXPECT_EQ(cli.Out().find("The device is disconnected!"), std::string::npos);
}

// Ctrl-C or SIGTERM ends the program promptly whatever the device does.
TEST(CliFaults, QuitWhileTheDeviceMisbehaves) {
  struct Row {
    const char* what;
    std::vector<std::string> sim;
    bool device_goes = false;  // the simulator ends: the program keeps logging in again
  } rows[] = {
      {"device stalled", {"--stall-after", "1.5"}},
      {"stream dropped", {"--drop-media-after", "1.5"}},
      {"device gone, retrying", {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto sim = std::make_unique<DevsimProcess>(row.sim);
    ASSERT_TRUE(sim->Running()) << sim->Error();
    Child cli(Watch(sim->Port(), "60"), kPassword);
    ASSERT_TRUE(cli.WaitForOutput("Buffering now...", 10000)) << cli.Err();
    Sleep(2500);
    if (row.device_goes) {
      sim.reset();
      ASSERT_TRUE(cli.WaitForOutput("The device is disconnected!", 10000)) << cli.Out();
    }
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.Wait(5000), 0) << cli.Out() << cli.Err();
  }
}

// Once the device has the login request (it never answers), Ctrl-C ends the program.
void ExpectCtrlCEndsTheLogin(const DevsimProcess& silent, Child& cli) {
  ASSERT_TRUE(silent.WaitForLog(
      [](const devsim_test::LogEntry& e) { return e.event == "login"; }, 10000));
  const auto start = std::chrono::steady_clock::now();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(3000), 0) << cli.Out() << cli.Err();
  // Within the second a user expects; room for loaded sanitizer runs in the bound above.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Ctrl-C while a re-login waits for a reply that never comes: out at once, not after the
// login's ten seconds.
TEST(CliFaults, CtrlCDuringAnUnansweredLoginAgain) {
  auto sim = std::make_unique<DevsimProcess>();
  ASSERT_TRUE(sim->Running()) << sim->Error();
  const std::string port = std::to_string(sim->Port());
  Child cli(Watch(sim->Port(), "60"), kPassword);
  ASSERT_TRUE(cli.WaitForOutput("Kbps--", 10000)) << cli.Out() << cli.Err();
  sim.reset();
  DevsimProcess silent({"--port", port, "--no-login-reply"});
  ASSERT_TRUE(silent.Running()) << silent.Error();
  ExpectCtrlCEndsTheLogin(silent, cli);
}

// Ctrl-C while the first login waits for a reply that never comes, with one channel or
// several: out at once.
TEST(CliFaults, CtrlCDuringAnUnansweredFirstLogin) {
  for (const char* channels : {"--channel", "--channels"}) {
    SCOPED_TRACE(channels);
    DevsimProcess silent({"--channels", "2", "--no-login-reply"});
    ASSERT_TRUE(silent.Running()) << silent.Error();
    Child cli({kCli, "watch", "--host", "127.0.0.1", "--port", std::to_string(silent.Port()),
               "--user", "admin", channels, std::string(channels) == "--channel" ? "1" : "1,2",
               "--seconds", "60"},
              kPassword);
    ExpectCtrlCEndsTheLogin(silent, cli);
  }
}

// A device that accepts the media connection and never answers the binding: the stream
// opens off the main loop, so the status line keeps its once-a-second beat (not 1.5 s per
// attempt, nor twenty lines a second), and Ctrl-C ends the program at once.
TEST(CliFaults, ABindingNeverAnsweredKeepsTheStatusLinesBeat) {
  for (const char* channels : {"--channel", "--channels"}) {
    SCOPED_TRACE(channels);
    DevsimProcess sim({"--channels", "2", "--no-bind-reply"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    Child cli({kCli, "watch", "--host", "127.0.0.1", "--port", std::to_string(sim.Port()),
               "--user", "admin", channels, std::string(channels) == "--channel" ? "1" : "1,2",
               "--seconds", "60"},
              kPassword);
    ASSERT_TRUE(cli.WaitForOutput("Buffering now...", 10000)) << cli.Out() << cli.Err();
    auto lines = [&] {
      const std::string out = cli.Out();
      return std::count(out.begin(), out.end(), '\n');
    };
    // Six more lines, once a second: neither held up by the unanswered binds nor faster.
    const auto before = lines();
    const auto from = std::chrono::steady_clock::now();
    const bool told = WaitUntil([&] { return lines() - before >= 6; }, 9000);
    const auto beat = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - from);
    EXPECT_TRUE(told) << cli.Out();
    EXPECT_GE(beat.count(), 4500) << cli.Out();
    const auto start = std::chrono::steady_clock::now();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(3000), 0) << cli.Err();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("Ctrl-C to exit: %lld ms\n", static_cast<long long>(took.count()));
    RecordProperty(std::string("ctrl_c_ms_") + (channels + 2), std::to_string(took.count()));
    // 200 ms on a quiet machine; room for a loaded one.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
  }
}

// A channel the device lists but no stream can be opened on, or one it does not have.
TEST(CliFaults, NoSuchChannelEndsWithAnError) {
  DevsimProcess sim({"--channels", "255", "--size", "64x64", "--audio", "none"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  for (const char* channel : {"65", "255"}) {
    SCOPED_TRACE(channel);
    std::vector<std::string> argv = Watch(sim.Port(), "3");
    argv[9] = channel;  // --channel's value
    Child cli(argv, kPassword);
    EXPECT_EQ(cli.Wait(10000), 1) << cli.Out();
    EXPECT_NE(cli.Err().find("no such channel"), std::string::npos) << cli.Err();
    EXPECT_EQ(cli.Out().find("Buffering now..."), std::string::npos);
  }
}

// Device text reaches the terminal with its control bytes shown, not obeyed.
TEST(CliFaults, ControlBytesInDeviceTextAreShownEscaped) {
  struct Row {
    std::string family, shown;
  } rows[] = {
      {"\x1b[31mX", "family: \\x1b[31mX\n"},
      {"A\rB\x07\x7f", "family: A\\x0dB\\x07\\x7f\n"},
      {"NVR\\1\xc2\x9b" "2J", "family: NVR\\\\1\\xc2\\x9b2J\n"},
      {"K\xc3\xa4mera-\xe4\xb8\xad", "family: K\xc3\xa4mera-\xe4\xb8\xad\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    DevsimProcess sim({"--type-code", "255", "--family-name", row.family});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    Child cli({kCli, "info", "--host", "127.0.0.1", "--port", std::to_string(sim.Port()), "--user",
               "admin"},
              kPassword);
    EXPECT_EQ(cli.Wait(10000), 0) << cli.Err();
    const std::string out = cli.Out();
    EXPECT_NE(out.find(row.shown), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace reliability
