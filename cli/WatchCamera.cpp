// info and watch of a camera by URL.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/PictureDump.h"
#include "cli/PresentTrace.h"
#include "cli/Runtime.h"
#include "player/Player.h"
#include "session/BitRate.h"
#include "session/Backoff.h"
#include "session/StatusText.h"
#include "session/UrlCamera.h"

namespace cli {

namespace {

// Wrong or missing password, nothing there, no answer, a certificate not trusted: the
// camera was not reached or refused us, as a refused login. The others: it failed.
int ExitFor(session::CameraError e) {
  switch (e) {
    case session::CameraError::kNone:
    case session::CameraError::kStopped: return kExitOk;
    case session::CameraError::kUnauthorized:
    case session::CameraError::kRefused:
    case session::CameraError::kNoAnswer:
    case session::CameraError::kCertificate: return kExitLoginFailed;
    default: return kExitFailed;
  }
}

std::string Explain(session::CameraError e, const std::string& password, const std::string& tls) {
  std::string text = session::CameraErrorText(e, !password.empty());
  if (e == session::CameraError::kCertificate && !tls.empty()) text += " " + tls;
  return text;
}

session::CameraOptions OptionsFor(const Options& o, const std::string& password) {
  session::CameraOptions c;
  c.user = o.user;
  c.password = password;
  c.udp = o.udp;
  c.ca_file = o.ca_file;
  return c;
}

// How often a camera that refused connections is looked for while the pause runs.
constexpr std::chrono::milliseconds kLookEvery{250};

}  // namespace

int RunInfoCamera(const Options& o, const session::CameraAddress& address, const std::string& password) {
  session::RtspCamera camera;
  session::CameraOptions options = OptionsFor(o, password);
  options.probe = true;
  // The open runs on a thread of its own, so that Ctrl-C, heard here, gives it up at once.
  std::atomic<bool> done{false};
  session::CameraError e = session::CameraError::kOther;
  std::thread opener([&] {
    e = camera.Open(address, options);
    done = true;
    Wake();
  });
  while (!done) {
    if (StopRequested()) camera.Interrupt();
    WaitUntil(Clock::now() + std::chrono::seconds(1));
  }
  opener.join();
  if (e != session::CameraError::kNone) {
    if (e != session::CameraError::kStopped) Complain(Explain(e, password, camera.TlsReason()));
    return ExitFor(e);
  }
  std::printf("camera: %s\n", Printable(address.Shown()).c_str());
  int video = 0;
  for (const auto& s : camera.Streams()) {
    if (s.video) {
      std::printf("video %d: %s %dx%d", ++video, Printable(s.codec_name).c_str(), s.width, s.height);
      if (s.frame_rate > 0) std::printf(" %.3g fps", s.frame_rate);
    } else {
      std::printf("sound: %s %d Hz, %d channel%s", Printable(s.codec_name).c_str(), s.sample_rate,
                  s.channels, s.channels == 1 ? "" : "s");
    }
    std::printf("%s\n", s.codec ? "" : " (not played)");
  }
  std::fflush(stdout);
  return kExitOk;
}

int RunWatchCamera(const Options& o, const session::CameraAddress& address, const std::string& password) {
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
  const PLAYER_HANDLE player = Player_Create();
  if (!player) {
    Complain("the player cannot be made");
    return kExitFailed;
  }
  // Headless: sound only into a file, begun again with each opening.
  if (!o.wav.empty()) Player_SetAudioDevice(player, ("wav:" + o.wav).c_str());
  const session::CameraOptions options = OptionsFor(o, password);
  session::CameraFeed feed;
  auto start = [&] {
    Player_Stop(player);
    if (Player_Play(player, shown) != 0) return false;
    if (!o.wav.empty()) Player_EnableAudio(player, 1);
    feed.Start(address, options, o.channel - 1,
               [player](const PLAYER_FRAME& f) { Player_InputFrame(player, &f); }, [] { Wake(); });
    return true;
  };
  int code = kExitOk;
  if (!start()) {
    Complain("the player cannot open its picture");
    Player_Destroy(player);
    return kExitFailed;
  }
  // Opening, playing, or waiting for the pause after a loss; Ctrl-C is heard in each.
  enum class State { kOpening, kPlaying, kWaiting } state = State::kOpening;
  bool ever_played = false;
  session::ReconnectBackoff backoff;
  core::BitRateAverage average;
  Clock::time_point retry_at{};
  Clock::time_point next_look{};
  // The camera refused the connection: a port that takes one again means it is back.
  bool look_for_return = false;
  uint64_t bytes_before = 0;
  std::string told_refusal;  // said once on standard error; the status line says it each second
  const Clock::time_point end = EndAfter(o.seconds);
  Clock::time_point next_tick = Clock::now() + std::chrono::seconds(1);
  auto seconds_left = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retry_at - Clock::now()).count();
    return static_cast<int>(std::max<int64_t>(1, (left + 999) / 1000));
  };
  while (!StopRequested() && Clock::now() < end) {
    Clock::time_point wake = std::min(next_tick, end);
    if (state == State::kWaiting) wake = std::min({wake, retry_at, look_for_return ? next_look : retry_at});
    WaitUntil(wake);
    if (StopRequested()) break;
    const auto phase = feed.GetPhase();
    if (state == State::kOpening && phase == session::CameraFeed::Phase::kPlaying) {
      state = State::kPlaying;
      backoff.Succeeded(Clock::now());
      ever_played = true;
      bytes_before = 0;
      average.Restart();
      Say(core::kTextBuffering);
    }
    if ((state == State::kOpening || state == State::kPlaying) &&
        (phase == session::CameraFeed::Phase::kFailed || phase == session::CameraFeed::Phase::kEnded)) {
      const session::CameraError e = feed.Error();
      if (!ever_played) {
        // The first opening failed: the address, the password or the certificate is wrong,
        // and trying again would not mend it.
        Complain(Explain(e, password, feed.TlsReason()));
        code = ExitFor(e);
        break;
      }
      feed.Stop();
      retry_at = Clock::now() + backoff.Failed(Clock::now());
      look_for_return = e == session::CameraError::kRefused;
      next_look = Clock::now() + kLookEvery;
      state = State::kWaiting;
      Say(core::ReconnectingText(seconds_left()));
    }
    if (state == State::kWaiting && look_for_return && Clock::now() >= next_look) {
      next_look = Clock::now() + kLookEvery;
      if (session::CameraAnswers(address, std::chrono::milliseconds(100))) retry_at = Clock::now();
    }
    if (state == State::kWaiting && Clock::now() >= retry_at) {
      if (!start()) break;
      state = State::kOpening;
    }
    const Clock::time_point now = Clock::now();
    if (now < next_tick) continue;
    next_tick += std::chrono::seconds(1);
    if (next_tick < now) next_tick = now + std::chrono::seconds(1);
    if (state == State::kWaiting) {
      Say(core::ReconnectingText(seconds_left()));
      continue;
    }
    if (state != State::kPlaying) continue;
    const uint64_t bytes = feed.BytesRead();
    const int32_t kbps = average.Sample(static_cast<int32_t>(std::min<uint64_t>(bytes - bytes_before, INT32_MAX)));
    bytes_before = bytes;
    // The CIF rule is the recorders'; a camera's picture is shown at its own size.
    char refusal[160] = "";
    if (Player_GetRefusal(player, refusal, sizeof refusal) != 0) refusal[0] = 0;
    if (told_refusal != refusal) {
      if (refusal[0]) Complain(refusal);
      told_refusal = refusal;
    }
    if (refusal[0]) {
      Say(refusal);
      continue;
    }
    const core::StatusDecision d = core::DecideStatus(core::ViewMode::Video, kbps, 0, Player_GetShownRate(player));
    if (d.show) Say(d.text);
  }
  feed.Stop();
  Player_Stop(player);
  Player_Destroy(player);
  if (!dump.Close()) {
    Complain("writing " + o.pictures + " failed");
    if (code == kExitOk) code = kExitFailed;
  }
  if (code == kExitOk && !o.snapshot.empty()) {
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
