// info of a camera by URL.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include <thread>

#include "cli/Commands.h"
#include "cli/Link.h"
#include "cli/Runtime.h"
#include "session/UrlCamera.h"

namespace cli {

namespace {

// The TLS detail is added only for a certificate error, and only when there is one.
std::string Explain(session::CameraError e, const std::string& password, const std::string& tls) {
  std::string text = session::CameraErrorText(e, !password.empty());
  if (e == session::CameraError::kCertificate && !tls.empty()) text += " " + tls;
  return text;
}

}  // namespace

int RunInfoCamera(const Options& o, const session::CameraAddress& address, const std::string& password) {
  session::RtspCamera camera;
  session::CameraOptions options = CameraOptionsFor(o, password);
  options.probe = true;
  // The open runs on a thread of its own, so that Ctrl-C, heard here, gives it up at once.
  std::atomic<bool> done{false};
  // Not atomic: the opener writes it before setting done, and this thread reads it only after the
  // join.
  session::CameraError e = session::CameraError::kOther;
  std::thread opener([&] {
    e = camera.Open(address, options);
    done = true;
    // Must follow done = true, so that the woken loop sees the open as finished instead of waiting
    // out another second.
    Wake();
  });
  while (!done) {
    // Repeated on each pass until the open returns; the loop never leaves the thread running.
    if (StopRequested()) camera.Interrupt();
    WaitUntil(Clock::now() + std::chrono::seconds(1));
  }
  opener.join();
  if (e != session::CameraError::kNone) {
    // A stop by the user is no failure: nothing is complained about, and CameraExit gives kExitOk.
    if (e != session::CameraError::kStopped) Complain(Explain(e, password, camera.TlsReason()));
    return CameraExit(e);
  }
  std::printf("camera: %s\n", Printable(address.Shown()).c_str());
  int video = 0;
  for (const auto& s : camera.Streams()) {
    if (s.video) {
      std::printf("video %d: %s %dx%d", ++video, Printable(s.codec_name).c_str(), s.width, s.height);
      // A rate of zero is left out. Three significant digits: 29.97 prints as 30, 12.5 as 12.5.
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

}  // namespace cli
