#include "cli/Commands.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "session/DeviceSession.h"
#include "session/Disconnect.h"
#include "session/LiveView.h"
#include "session/LoginRetry.h"
#include "session/LoginTask.h"
#include "session/StatusText.h"
#include "cli/PictureDump.h"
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

  int32_t Login(const Options& o, const std::string& password) {
    return LoginUntilStopped(session_, o, password);
  }

 private:
  core::DeviceSession* session_ = nullptr;
};

bool CheckChannel(const Options& o, const Session& s) {
  if (s->Playable(o.channel - 1)) return true;
  if (o.channel <= s->ChannelCount()) {
    Complain("no such channel: channel " + std::to_string(o.channel) + " of " +
             std::to_string(s->ChannelCount()) + " has no live stream (the first " +
             std::to_string(NET_MAX_STREAM_CHANNELS) + " have)");
  } else {
    Complain("no such channel: the device has " + std::to_string(s->ChannelCount()) +
             " channels; there is no channel " + std::to_string(o.channel));
  }
  return false;
}

// The exit code of a login that did not succeed.
int LoginExit(int32_t result) { return result == kLoginInterrupted ? kExitOk : kExitLoginFailed; }

void WakeOnNotice(uintptr_t) { Wake(); }

}  // namespace

int32_t LoginUntilStopped(core::DeviceSession* session, const Options& o,
                          const std::string& password, bool quiet) {
  core::LoginTask task;
  task.Start(o.host, o.port, o.user, password, [] { Wake(); });
  core::LoginTask::Outcome outcome;
  while (!task.Take(&outcome)) {
    if (StopRequested()) return kLoginInterrupted;
    WaitUntil(Clock::now() + std::chrono::seconds(1));
  }
  if (outcome.result != 0) {
    if (!quiet) Complain(core::LoginResultMessage(outcome.result));
    return outcome.result;
  }
  session->Adopt(outcome.login, outcome.info);
  return 0;
}

int RunInfo(const Options& o, const std::string& password) {
  Session s;
  if (!s) return kExitFailed;
  if (int32_t r = s.Login(o, password)) return LoginExit(r);
  char family[128] = "";
  if (!NetClient_GetDeviceFamily(s->LoginHandle(), family, sizeof family)) family[0] = '\0';
  std::printf("type index: %d\nchannels: %d\nfamily: %s\n", s->TypeIndex(), s->ChannelCount(),
              Printable(family).c_str());
  std::fflush(stdout);
  return kExitOk;
}

int RunPtz(const Options& o, const std::string& password) {
  Session s;
  if (!s) return kExitFailed;
  if (int32_t r = s.Login(o, password)) return LoginExit(r);
  if (!CheckChannel(o, s)) return kExitFailed;
  s->SetChannel(o.channel - 1);
  for (int32_t i = 0; i < o.steps && !StopRequested(); ++i) s->PtzStep(o.ptz_command);
  return kExitOk;
}

int RunWatch(const Options& o, const std::string& password) {
  DisconnectQueue queue;
  Session s(&queue);
  if (!s) return kExitFailed;
  s->SetStreamLostNotice(&WakeOnNotice, 0);
  if (int32_t r = s.Login(o, password)) return LoginExit(r);
  if (!CheckChannel(o, s)) return kExitFailed;

  Recorder recorder;
  if (!o.record.empty() && !recorder.Open(o.record)) {
    Complain("cannot write " + o.record);
    return kExitFailed;
  }
  CountingWindow window(!o.snapshot.empty());
  PresentTrace trace(&window);
  if (!o.trace.empty() && !trace.Open(o.trace)) {
    Complain("cannot write " + o.trace);
    return kExitFailed;
  }
  platform::VideoWindow* shown = o.trace.empty() ? static_cast<platform::VideoWindow*>(&window) : &trace;
  PictureDump dump(shown);
  if (!o.pictures.empty()) {
    if (!dump.Open(o.pictures)) {
      Complain("cannot write " + o.pictures);
      return kExitFailed;
    }
    shown = &dump;
  }
  const int32_t channel = o.channel - 1;
  int code = kExitOk;
  {
    core::LiveView view;
    if (!o.record.empty()) view.SetStreamTap(&Recorder::Tap, reinterpret_cast<uintptr_t>(&recorder));
    view.SetSoundEnabled(!o.wav.empty());  // headless: sound only into a file
    if (!o.wav.empty()) Player_SetAudioDevice(("wav:" + o.wav).c_str());
    Player_SetMaxPicture(static_cast<uint32_t>(o.max_width), static_cast<uint32_t>(o.max_height));
    auto start = [&] { return view.Start(channel, shown); };
    if (!start()) {
      Complain("the player cannot open its picture");
      return kExitFailed;
    }
    if (!view.StreamOpen()) {
      Complain("channel " + std::to_string(o.channel) + " cannot be opened");
      view.Stop();
      return kExitFailed;
    }
    Say(core::kTextBuffering);

    // Playing; or the login is lost and the next attempt waits for retry_at; or an attempt
    // runs on its own thread, so that Ctrl-C is heard at once in every state.
    enum class State { kPlaying, kWaiting, kLoggingIn } state = State::kPlaying;
    core::ReconnectBackoff backoff;
    core::LoginTask task;
    Clock::time_point retry_at{};
    bool told = false;  // the first attempt is silent; a failed one is told every second
    std::string told_refusal;  // said once on standard error; the status line says it each second
    const Clock::time_point end = EndAfter(o.seconds);
    Clock::time_point next_tick = Clock::now() + std::chrono::seconds(1);

    // The first attempt follows at once; after a closed control connection it is silent,
    // after a stream that could not be brought back (a dead link) the loss is told now.
    auto lost = [&](bool silent) {
      view.Stop();
      s->Logout();
      state = State::kWaiting;
      retry_at = Clock::now();
      told = !silent;
      if (told) Say(core::kTextDisconnected);
    };

    while (!StopRequested() && Clock::now() < end) {
      Clock::time_point wake = std::min(next_tick, end);
      if (state == State::kWaiting) wake = std::min(wake, retry_at);
      WaitUntil(wake);
      if (StopRequested()) break;
      if (queue.Take() && state == State::kPlaying) lost(true);
      if (state == State::kPlaying) {
        const core::LiveView::Healing h = view.Heal();
        if (h == core::LiveView::Healing::kNeedLogin) lost(false);
        if (h == core::LiveView::Healing::kRestarted) Say(core::kTextBuffering);
      }
      if (state == State::kWaiting && Clock::now() >= retry_at) {
        task.Start(o.host, o.port, o.user, password, [] { Wake(); });
        state = State::kLoggingIn;
      }
      core::LoginTask::Outcome outcome;
      if (state == State::kLoggingIn && task.Take(&outcome)) {
        if (outcome.result == 0) {
          s->Adopt(outcome.login, outcome.info);
          backoff.Reset();
          start();
          state = State::kPlaying;
          Say(core::kTextBuffering);
        } else {
          retry_at = Clock::now() + std::chrono::seconds(backoff.Next());
          state = State::kWaiting;
          if (!told) Say(core::kTextDisconnected);
          told = true;
        }
      }
      const Clock::time_point now = Clock::now();
      if (now < next_tick) continue;
      next_tick += std::chrono::seconds(1);
      if (next_tick < now) next_tick = now + std::chrono::seconds(1);
      if (state != State::kPlaying) {
        if (told) Say(core::kTextDisconnected);
        continue;
      }
      const int32_t rate = view.BitRateKbps();
      const int32_t status = view.Status();
      const int32_t fps = view.ShownRate();
      const std::string refusal = status == 2 ? view.Refusal() : std::string();
      if (refusal != told_refusal) {
        if (!refusal.empty()) Complain(refusal);
        told_refusal = refusal;
      }
      const core::StatusDecision d =
          core::DecideStatus(core::ViewMode::Video, rate, status, fps, refusal);
      if (d.show) Say(d.text);
    }
    task.Abandon();
    if (state == State::kPlaying) view.Stop();
  }
  if (!recorder.Close()) {
    Complain("writing " + o.record + " failed");
    code = kExitFailed;
  }
  if (!dump.Close()) {
    Complain("writing " + o.pictures + " failed");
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
