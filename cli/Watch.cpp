#include "cli/Commands.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "app/core/DeviceSession.h"
#include "app/core/Disconnect.h"
#include "app/core/LiveView.h"
#include "app/core/StatusText.h"
#include "cli/PresentTrace.h"
#include "cli/Runtime.h"
#include "netclient/NetClient.h"
#include "platform/Thread.h"
#include "player/Player.h"

namespace cli {

namespace {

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
  PresentTrace trace(&window);
  if (!o.trace.empty() && !trace.Open(o.trace)) {
    Complain("cannot write " + o.trace);
    return kExitFailed;
  }
  platform::VideoWindow* shown = o.trace.empty() ? static_cast<platform::VideoWindow*>(&window) : &trace;
  const int32_t channel = o.channel - 1;
  int code = kExitOk;
  {
    core::LiveView view;
    if (!o.record.empty()) view.SetStreamTap(&Recorder::Tap, reinterpret_cast<uintptr_t>(&recorder));
    view.SetSoundEnabled(!o.wav.empty());  // headless: sound only into a file
    if (!o.wav.empty()) Player_SetAudioDevice(("wav:" + o.wav).c_str());
    auto start = [&] { return view.Start(channel, shown); };
    if (!start()) {
      Complain("the player cannot open its picture");
      return kExitFailed;
    }
    Say(core::kTextBuffering);

    const Clock::time_point end = EndAfter(o.seconds);
    Clock::time_point next_tick = Clock::now() + std::chrono::seconds(1);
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

}  // namespace cli
