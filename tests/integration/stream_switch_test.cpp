// The move from the sub to the main stream with real players: a recorder (the simulator,
// its sub stream smaller) and a camera with two URLs (GStreamer's RTSP server, CIF and
// QCIF). The screen must hold a picture all along: sub pictures until main's first, then
// main's only, none of them black.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Devsim.h"
#include "Program.h"
#include "RtspServer.h"
#include "platform/VideoWindow.h"
#include "session/CameraLink.h"
#include "session/DeviceLink.h"
#include "session/RecorderLink.h"
#include "session/StreamSwitch.h"

using namespace std::chrono_literals;
using session::StreamKind;
using session::StreamSwitch;

namespace {

// The owner's thread is the test's: posted jobs run while it waits.
struct Jobs {
  std::mutex mutex;
  std::deque<session::Job> jobs;
  session::Host Make() {
    session::Host h;
    h.post = [this](session::Job j) {
      std::lock_guard<std::mutex> lock(mutex);
      jobs.push_back(std::move(j));
    };
    return h;
  }
  void Run() {
    for (;;) {
      session::Job j;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (jobs.empty()) return;
        j = std::move(jobs.front());
        jobs.pop_front();
      }
      j();
    }
  }
};

// What reached the screen: each picture's size, and whether it was black.
struct Screen : platform::VideoWindow {
  struct Shown {
    int width, height;
    bool black;
  };
  mutable std::mutex mutex;
  std::vector<Shown> shown;
  void ClientSize(int* w, int* h) const override { *w = *h = 0; }
  bool Visible() const override { return true; }
  void Present(const uint8_t* bgr, int width, int height, int stride) override {
    uint8_t top = 0;
    for (int y = 0; y < height; ++y)
      top = std::max(top, *std::max_element(bgr + y * stride, bgr + y * stride + width * 3));
    std::lock_guard<std::mutex> lock(mutex);
    shown.push_back({width, height, top < 24});
  }
  std::vector<Shown> Copy() const {
    std::lock_guard<std::mutex> lock(mutex);
    return shown;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return shown.size();
  }
};

struct Rig {
  Jobs jobs;
  std::unique_ptr<session::DeviceLink> link;
  Screen screen;
  std::unique_ptr<StreamSwitch> view;

  // Runs the owner's jobs and the once-a-second rules until done() holds; false when it
  // did not within the bound.
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    auto tick = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
      jobs.Run();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= tick) {
        tick += 1s;
        link->Tick();
        if (view) view->Tick();
      }
      std::this_thread::sleep_for(5ms);
    }
    jobs.Run();
    return done();
  }

  // Sub on the screen, then the switch to main; checks what the screen showed.
  void SubThenMain(int sub_width, int main_width) {
    view = std::make_unique<StreamSwitch>(*link, &screen, 120s);
    ASSERT_TRUE(view->Start(0, StreamKind::kSub));
    ASSERT_TRUE(WaitFor([&] { return screen.Count() >= 5; })) << "no sub pictures";
    const size_t before = screen.Count();
    ASSERT_TRUE(view->SwitchTo(StreamKind::kMain));
    ASSERT_TRUE(WaitFor([&] {
      return view->GetState() == StreamSwitch::State::kPlaying && view->Kind() == StreamKind::kMain;
    })) << "the switch did not end: " << view->Failure();
    EXPECT_EQ(view->Failure(), "");
    const size_t at_switch = screen.Count();
    ASSERT_TRUE(WaitFor([&] { return screen.Count() >= at_switch + 10; })) << "main stopped";

    const auto shown = screen.Copy();
    size_t blank = 0, first_main = shown.size(), sub_after_main = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (shown[i].black) ++blank;
      ASSERT_TRUE(shown[i].width == sub_width || shown[i].width == main_width) << shown[i].width;
      if (shown[i].width == main_width) first_main = std::min(first_main, i);
      else if (first_main < i) ++sub_after_main;
    }
    EXPECT_EQ(blank, 0u) << "frames without a picture";
    EXPECT_GE(first_main, before) << "main was not on the screen before the switch";
    EXPECT_LT(first_main, shown.size());
    EXPECT_EQ(sub_after_main, 0u) << "the sub stream came back after main's first picture";
    EXPECT_EQ(view->Pending(), nullptr);
  }
};

TEST(StreamSwitch, RecorderSubToMainOnASecondLoginWithoutABlackFrame) {
  devsim_test::DevsimProcess sim({"--channels", "2", "--sub-size", "176x144", "--audio", "none"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  session::DeviceClient client;
  ASSERT_TRUE(client.Ready());
  Rig rig;
  auto recorder = std::make_shared<session::RecorderLink>("127.0.0.1", sim.Port(), "admin", "pelvo");
  recorder->SetStreamTypes(NET_STREAM_MAIN, NET_STREAM_SUB);
  rig.link = std::make_unique<session::DeviceLink>(recorder, rig.jobs.Make());
  rig.link->Start();
  ASSERT_TRUE(rig.WaitFor([&] { return rig.link->Online(); }));
  rig.SubThenMain(176, 352);

  // The channel requests said which stream: sub on the first login, main on a second one
  // (one login streams one type of a channel), and sub went once main was shown.
  const auto opens = sim.WaitForCount(devsim_test::EventNamed("channel_open"), 2, 20000);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].GetInt("stream"), 2);
  EXPECT_EQ(opens[1].GetInt("stream"), 1);
  EXPECT_NE(opens[0].GetInt("login_id"), opens[1].GetInt("login_id"));
  EXPECT_NE(recorder->SecondLogin(), 0u);
  EXPECT_TRUE(sim.WaitForLog(
      [&](const devsim_test::LogEntry& e) {
        return e.direction == "ev" && e.event == "channel_close" &&
               e.GetInt("login_id") == opens[0].GetInt("login_id");
      },
      20000))
      << "the sub stream was not closed";
  rig.view.reset();
  rig.link.reset();
}

TEST(StreamSwitch, CameraWithTwoUrlsSubToMainWithoutABlackFrame) {
  std::string why;
  if (!rtsptest::ServerAvailable(&why)) GTEST_SKIP() << why;
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({})) << server.Error();
  session::CameraAddress main, sub;
  std::string error;
  ASSERT_TRUE(session::ParseCameraUrl(server.Url() + "/h264", &main, &error)) << error;
  ASSERT_TRUE(session::ParseCameraUrl(server.Url() + "/sub", &sub, &error)) << error;
  Rig rig;
  auto camera = std::make_shared<session::CameraLink>(main, session::CameraOptions{});
  camera->SetSubAddress(sub);
  rig.link = std::make_unique<session::DeviceLink>(camera, rig.jobs.Make());
  rig.link->Start();
  ASSERT_TRUE(rig.WaitFor([&] { return rig.link->Online(); }));
  rig.SubThenMain(176, 352);
  rig.view.reset();
  rig.link.reset();
}

}  // namespace

// tarvo-cli watch URL --sub-url URL2 --stream sub plays the second URL; a password written
// inside the sub URL is hidden in the process list as the main URL's is.
TEST(StreamSwitch, CliWatchesACamerasSubStreamByItsSecondUrl) {
  std::string why;
  if (!rtsptest::ServerAvailable(&why)) GTEST_SKIP() << why;
  rtsptest::RtspServer server;
  ASSERT_TRUE(server.Start({})) << server.Error();
  const std::string cli = std::string(TARVO_BINARY_DIR) + "/cli/tarvo-cli";
  struct Case {
    std::vector<std::string> options;
    const char* size;
  } cases[] = {
      {{"--sub-url", server.Url() + "/sub"}, "(352x288)"},
      {{"--sub-url", server.Url() + "/sub", "--stream", "sub"}, "(176x144)"},
      {{"--sub-url=" + server.Url() + "/sub", "--stream=sub"}, "(176x144)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string png = clitest::PrivatePath("sub-" + std::to_string(++n) + ".png");
    std::vector<std::string> argv = {cli, "watch", server.Url() + "/h264", "--seconds", "60", "--snapshot", png};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    // Ended once pictures are shown, however long the camera took to start: the snapshot
    // then tells their size.
    const std::regex showing(R"((^|\n)[0-9]+Kbps--[1-9][0-9]*F/s)");
    bool ended = false;
    const clitest::Result r = clitest::RunWatched(argv, {}, [&](const std::string& out, pid_t pid) {
      if (ended || !std::regex_search(out, showing)) return;
      kill(pid, SIGINT);
      ended = true;
    }, 90000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.size), std::string::npos) << c.options.back() << ": " << r.out;
  }

  // The sub URL's password is not left in the process list, in either form of the option.
  const std::string with_password = "rtsp://viewer:secret@" + server.Url().substr(7) + "/sub";
  for (const std::vector<std::string>& option :
       {std::vector<std::string>{"--sub-url", with_password}, std::vector<std::string>{"--sub-url=" + with_password}}) {
    std::vector<std::string> argv = {cli, "watch", server.Url() + "/h264", "--seconds", "60", "--stream", "sub"};
    argv.insert(argv.end(), option.begin(), option.end());
    // Read once it plays (the URLs have long been read and hidden), then ended.
    std::string listed;
    const clitest::Result r = clitest::RunWatched(argv, {}, [&](const std::string& out, pid_t pid) {
      if (out.find("Kbps") == std::string::npos || !listed.empty()) return;
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      listed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      kill(pid, SIGINT);
    }, 90000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_FALSE(listed.empty()) << r.out;
    EXPECT_EQ(listed.find("secret"), std::string::npos) << option[0];
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
    EXPECT_NE(r.err.find("a password inside --sub-url"), std::string::npos) << r.err;
  }
}
