// tarvo-cli against a misbehaving simulator: exit codes and texts, and the program's own
// descriptors and threads read from /proc while it runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// The silent re-login ends with the program holding what it held before the drop.
TEST(CliFaults, ControlDropWhilePlayingLogsInAgainWithoutGrowth) {
  DevsimProcess sim({"--drop-control-after", "2.5"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  Child cli(Watch(sim.Port(), "8"), kPassword);
  ASSERT_TRUE(cli.WaitForOutput("Kbps--", 10000)) << cli.Out() << cli.Err();
  const Counts playing = Take(cli.Pid());
  ASSERT_TRUE(sim.WaitForLog(EventNamed("fault_drop"), 10000));
  ASSERT_EQ(sim.WaitForCount(EventNamed("stream_start"), 2, 10000).size(), 2u)
      << "no stream after the re-login";
  Sleep(1500);  // well before the next drop
  const Counts again = Take(cli.Pid());
  EXPECT_EQ(again, playing) << Describe(again) << " against " << Describe(playing);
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

}  // namespace
}  // namespace reliability
