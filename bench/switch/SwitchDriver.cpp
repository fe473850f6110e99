// Sub to main stream, many times, as the window does it: the stream switch (the sub
// stream's picture stays until the main stream's first) or, with --naive, the plain way
// (the view cleared, sub stopped, main started). Per switch it prints the time from the
// request to the first main picture on the screen and the frames the screen went without
// a picture meanwhile (frame periods of --fps).
//
//   bench_switch_driver --host 127.0.0.1 --port P [--naive] [--switches N]
//   bench_switch_driver --main-url rtsp://... --sub-url rtsp://... [--naive]
//
// Lines: "switch MS BLANK", then "summary MEDIAN_MS MAX_MS MAX_BLANK".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/VideoWindow.h"
#include "session/CameraLink.h"
#include "session/DeviceLink.h"
#include "session/RecorderLink.h"
#include "session/StreamSwitch.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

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

// The screen: whether it holds a picture, since when it has none, and when the first
// picture of another width than the sub stream's came.
struct Screen : platform::VideoWindow {
  std::mutex mutex;
  int sub_width = 0;
  bool holds = false;
  Clock::time_point empty_since{};
  Clock::duration empty_total{};
  Clock::time_point first_main{};
  uint64_t pictures = 0;

  void ClientSize(int* w, int* h) const override { *w = *h = 0; }
  bool Visible() const override { return true; }
  void Present(const uint8_t*, int width, int, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = Clock::now();
    if (!holds && empty_since != Clock::time_point{}) empty_total += now - empty_since;
    holds = true;
    ++pictures;
    if (sub_width == 0) sub_width = width;
    if (width != sub_width && first_main == Clock::time_point{}) first_main = now;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    holds = false;
    empty_since = Clock::now();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    sub_width = 0;
    empty_since = {};
    empty_total = {};
    first_main = {};
    pictures = 0;
  }
};

const char* Arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}
bool Flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool naive = Flag(argc, argv, "--naive");
  const int switches = std::atoi(Arg(argc, argv, "--switches", "10"));
  const double fps = std::atof(Arg(argc, argv, "--fps", "25"));
  const std::string main_url = Arg(argc, argv, "--main-url", "");
  std::shared_ptr<session::LinkBackend> backend;
  std::unique_ptr<session::DeviceClient> client;
  if (!main_url.empty()) {
    session::CameraAddress main, sub;
    std::string error;
    if (!session::ParseCameraUrl(main_url, &main, &error) ||
        !session::ParseCameraUrl(Arg(argc, argv, "--sub-url", ""), &sub, &error)) {
      std::fprintf(stderr, "bench_switch_driver: %s\n", error.c_str());
      return 2;
    }
    auto camera = std::make_shared<session::CameraLink>(main, session::CameraOptions{});
    camera->SetSubAddress(sub);
    backend = camera;
  } else {
    client = std::make_unique<session::DeviceClient>();
    auto recorder = std::make_shared<session::RecorderLink>(
        Arg(argc, argv, "--host", "127.0.0.1"), std::atoi(Arg(argc, argv, "--port", "37777")),
        "admin", "pelvo");
    recorder->SetStreamTypes(NET_STREAM_MAIN, NET_STREAM_SUB);
    backend = recorder;
  }
  Jobs jobs;
  session::DeviceLink link(backend, jobs.Make());
  Screen screen;
  session::StreamSwitch view(link, &screen, 60s);
  const auto wait = [&](auto done, Clock::duration bound) {
    const auto end = Clock::now() + bound;
    auto tick = Clock::now() + 1s;
    while (Clock::now() < end) {
      jobs.Run();
      if (done()) return true;
      if (Clock::now() >= tick) {
        tick += 1s;
        link.Tick();
        view.Tick();
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  link.Start();
  if (!wait([&] { return link.Online(); }, 30s)) {
    std::fprintf(stderr, "bench_switch_driver: no login\n");
    return 1;
  }
  std::vector<double> times;
  int max_blank = 0;
  for (int i = 0; i < switches; ++i) {
    screen.Reset();
    screen.Clear();
    if (!view.Start(0, session::StreamKind::kSub) ||
        !wait([&] {
          std::lock_guard<std::mutex> lock(screen.mutex);
          // The switch lands at another point of the main stream's key frame interval each time.
          return screen.pictures >= static_cast<uint64_t>(25 + (i * 7) % 50);
        }, 30s)) {
      std::fprintf(stderr, "bench_switch_driver: the sub stream shows nothing\n");
      return 1;
    }
    {
      std::lock_guard<std::mutex> lock(screen.mutex);
      screen.empty_total = {};  // the sub stream's own start does not count
    }
    const auto asked = Clock::now();
    if (naive) {
      screen.Clear();
      view.Start(0, session::StreamKind::kMain);
    } else if (!view.SwitchTo(session::StreamKind::kMain)) {
      std::fprintf(stderr, "bench_switch_driver: no switch\n");
      return 1;
    }
    const bool shown = wait([&] {
      std::lock_guard<std::mutex> lock(screen.mutex);
      return screen.first_main != Clock::time_point{};
    }, 30s);
    if (!shown) {
      std::fprintf(stderr, "bench_switch_driver: the main stream shows nothing: %s\n",
                   view.Failure().c_str());
      return 1;
    }
    std::lock_guard<std::mutex> lock(screen.mutex);
    const double ms = std::chrono::duration<double, std::milli>(screen.first_main - asked).count();
    const double empty_ms = std::chrono::duration<double, std::milli>(screen.empty_total).count();
    // A frame period the screen spent, in part, without a picture counts.
    const int blank = empty_ms > 0 ? static_cast<int>(empty_ms * fps / 1000.0 + 0.999) : 0;
    times.push_back(ms);
    max_blank = std::max(max_blank, blank);
    std::printf("switch %.1f %d\n", ms, blank);
    std::fflush(stdout);
  }
  view.Stop();
  std::sort(times.begin(), times.end());
  std::printf("summary %.1f %.1f %d\n", times[times.size() / 2], times.back(), max_blank);
  return 0;
}
