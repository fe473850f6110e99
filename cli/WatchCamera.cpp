// info and watch of a camera by URL.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/Link.h"
#include "cli/PictureDump.h"
#include "cli/PresentTrace.h"
#include "cli/Runtime.h"
#include "player/Player.h"
#include "session/CameraLink.h"
#include "session/DeviceLink.h"
#include "cli/Recording.h"
#include "session/LiveChannel.h"
#include "session/StatusText.h"
#include "session/UrlCamera.h"

namespace cli {

namespace {

// Wrong or missing password, nothing there, no answer, a certificate not trusted: the
// camera was not reached or refused us, as a refused login. The others: it failed.
int ExitFor(session::CameraError e) {
  switch (e) {
    case session::CameraError::kNone:
    // A stop the user asked for is a normal end, not a failure.
    case session::CameraError::kStopped: return kExitOk;
    case session::CameraError::kUnauthorized:
    case session::CameraError::kRefused:
    case session::CameraError::kNoAnswer:
    case session::CameraError::kCertificate: return kExitLoginFailed;
    default: return kExitFailed;
  }
}

// The error text depends on whether a password was given at all, not on its value. The TLS reason
// is added only to a certificate error: for any other error tls is ignored even when filled.
std::string Explain(session::CameraError e, const std::string& password, const std::string& tls) {
  std::string text = session::CameraErrorText(e, !password.empty());
  if (e == session::CameraError::kCertificate && !tls.empty()) text += " " + tls;
  return text;
}

// Leaves probe at its default; RunInfoCamera sets it on its own copy.
session::CameraOptions OptionsFor(const Options& o, const std::string& password) {
  session::CameraOptions c;
  c.user = o.user;
  c.password = password;
  c.udp = o.udp;
  c.ca_file = o.ca_file;
  return c;
}

}  // namespace

int RunInfoCamera(const Options& o, const session::CameraAddress& address, const std::string& password) {
  session::RtspCamera camera;
  session::CameraOptions options = OptionsFor(o, password);
  options.probe = true;
  // The open runs on a thread of its own, so that Ctrl-C, heard here, gives it up at once.
  std::atomic<bool> done{false};
  // Written by the opener thread and read here only after join, so it needs no lock; done is the
  // one value both threads touch meanwhile.
  session::CameraError e = session::CameraError::kOther;
  std::thread opener([&] {
    e = camera.Open(address, options);
    // The order counts: the result is stored before done is set, and done is set before Wake, so
    // the woken loop finds done true and leaves.
    done = true;
    Wake();
  });
  while (!done) {
    // Interrupt only asks the open to give up. The loop goes on until the opener reports back,
    // because that thread still uses camera, options and e by reference.
    if (StopRequested()) camera.Interrupt();
    WaitUntil(Clock::now() + std::chrono::seconds(1));
  }
  // Needed on every path: destroying a std::thread that is still joinable ends the program.
  opener.join();
  if (e != session::CameraError::kNone) {
    if (e != session::CameraError::kStopped) Complain(Explain(e, password, camera.TlsReason()));
    return ExitFor(e);
  }
  std::printf("camera: %s\n", Printable(address.Shown()).c_str());
  // Numbers the picture streams alone, from 1: video, sound, video prints "video 1", "sound",
  // "video 2".
  int video = 0;
  for (const auto& s : camera.Streams()) {
    if (s.video) {
      std::printf("video %d: %s %dx%d", ++video, Printable(s.codec_name).c_str(), s.width, s.height);
      // Three significant digits: 12.5 prints as "12.5", 29.97 as "30". A rate of zero is left
      // out.
      if (s.frame_rate > 0) std::printf(" %.3g fps", s.frame_rate);
    } else {
      std::printf("sound: %s %d Hz, %d channel%s", Printable(s.codec_name).c_str(), s.sample_rate,
                  s.channels, s.channels == 1 ? "" : "s");
    }
    // Ends the line for both kinds of stream; one without a codec is listed all the same, but
    // marked.
    std::printf("%s\n", s.codec ? "" : " (not played)");
  }
  std::fflush(stdout);
  return kExitOk;
}

int RunWatchCamera(const Options& o, const session::CameraAddress& address, const std::string& password) {
  PostedJobs jobs;
  auto camera = std::make_shared<session::CameraLink>(address, OptionsFor(o, password));
  session::DeviceLink link(camera, jobs.MakeHost());
  if (const int32_t r = LoginFirst(link, jobs)) {
    if (r == kLoginInterrupted) return kExitOk;
    return ExitFor(camera->LastError());
  }
  // The stream count is asked for only after the login has succeeded.
  if (o.channel > link.Info().channel_count) {
    Complain("no such stream: the camera sends " + std::to_string(link.Info().channel_count) +
             " picture stream" + (link.Info().channel_count == 1 ? "" : "s") + "; there is no stream " +
             std::to_string(o.channel));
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
  Recording recording;
  // Started once the trace and picture files are open, so a bad path for either ends the command
  // before a recording is begun.
  if (!recording.Start(o, UrlHost(o.url))) return kExitFailed;
  int code = kExitOk;
  {
    session::LiveChannel view(link);
    if (recording.Recorder()) view.SetRecordingTap(recording.Recorder());
    view.SetSound(!o.wav.empty());  // headless: sound only into a file
    if (!o.wav.empty()) view.SetAudioDevice(("wav:" + o.wav).c_str());
    bool say_buffering = false;
    // Only raises a flag; the loop below says the text after its jobs have run.
    view.on_event = [&](session::LiveChannel::Event e) {
      if (e == session::LiveChannel::Event::kOpened) say_buffering = true;
    };
    if (!view.Start(o.channel - 1, shown)) {
      Complain("the player cannot open its picture");
      return kExitFailed;
    }
    std::string told_refusal;  // said once on standard error; the status line says it each second
    const Clock::time_point end = EndAfter(o.seconds);
    Clock::time_point next_tick = Clock::now() + std::chrono::seconds(1);
    while (!StopRequested() && Clock::now() < end) {
      // The nearer of the two times, so a run of 2.5 seconds ticks at about 1 and 2 and still ends
      // at 2.5.
      WaitUntil(std::min(next_tick, end));
      // Looked at again after the sleep, so Ctrl-C is not followed by one more status line.
      if (StopRequested()) break;
      jobs.Run();
      if (say_buffering) {
        say_buffering = false;
        Say(core::kTextBuffering);
      }
      // Before the tick check, so recording news is told on any wake-up, not just once a second.
      recording.Tell();
      const Clock::time_point now = Clock::now();
      if (now < next_tick) continue;
      // Counting from the last due time keeps the rhythm from drifting: due at 10.0 and run at
      // 10.2, the next is 11.0. Run at 13.5, 11.0 is already past, so the next becomes 14.5 and
      // the missed ticks are dropped, not run in a burst.
      next_tick += std::chrono::seconds(1);
      if (next_tick < now) next_tick = now + std::chrono::seconds(1);
      link.Tick();
      view.Tick();
      // A second run, so that jobs posted by the two ticks take effect before the state is read
      // below.
      jobs.Run();
      if (!link.Online()) {
        // "Reconnecting in N s..." while the pause runs; what the camera said meanwhile.
        const std::string text = link.Status().Text();
        if (!text.empty()) Say(text);
        continue;
      }
      using S = session::LiveChannel::State;
      if (view.GetState() == S::kWaiting) {
        Say(view.StatusText());
        continue;
      }
      // States other than waiting and playing get no status line.
      if (view.GetState() != S::kPlaying) continue;
      const std::string refusal = view.Refusal();
      if (refusal != told_refusal) {
        if (!refusal.empty()) Complain(refusal);
        // Stored even when empty, so a refusal that goes away and returns is told on standard
        // error again.
        told_refusal = refusal;
      }
      if (!refusal.empty()) {
        Say(refusal);
        continue;
      }
      // The CIF rule is the recorders'; a camera's picture is shown at its own size.
      const core::StatusDecision d =
          core::DecideStatus(core::ViewMode::Video, view.BitRateKbps(), 0, view.ShownRate());
      if (!d.show) continue;
      const std::string text = view.StatusText();
      // The decision's text is the usual line; the player's own replaces it only when it says the
      // picture cannot be read.
      Say(text == session::kTextCannotRead ? text : d.text);
    }
    // Off before Finish, so the stream no longer feeds a recorder that is being stopped.
    view.SetRecordingTap(nullptr);
  }
  if (recording.Finish() != kExitOk) code = kExitFailed;
  if (!dump.Close()) {
    Complain("writing " + o.pictures + " failed");
    code = kExitFailed;
  }
  if (!o.snapshot.empty()) {
    // With no picture there is nothing to save, so an asked-for snapshot fails the command even if
    // the stream was otherwise fine.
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
