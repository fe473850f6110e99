/*
 * Runs the info, ptz and watch commands. Each logs in through LoginFirst before it asks the device
 * for anything, and a failed login becomes the exit code. Watch picks a recorder or camera
 * backend, then treats both through one DeviceLink and one LiveChannel. Pictures go from the
 * player through the optional dump and trace to the counting window, while RunSeconds drives the
 * status lines. After the player is gone, the recording, the dump and the snapshot are finished in
 * turn, and each can still make the exit code a failure.
 */
#include "cli/Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/Link.h"
#include "cli/PictureDump.h"
#include "cli/PresentTrace.h"
#include "cli/Runtime.h"
#include "cli/WatchLoop.h"
#include "netclient/NetClient.h"
#include "player/Player.h"
#include "session/LiveChannel.h"
#include "session/StatusText.h"
#include "cli/Recording.h"

namespace cli {

namespace {

bool CheckChannel(const Options& o, const session::LinkInfo& info) {
  // Two limits apply: the device's own channel count, and NET_MAX_STREAM_CHANNELS, above which a
  // channel may exist but has no live stream. Each has its own message, so the user can tell a
  // missing channel from one that cannot be watched.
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
  // The member order matters: jobs must exist before link, whose constructor takes a host from it,
  // and client, built first, is destroyed last, after the link that logs in through it.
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
  // On failure the buffer is cut to an empty string, so the family line is still printed, with
  // nothing after the colon.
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
  // The stop request is looked at before each step, so Ctrl-C ends a long run between two steps,
  // still with kExitOk. Channels count from 1 in the options and from 0 in the call.
  for (int32_t i = 0; i < o.steps && !StopRequested(); ++i)
    session::PtzStep(d.Login(), o.channel - 1, o.ptz_command);
  return kExitOk;
}

// One loop for any link: a recorder's channel, or the one picture stream of a camera by URL.
int RunWatch(const Options& o, const std::string& password, const session::CameraAddress* camera_address) {
  const bool camera = camera_address != nullptr;
  // Filled only for a recorder; a camera needs no device client. Declared ahead of backend and
  // link so that it outlives both.
  std::optional<DeviceClient> client;
  if (!camera) {
    client.emplace();
    if (!client->Ready()) return kExitFailed;
  }
  PostedJobs jobs;
  // Kept beside the general backend pointer, because SetSubAddress and LastError are called on the
  // camera link itself.
  std::shared_ptr<session::CameraLink> camera_link;
  std::shared_ptr<session::LinkBackend> backend;
  if (camera) {
    camera_link = std::make_shared<session::CameraLink>(*camera_address, CameraOptionsFor(o, password));
    if (!o.sub_url.empty()) {
      session::CameraAddress sub;
      std::string why;
      if (!session::ParseCameraUrl(o.sub_url, &sub, &why)) {
        Complain("--sub-url: " + why);
        return kExitUsage;
      }
      camera_link->SetSubAddress(sub);
    }
    backend = camera_link;
  } else {
    backend = MakeRecorder(o, password);
  }
  session::DeviceLink link(backend, jobs.MakeHost());
  if (const int32_t r = LoginFirst(link, jobs)) {
    // An interrupted login is handled alike for both kinds; any other camera failure takes its
    // exit code from the link's last error, not from the login result.
    if (!camera || r == kLoginInterrupted) return LoginExit(r);
    return CameraExit(camera_link->LastError());
  }
  if (camera && o.channel > link.Info().channel_count) {
    Complain("no such stream: the camera sends " + std::to_string(link.Info().channel_count) +
             " picture stream" + (link.Info().channel_count == 1 ? "" : "s") + "; there is no stream " +
             std::to_string(o.channel));
    return kExitFailed;
  }
  if (!camera && !CheckChannel(o, link.Info())) return kExitFailed;

  Recording recording;
  const std::string files_device = camera ? UrlHost(o.url) : o.host;
  // Just one of the two Start calls runs: this one for a recorder, the later one for a camera,
  // once the trace and picture files are open.
  if (!camera && !recording.Start(o, files_device)) return kExitFailed;
  CountingWindow window(!o.snapshot.empty());
  PresentTrace trace(&window);
  if (!o.trace.empty() && !trace.Open(o.trace)) {
    Complain("cannot write " + o.trace);
    return kExitFailed;
  }
  // The cast gives both branches one type, as CountingWindow* and PresentTrace* have no common
  // type of their own. Each wrapper is declared after what it wraps and so is destroyed before it.
  platform::VideoWindow* shown = o.trace.empty() ? static_cast<platform::VideoWindow*>(&window) : &trace;
  PictureDump dump(shown);
  if (!o.pictures.empty()) {
    if (!dump.Open(o.pictures)) {
      Complain("cannot write " + o.pictures);
      return kExitFailed;
    }
    shown = &dump;
  }
  if (camera && !recording.Start(o, files_device)) return kExitFailed;
  int code = kExitOk;
  {
    // The block ends the player's life before the recorder is stopped, the dump closed and the
    // window's count read.
    session::LiveChannel view(link);
    if (recording.Recorder()) view.SetRecordingTap(recording.Recorder());
    view.SetSound(!o.wav.empty());  // headless: sound only into a file
    if (!o.wav.empty()) view.SetAudioDevice(("wav:" + o.wav).c_str());
    if (!camera) view.SetMaxPicture(o.max_width, o.max_height);
    // A recorder's first open is waited for here; a camera's is told as any later one.
    enum class First { kWaiting, kOpened, kFailed } first = camera ? First::kOpened : First::kWaiting;
    bool say_buffering = false;
    view.on_event = [&](session::LiveChannel::Event e) {
      using E = session::LiveChannel::Event;
      // A recorder's first event only settles the wait below, which says the buffering text
      // itself; later openings raise the flag instead. A camera begins as kOpened, so its first
      // opening raises the flag too.
      if (first == First::kWaiting) {
        first = e == E::kOpened ? First::kOpened : First::kFailed;
        return;
      }
      if (e == E::kOpened) say_buffering = true;
    };
    if (!view.Start(o.channel - 1, shown, StreamKindOf(o))) {
      Complain("the player cannot open its picture");
      return kExitFailed;
    }
    bool told = false;
    if (!camera) {
      // The stream opens off this thread; Ctrl-C is heard meanwhile.
      while (first == First::kWaiting && !StopRequested()) {
        // One second is only the longest sleep; a wake-up or stop request ends it sooner, and
        // jobs.Run then gives posted work its turn.
        WaitUntil(Clock::now() + std::chrono::seconds(1));
        jobs.Run();
      }
      if (first == First::kFailed) {
        Complain("channel " + std::to_string(o.channel) + " cannot be opened");
        return kExitFailed;
      }
      if (StopRequested()) return kExitOk;
      Say(core::kTextBuffering);

      // A lost login is tried again by the link, the first attempt silently: the loss is
      // told once an attempt failed, then every second until the device is back.
      link.AddObserver([&](const session::LinkStatus& s) {
        // A dead link is told at once; a closed connection only once logging in again failed.
        if ((s.state == session::LinkState::kRefused || (s.state == session::LinkState::kLost && s.dead)) && !told) {
          told = true;
          Say(core::kTextDisconnected);
        }
        // Clearing told keeps the next loss quiet until the conditions above hold again.
        if (s.state == session::LinkState::kOnline) {
          told = false;
          say_buffering = true;
        }
      });
    }
    std::string told_refusal;  // said once on standard error; the status line says it each second
    RunSeconds(o, link, jobs, {&view}, say_buffering, [&] { recording.Tell(); }, [&](bool online) {
      if (!online) {
        if (!camera) {
          if (told) Say(core::kTextDisconnected);
          return;
        }
        // "Reconnecting in N s..." while the pause runs; what the camera said meanwhile.
        const std::string text = link.Status().Text();
        if (!text.empty()) Say(text);
        return;
      }
      const auto line = ChannelStatus(view, camera ? StatusRules::kCamera : StatusRules::kRecorder, told_refusal);
      if (line) Say(*line);
    });
    // The tap is taken off while the player still lives, so the stream no longer feeds the
    // recorder when Finish stops it.
    view.SetRecordingTap(nullptr);
  }
  // A failure is noted without returning: the dump is still closed and the snapshot still written.
  if (recording.Finish() != kExitOk) code = kExitFailed;
  // Runs without a pictures path too, so Close has to return true for a dump that was never
  // opened.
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
