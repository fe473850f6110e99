// Plays one channel of a simulator on 127.0.0.1 the way the window program does (the
// device session and the live view, sound on ALSA's "default"), and writes when each white
// picture reached the window, for measuring how far sound and picture are apart.
//
//   bench_e2e_avsync --port P [--channel N] [--seconds S] --trace FILE
// FILE gets one line "<CLOCK_MONOTONIC µs>" per picture that turned white after one that
// was not. Exit 1 when the login fails or no picture came.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "session/DeviceSession.h"
#include "session/LiveView.h"
#include "platform/VideoWindow.h"

namespace {

int64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class WhiteTrace : public platform::VideoWindow {
 public:
  explicit WhiteTrace(std::FILE* out) : out_(out) {}
  void ClientSize(int* width, int* height) const override {
    *width = 352;
    *height = 288;
  }
  bool Visible() const override { return true; }
  void Present(const uint8_t* bgr, int width, int height, int stride) override {
    const int64_t now = MonotonicUs();
    ++pictures_;
    // A few points across the picture: the test pattern is never bright everywhere.
    bool white = width > 0 && height > 0;
    for (int i = 1; i < 8 && white; ++i) {
      const uint8_t* p = bgr + (height * i / 8) * stride + (width * i / 8) * 3;
      white = p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
    if (white && !was_white_) std::fprintf(out_, "%lld\n", static_cast<long long>(now));
    was_white_ = white;
  }
  uint64_t Pictures() const { return pictures_; }

 private:
  std::FILE* out_;
  bool was_white_ = false;
  std::atomic<uint64_t> pictures_{0};
};

const char* Arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = std::atoi(Arg(argc, argv, "--port", "0"));
  const int channel = std::atoi(Arg(argc, argv, "--channel", "1"));
  const double seconds = std::atof(Arg(argc, argv, "--seconds", "60"));
  const char* trace = Arg(argc, argv, "--trace", nullptr);
  if (port <= 0 || channel < 1 || seconds <= 0 || !trace) {
    std::printf("usage: bench_e2e_avsync --port P [--channel N] [--seconds S] --trace FILE\n");
    return 2;
  }
  std::FILE* out = std::fopen(trace, "w");
  if (!out) {
    std::printf("cannot write %s\n", trace);
    return 2;
  }
  setvbuf(out, nullptr, _IOLBF, 0);
  core::DeviceSession* session = core::DeviceSession::Instance();
  session->Init(nullptr, 0);
  const char* password = std::getenv("TARVO_PASSWORD");
  if (session->Login("127.0.0.1", port, "admin", password ? password : "pelvo") != 0) {
    std::printf("login to the simulator failed\n");
    core::DeviceSession::Destroy();
    return 1;
  }
  WhiteTrace window(out);
  uint64_t pictures = 0;
  {
    core::LiveView view;
    view.Start(channel - 1, &window);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    view.Stop();
    pictures = window.Pictures();
  }
  core::DeviceSession::Destroy();
  std::fclose(out);
  std::printf("pictures %llu\n", static_cast<unsigned long long>(pictures));
  return pictures ? 0 : 1;
}
