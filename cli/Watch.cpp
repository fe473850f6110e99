#include "cli/Watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/core/DeviceSession.h"
#include "app/core/Disconnect.h"
#include "app/core/LiveView.h"
#include "app/core/StatusText.h"
#include "cli/FeedPacer.h"
#include "netclient/NetClient.h"
#include "platform/PngVideoWindow.h"
#include "platform/Thread.h"
#include "player/Player.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// One pipe wakes the main loop: written by the signal handler and by the disconnect
// notice on the poll thread, both of which may only do something async-signal-safe.
int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_stop = 0;

void Wake() {
  if (g_wake[1] < 0) return;
  const char byte = 1;
  ssize_t ignored = write(g_wake[1], &byte, 1);  // a full pipe already wakes the loop
  (void)ignored;
}

void OnStopSignal(int) {
  g_stop = 1;
  Wake();
}

// Sleeps until the deadline or a wake-up.
void WaitUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0 || g_stop) return;
  pollfd p{g_wake[0], POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000))) > 0) {
    char drain[64];
    while (read(g_wake[0], drain, sizeof drain) > 0) {
    }
  }
}

bool StopRequested() { return g_stop != 0; }

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class DisconnectQueue : public core::IDeviceDisconnectHost {
 public:
  void PostDeviceDisconnected() override {
    pending_.fetch_add(1);
    Wake();
  }
  bool Take() { return pending_.exchange(0) > 0; }

 private:
  std::atomic<int> pending_{0};
};

// Counts the pictures shown and remembers their size, keeping the latest for a snapshot.
class CountingWindow : public platform::VideoWindow {
 public:
  void ClientSize(int* width, int* height) const override { png_.ClientSize(width, height); }
  bool Visible() const override { return true; }
  void Present(const uint8_t* bgr, int width, int height, int stride) override {
    png_.Present(bgr, width, height, stride);
    width_ = width;
    height_ = height;
    count_.fetch_add(1);
  }
  size_t Count() const { return count_.load(); }
  int Width() const { return width_.load(); }
  int Height() const { return height_.load(); }
  bool Save(const std::string& path) const { return png_.SaveSnapshot(path); }

 private:
  platform::PngVideoWindow png_;
  std::atomic<size_t> count_{0};
  std::atomic<int> width_{0}, height_{0};
};

// Writes the channel's bytes as they arrive, on the poll thread.
class Recorder {
 public:
  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    return file_ != nullptr;
  }
  ~Recorder() { Close(); }
  bool Close() {
    if (!file_) return ok_;
    ok_ = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
    return ok_;
  }
  static void Tap(const uint8_t* bytes, uint32_t length, uintptr_t context) {
    auto* self = reinterpret_cast<Recorder*>(context);
    if (self->file_ && std::fwrite(bytes, 1, length, self->file_) != length) self->ok_ = false;
  }

 private:
  FILE* file_ = nullptr;
  std::atomic<bool> ok_{true};
};

void Complain(const std::string& message) { std::fprintf(stderr, "tarvo-cli: %s\n", message.c_str()); }

// Holds the device client from Init to Destroy, so every path out logs out and cleans up.
class Session {
 public:
  explicit Session(core::IDeviceDisconnectHost* host = nullptr) {
    session_ = core::DeviceSession::Instance();
    if (session_) session_->Init(&core::OnDeviceDisconnected, core::DisconnectContext(host));
  }
  ~Session() {
    if (session_) session_->Logout();
    core::DeviceSession::Destroy();
  }
  core::DeviceSession* operator->() const { return session_; }
  explicit operator bool() const { return session_ != nullptr; }

  // 0, or the login's result with its message already told.
  int32_t Login(const Options& o, const std::string& password, bool quiet = false) {
    const int32_t result = session_->Login(o.host.c_str(), o.port, o.user.c_str(), password.c_str());
    if (result != 0 && !quiet) Complain(core::LoginResultMessage(result));
    return result;
  }

 private:
  core::DeviceSession* session_ = nullptr;
};

bool CheckChannel(const Options& o, const Session& s) {
  if (o.channel <= s->ChannelCount()) return true;
  Complain("the device has " + std::to_string(s->ChannelCount()) + " channels; there is no channel " +
           std::to_string(o.channel));
  return false;
}

}  // namespace

void InstallStopSignals() {
  if (g_wake[0] < 0 && pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int RunInfo(const Options& o, const std::string& password) {
  Session s;
  if (!s) return kExitFailed;
  if (s.Login(o, password) != 0) return kExitLoginFailed;
  char family[128] = "";
  if (!NetClient_GetDeviceFamily(s->LoginHandle(), family, sizeof family)) family[0] = '\0';
  std::printf("type index: %d\nchannels: %d\nfamily: %s\n", s->TypeIndex(), s->ChannelCount(),
              family);
  std::fflush(stdout);
  return kExitOk;
}

int RunPtz(const Options& o, const std::string& password) {
  Session s;
  if (!s) return kExitFailed;
  if (s.Login(o, password) != 0) return kExitLoginFailed;
  if (!CheckChannel(o, s)) return kExitFailed;
  s->SetChannel(o.channel - 1);
  for (int32_t i = 0; i < o.steps && !StopRequested(); ++i) s->PtzStep(o.ptz_command);
  // The stop packet is only queued; logging out at once could drop it and leave the
  // camera moving. The poll thread writes it well within this.
  platform::Sleep(300);
  return kExitOk;
}

int RunWatch(const Options& o, const std::string& password) {
  DisconnectQueue queue;
  Session s(&queue);
  if (!s) return kExitFailed;
  if (s.Login(o, password) != 0) return kExitLoginFailed;
  if (!CheckChannel(o, s)) return kExitFailed;

  Recorder recorder;
  if (!o.record.empty() && !recorder.Open(o.record)) {
    Complain("cannot write " + o.record);
    return kExitFailed;
  }
  CountingWindow window;
  const int32_t channel = o.channel - 1;
  int code = kExitOk;
  {
    core::LiveView view;
    if (!o.record.empty()) view.SetStreamTap(&Recorder::Tap, reinterpret_cast<uintptr_t>(&recorder));
    view.SetSoundEnabled(!o.wav.empty());  // headless: sound only into a file
    if (!o.wav.empty()) Player_SetAudioDevice(("wav:" + o.wav).c_str());
    auto start = [&] { return view.Start(channel, &window); };
    if (!start()) {
      Complain("the player cannot open its picture");
      return kExitFailed;
    }
    Say(core::kTextBuffering);

    const Clock::time_point begin = Clock::now();
    const Clock::time_point end =
        o.seconds > 0 ? begin + std::chrono::milliseconds(static_cast<int64_t>(o.seconds * 1000))
                      : Clock::time_point::max();
    Clock::time_point next_tick = begin + std::chrono::seconds(1);
    bool relogin_needed = false;
    Clock::time_point retry_at{};
    auto pause = std::chrono::seconds(1);

    // The silent re-login: true when the channel plays again.
    auto relogin = [&] {
      if (s.Login(o, password, true) != 0) return false;
      relogin_needed = false;
      pause = std::chrono::seconds(1);
      start();
      Say(core::kTextBuffering);
      return true;
    };

    while (!StopRequested() && Clock::now() < end) {
      WaitUntil(std::min(next_tick, end));
      if (StopRequested()) break;
      if (queue.Take() && !relogin_needed) {
        relogin_needed = true;
        view.Stop();
        s->Logout();
        if (!relogin()) {
          Say(core::kTextDisconnected);
          retry_at = Clock::now() + pause;
        }
        next_tick = Clock::now() + std::chrono::seconds(1);
        continue;
      }
      const Clock::time_point now = Clock::now();
      if (now < next_tick) continue;
      next_tick += std::chrono::seconds(1);
      if (next_tick < now) next_tick = now + std::chrono::seconds(1);
      if (relogin_needed) {
        if (now >= retry_at && relogin()) continue;
        if (now >= retry_at) {
          pause = std::min<std::chrono::seconds>(pause * 2, std::chrono::seconds(30));
          retry_at = Clock::now() + pause;
        }
        Say(core::kTextDisconnected);
        continue;
      }
      const int32_t rate = view.BitRateKbps();
      const int32_t status = view.Status();
      const int32_t fps = view.FrameRate();
      const core::StatusDecision d = core::DecideStatus(core::ViewMode::Video, rate, status, fps);
      if (d.show) Say(d.text);
    }
    if (!relogin_needed) view.Stop();
  }
  if (!recorder.Close()) {
    Complain("writing " + o.record + " failed");
    code = kExitFailed;
  }
  if (!o.snapshot.empty()) {
    if (window.Count() == 0) {
      Complain("no picture was shown, so no snapshot was written");
      code = kExitFailed;
    } else if (!window.Save(o.snapshot)) {
      Complain("cannot write " + o.snapshot);
      code = kExitFailed;
    } else {
      Say("snapshot " + o.snapshot + " (" + std::to_string(window.Width()) + "x" +
          std::to_string(window.Height()) + ")");
    }
  }
  return code;
}

int RunPlay(const Options& o) {
  FILE* f = std::fopen(o.file.c_str(), "rb");
  if (!f) {
    Complain("cannot read " + o.file);
    return kExitFailed;
  }
  CountingWindow window;
  int32_t fps = 0;
  int32_t above_cif = 0;
  {
    core::LiveView view;
    view.SetSoundEnabled(false);
    if (!view.Start(0, &window)) {
      std::fclose(f);
      Complain("the player cannot open its picture");
      return kExitFailed;
    }
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end =
        o.seconds > 0 ? begin + std::chrono::milliseconds(static_cast<int64_t>(o.seconds * 1000))
                      : Clock::time_point::max();
    auto running = [&] { return !StopRequested() && Clock::now() < end; };
    auto feed = [&](size_t bytes) {  // false at the end of the file
      uint8_t chunk[2048];
      while (bytes > 0 && running()) {
        const size_t n = std::fread(chunk, 1, std::min(bytes, sizeof chunk), f);
        if (n == 0) return false;
        core::LiveView::OnStreamData(chunk, static_cast<uint32_t>(n), reinterpret_cast<uintptr_t>(&view));
        bytes -= n;
      }
      return true;
    };
    // Until no new picture came for a few frame periods.
    auto play_out = [&] {
      size_t seen = window.Count();
      Clock::time_point last_change = Clock::now();
      for (;;) {
        const int32_t rate = view.FrameRate();
        const auto quiet = std::chrono::milliseconds(rate > 0 ? std::max(3000 / rate, 120) : 500);
        if (!running() || Clock::now() - last_change >= quiet) return;
        WaitUntil(std::min(Clock::now() + std::chrono::milliseconds(10), end));
        if (window.Count() != seen) {
          seen = window.Count();
          last_change = Clock::now();
        }
      }
    };
    FeedPacer pacer;
    bool more = true;
    while (more && running()) {
      if (pacer.FeedFreely()) {
        more = feed(FeedPacer::kMaxBurst);
        continue;
      }
      const size_t before = window.Count();
      const size_t burst = pacer.NextBurst();
      more = feed(burst);
      play_out();
      pacer.Played(burst, window.Count() - before);
    }
    std::fclose(f);
    play_out();
    fps = view.FrameRate();
    above_cif = view.Status();
    view.Stop();
  }
  if (window.Count() == 0) {
    Say(above_cif ? core::kTextAboveCif : "no picture was shown");
    if (!o.snapshot.empty()) Complain("no picture was shown, so no snapshot was written");
    return kExitFailed;
  }
  std::printf("pictures: %zu\nsize: %dx%d\nframe rate: %d\n", window.Count(), window.Width(),
              window.Height(), fps);
  std::fflush(stdout);
  if (!o.snapshot.empty() && !window.Save(o.snapshot)) {
    Complain("cannot write " + o.snapshot);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace cli
