#include "cli/Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "cli/Link.h"
#include "cli/PictureDump.h"
#include "cli/PresentTrace.h"
#include "cli/Runtime.h"
#include "netclient/NetClient.h"
#include "player/Player.h"
#include "session/LiveChannel.h"
#include "session/StatusText.h"
#include "cli/Recording.h"

namespace cli {

namespace {

bool CheckChannel(const Options& o, const session::LinkInfo& info) {
  const int32_t count = info.channel_count;
  if (o.channel >= 1 && o.channel <= count && o.channel <= NET_MAX_STREAM_CHANNELS) return true;
  if (o.channel <= count) {
    Complain("no such channel: channel " + std::to_string(o.channel) + " of " +
             std::to_string(count) + " has no live stream (the first " +
             std::to_string(NET_MAX_STREAM_CHANNELS) + " have)");
  } else {
    Complain("no such channel: the device has " + std::to_string(count) +
             " channels; there is no channel " + std::to_string(o.channel));
  }
  return false;
}

// A device command's link: the device client, the main loop's jobs, the login.
struct Device {
  DeviceClient client;
  PostedJobs jobs;
  session::DeviceLink link;
  Device(const Options& o, const std::string& password)
      : link(MakeRecorder(o, password), jobs.MakeHost()) {}
  NetLoginHandle Login() const { return link.SharedBackend()->LoginHandle(); }
};

}  // namespace

int RunInfo(const Options& o, const std::string& password) {
  Device d(o, password);
  if (!d.client.Ready()) return kExitFailed;
  if (int32_t r = LoginFirst(d.link, d.jobs)) return LoginExit(r);
  char family[128] = "";
  if (!NetClient_GetDeviceFamily(d.Login(), family, sizeof family)) family[0] = '\0';
  std::printf("type index: %d\nchannels: %d\nfamily: %s\n", d.link.Info().type_index,
              d.link.Info().channel_count, Printable(family).c_str());
  std::fflush(stdout);
  return kExitOk;
}

int RunPtz(const Options& o, const std::string& password) {
  Device d(o, password);
  if (!d.client.Ready()) return kExitFailed;
  if (int32_t r = LoginFirst(d.link, d.jobs)) return LoginExit(r);
  if (!CheckChannel(o, d.link.Info())) return kExitFailed;
  for (int32_t i = 0; i < o.steps && !StopRequested(); ++i)
    session::PtzStep(d.Login(), o.channel - 1, o.ptz_command);
  return kExitOk;
}

int RunWatch(const Options& o, const std::string& password) {
  Device d(o, password);
  if (!d.client.Ready()) return kExitFailed;
  if (int32_t r = LoginFirst(d.link, d.jobs)) return LoginExit(r);
  if (!CheckChannel(o, d.link.Info())) return kExitFailed;

  Recording recording;
  if (!recording.Start(o, o.host)) return kExitFailed;
  const std::shared_ptr<session::Recorder> recorder = recording.Recorder();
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
  int code = kExitOk;
  {
    session::LiveChannel view(d.link);
    if (recorder) view.SetRecordingTap(recorder);
    view.SetSound(!o.wav.empty());  // headless: sound only into a file
    if (!o.wav.empty()) view.SetAudioDevice(("wav:" + o.wav).c_str());
    view.SetMaxPicture(o.max_width, o.max_height);
    enum class First { kWaiting, kOpened, kFailed } first = First::kWaiting;
    bool say_buffering = false;
    view.on_event = [&](session::LiveChannel::Event e) {
      using E = session::LiveChannel::Event;
      if (first == First::kWaiting) {
        first = e == E::kOpened ? First::kOpened : First::kFailed;
        return;
      }
      if (e == E::kOpened) say_buffering = true;
    };
    if (!view.Start(o.channel - 1, shown)) {
      Complain("the player cannot open its picture");
      return kExitFailed;
    }
    // The stream opens off this thread; Ctrl-C is heard meanwhile.
    while (first == First::kWaiting && !StopRequested()) {
      WaitUntil(Clock::now() + std::chrono::seconds(1));
      d.jobs.Run();
    }
    if (first == First::kFailed) {
      Complain("channel " + std::to_string(o.channel) + " cannot be opened");
      return kExitFailed;
    }
    if (StopRequested()) return kExitOk;
    Say(core::kTextBuffering);

    // A lost login is tried again by the link, the first attempt silently: the loss is
    // told once an attempt failed, then every second until the device is back.
    bool told = false;
    std::string told_refusal;  // said once on standard error; the status line says it each second
    d.link.AddObserver([&](const session::LinkStatus& s) {
      // A dead link is told at once; a closed connection only once logging in again failed.
      if ((s.state == session::LinkState::kRefused || (s.state == session::LinkState::kLost && s.dead)) && !told) {
        told = true;
        Say(core::kTextDisconnected);
      }
      if (s.state == session::LinkState::kOnline) {
        told = false;
        say_buffering = true;
      }
    });
    const Clock::time_point end = EndAfter(o.seconds);
    Clock::time_point next_tick = Clock::now() + std::chrono::seconds(1);
    while (!StopRequested() && Clock::now() < end) {
      WaitUntil(std::min(next_tick, end));
      if (StopRequested()) break;
      d.jobs.Run();
      if (say_buffering) {
        say_buffering = false;
        Say(core::kTextBuffering);
      }
      recording.Tell();
      const Clock::time_point now = Clock::now();
      if (now < next_tick) continue;
      next_tick += std::chrono::seconds(1);
      if (next_tick < now) next_tick = now + std::chrono::seconds(1);
      d.link.Tick();
      view.Tick();
      d.jobs.Run();
      if (!d.link.Online()) {
        if (told) Say(core::kTextDisconnected);
        continue;
      }
      const std::string refusal = view.Refusal();
      if (refusal != told_refusal) {
        if (!refusal.empty()) Complain(refusal);
        told_refusal = refusal;
      }
      const int32_t status = view.AboveCif() == 1 ? 1 : !refusal.empty() ? 2 : 0;
      const core::StatusDecision dec = core::DecideStatus(core::ViewMode::Video, view.BitRateKbps(),
                                                          status, view.ShownRate(), refusal);
      if (!dec.show) continue;
      // Bytes that form no picture: say so rather than buffering for ever.
      const std::string text = view.StatusText();
      Say(text == session::kTextCannotRead ? text : dec.text);
    }
    view.SetRecordingTap(nullptr);
  }
  if (recording.Finish() != kExitOk) code = kExitFailed;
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
