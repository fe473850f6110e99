// A pulled cable: the simulator (or GStreamer's RTSP server, as a camera by URL) in a
// network namespace of its own, joined to the client's namespace by a veth pair whose
// addresses exist only inside the two, and nftables dropping every packet between them for
// 30 s while tarvo-cli watch plays. Loopback never loses a
// packet, so only this shows that a dead link is noticed and that the picture comes back.
// Needs root (CI runs as root); without namespaces the test says why and skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/Resources.h"

namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kCli = TARVO_BINARY_DIR "/cli/tarvo-cli";
const std::string kDevsim = TARVO_BINARY_DIR "/tools/devsim/tarvo-devsim";
const std::string kRtspServer = TARVO_SOURCE_DIR "/tests/rtsp/rtsp_server.py";
constexpr const char* kDeviceAddress = "10.213.77.1";
constexpr const char* kClientAddress = "10.213.77.2";
constexpr int kCutSeconds = 30;

std::string FindTool(const char* name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Runs a command to its end; its exit code (-1 when it could not run or hung).
int Run(const std::vector<std::string>& argv, std::string* err = nullptr) {
  Child c(argv);
  const int code = c.Wait(10000);
  if (err) *err = c.Err();
  return code;
}

// The two namespaces and the veth pair, made by the constructor and removed by the
// destructor on every path (the pair and the nft table go with the namespaces).
class Namespaces {
 public:
  Namespaces() : ip_(FindTool("ip")), nft_(FindTool("nft")) {
    const std::string tag = std::to_string(getpid());
    dev_ = "tarvo-dev-" + tag;
    cli_ = "tarvo-cli-" + tag;
    if (geteuid() != 0) {
      why_ = "needs root to make network namespaces";
      return;
    }
    if (ip_.empty() || nft_.empty()) {
      why_ = "needs ip (iproute2) and nft (nftables)";
      return;
    }
    const std::string a = "tva" + tag, b = "tvb" + tag;  // at most 15 characters
    const std::vector<std::vector<std::string>> steps = {
        {ip_, "netns", "add", dev_},
        {ip_, "netns", "add", cli_},
        {ip_, "link", "add", a, "type", "veth", "peer", "name", b},
        {ip_, "link", "set", a, "netns", dev_},
        {ip_, "link", "set", b, "netns", cli_},
        {ip_, "-n", dev_, "addr", "add", std::string(kDeviceAddress) + "/30", "dev", a},
        {ip_, "-n", cli_, "addr", "add", std::string(kClientAddress) + "/30", "dev", b},
        {ip_, "-n", dev_, "link", "set", "lo", "up"},
        {ip_, "-n", cli_, "link", "set", "lo", "up"},
        {ip_, "-n", dev_, "link", "set", a, "up"},
        {ip_, "-n", cli_, "link", "set", b, "up"},
    };
    for (const auto& step : steps) {
      std::string err;
      if (Run(step, &err) != 0) {
        why_ = "cannot make network namespaces: " + err;
        if (step[2] == "link" && step[3] == "add") Run({ip_, "link", "del", a});
        return;
      }
    }
    veth_ = b;
    ready_ = true;
  }
  ~Namespaces() {
    if (ip_.empty()) return;
    Run({ip_, "netns", "del", dev_});
    Run({ip_, "netns", "del", cli_});
  }
  bool Ready() const { return ready_; }
  const std::string& Why() const { return why_; }
  std::vector<std::string> InDevice(std::vector<std::string> argv) const { return Exec(dev_, argv); }
  std::vector<std::string> InClient(std::vector<std::string> argv) const { return Exec(cli_, argv); }

  // Drops every packet of the client's side of the link, both ways.
  bool Cut(const std::string& dir) const {
    const std::string rules = dir + "/cut.nft";
    std::ofstream(rules) << "table inet tarvo_cut {\n"
                         << "  chain i { type filter hook input priority 0; iifname \"" << veth_
                         << "\" drop; }\n"
                         << "  chain o { type filter hook output priority 0; oifname \"" << veth_
                         << "\" drop; }\n}\n";
    return Run(InClient({nft_, "-f", rules})) == 0;
  }
  bool Mend() const { return Run(InClient({nft_, "delete", "table", "inet", "tarvo_cut"})) == 0; }

 private:
  std::vector<std::string> Exec(const std::string& ns, std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {ip_, "netns", "exec", ns});
    return argv;
  }

  std::string ip_, nft_, dev_, cli_, veth_, why_;
  bool ready_ = false;
};

// Presentation times (CLOCK_MONOTONIC µs) from tarvo-cli's trace.
std::vector<int64_t> Pictures(const std::string& trace) {
  std::vector<int64_t> out;
  std::istringstream in(ReadFile(trace));
  int64_t us = 0, count = 0;
  while (in >> us >> count) out.push_back(us);
  return out;
}

int64_t NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST(Partition, APulledCableIsNoticedAndThePictureComesBack) {
  Namespaces ns;
  if (!ns.Ready()) GTEST_SKIP() << ns.Why();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  Child sim(ns.InDevice({kDevsim, "--listen", kDeviceAddress, "--port", "0"}));
  ASSERT_TRUE(WaitFor([&] { return sim.Out().find('\n') != std::string::npos; }, 60000))
      << sim.Err();
  const std::string first = sim.Out().substr(0, sim.Out().find('\n'));
  const std::string prefix = std::string("listening on ") + kDeviceAddress + ":";
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  const std::string port = first.substr(prefix.size());

  const std::string trace = dir.path + "/trace";
  Child cli(ns.InClient({kCli, "watch", "--host", kDeviceAddress, "--port", port, "--user", "admin",
                         "--channel", "1", "--seconds", "80", "--trace", trace}),
            {"TARVO_PASSWORD=pelvo"});
  ASSERT_TRUE(cli.WaitForOutput("Kbps--", 15000)) << cli.Out() << cli.Err();

  const size_t told_before = cli.CountOutput("The device is disconnected!");
  const int64_t cut_us = NowUs();
  ASSERT_TRUE(ns.Cut(dir.path));
  const bool told = WaitFor(
      [&] { return cli.CountOutput("The device is disconnected!") > told_before; },
      kCutSeconds * 1000);
  const double loss_shown_s = (NowUs() - cut_us) / 1e6;
  // Keep the cable pulled for the whole stretch, then mend it.
  std::this_thread::sleep_for(std::chrono::microseconds(cut_us + kCutSeconds * 1000000 - NowUs()));
  ASSERT_TRUE(ns.Mend());
  const int64_t mend_us = NowUs();
  const bool back = WaitFor(
      [&] {
        auto p = Pictures(trace);
        return !p.empty() && p.back() > mend_us;
      },
      40000);
  double back_s = -1;
  for (int64_t t : Pictures(trace))
    if (t > mend_us) {
      back_s = (t - mend_us) / 1e6;
      break;
    }
  std::printf("cut -> loss shown %.1f s; mend -> first new picture %.1f s\n", loss_shown_s, back_s);
  RecordProperty("cut_to_loss_shown_s", std::to_string(loss_shown_s));
  RecordProperty("mend_to_picture_s", std::to_string(back_s));
  EXPECT_TRUE(told) << "the loss is shown while the cable is out";
  EXPECT_LE(loss_shown_s, 20.5) << "a dead link is noticed within about 20 s";
  EXPECT_TRUE(back) << "pictures again after the cable is back";
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(3000), 0) << cli.Err();
}

// The same cable pulled under a camera by URL: the silence is noticed by the camera's read
// time-out, the link says it reconnects, and once the cable is back the picture returns
// without a hand on the program.
TEST(Partition, APulledCableUnderACameraIsToldAndHealed) {
  if (std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\"); "
                  "from gi.repository import GstRtspServer' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's RTSP server for Python is missing (scripts/setup installs it)";
  Namespaces ns;
  if (!ns.Ready()) GTEST_SKIP() << ns.Why();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  Child server(ns.InDevice({"/usr/bin/python3", kRtspServer, "--address", kDeviceAddress, "--port", "0"}));
  ASSERT_TRUE(WaitFor([&] { return server.Out().find('\n') != std::string::npos; }, 60000)) << server.Err();
  const std::string url = server.Out().substr(0, server.Out().find('\n')) + "/h264";
  ASSERT_EQ(url.rfind(std::string("rtsp://") + kDeviceAddress + ":", 0), 0u) << url;

  const std::string trace = dir.path + "/trace";
  Child cli(ns.InClient({kCli, "watch", url, "--seconds", "100", "--trace", trace}));
  ASSERT_TRUE(cli.WaitForOutput("F/s", 30000)) << cli.Out() << cli.Err();

  const size_t told_before = cli.CountOutput("Reconnecting in");
  const int64_t cut_us = NowUs();
  ASSERT_TRUE(ns.Cut(dir.path));
  const bool told = WaitFor([&] { return cli.CountOutput("Reconnecting in") > told_before; }, kCutSeconds * 1000);
  const double loss_shown_s = (NowUs() - cut_us) / 1e6;
  std::this_thread::sleep_for(std::chrono::microseconds(cut_us + kCutSeconds * 1000000 - NowUs()));
  ASSERT_TRUE(ns.Mend());
  const int64_t mend_us = NowUs();
  const bool back = WaitFor(
      [&] {
        auto p = Pictures(trace);
        return !p.empty() && p.back() > mend_us;
      },
      45000);
  double back_s = -1;
  for (int64_t t : Pictures(trace))
    if (t > mend_us) {
      back_s = (t - mend_us) / 1e6;
      break;
    }
  std::printf("camera: cut -> loss shown %.1f s; mend -> first new picture %.1f s\n", loss_shown_s, back_s);
  RecordProperty("camera_cut_to_loss_shown_s", std::to_string(loss_shown_s));
  RecordProperty("camera_mend_to_picture_s", std::to_string(back_s));
  EXPECT_TRUE(told) << "the loss is shown while the cable is out";
  EXPECT_LE(loss_shown_s, 15.0) << "a silent camera is noticed within 15 s";
  EXPECT_TRUE(back) << "pictures again after the cable is back\n" << cli.Out();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(3000), 0) << cli.Err();
}

}  // namespace
}  // namespace reliability
