#include <algorithm>
#include <cstdio>

#include "app/core/LiveView.h"
#include "app/core/StatusText.h"
#include "cli/FeedPacer.h"
#include "cli/Runtime.h"
#include "cli/Commands.h"

namespace cli {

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
    const Clock::time_point end = EndAfter(o.seconds);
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
        // Generous: a busy machine may pause a picture that long, and bytes fed meanwhile would
        // pile up into a backlog the player skips.
        const auto quiet = std::chrono::milliseconds(rate > 0 ? std::max(3000 / rate, 250) : 500);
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
        // In steps the player takes in at once, so that little of a stream is in ahead
        // (and nothing is skipped as a backlog) once its pictures start.
        more = feed(FeedPacer::kMinBurst);
        WaitUntil(std::min(Clock::now() + FeedPacer::kFreePause, end));
        if (view.FrameRate() > 0 || window.Count() > 0) pacer.PicturesStarted();
        continue;
      }
      const size_t before = window.Count();
      const size_t burst = pacer.NextBurst();
      more = feed(burst);
      play_out();
      pacer.Played(burst, window.Count() - before);
    }
    std::fclose(f);
    view.EndOfInput();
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
