// WaveOut over an ALSA PCM, in non-blocking mode so that no call waits for the device
// longer than one poll slice and Reset or Close always get through.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/Thread.h"
#include "platform/WaveBackend.h"

namespace platform::wave {
namespace {

constexpr unsigned kLatencyUs = 120000;  // device buffer: small for live sound
constexpr unsigned kStartCushionMs = 60;  // sound in the buffer before playback (re)starts
constexpr int kPollMs = 20;              // longest single wait for room in the buffer
constexpr int kMaxRecoveries = 5;        // failed recoveries in a row before reopening
constexpr int kResumeAttempts = 25;
constexpr auto kResumePause = std::chrono::milliseconds(20);
// A lost device is opened again after these pauses, doubling up to the longest: a server
// that is back is heard again within about 2 s, however long it was away.
constexpr std::chrono::milliseconds kFirstReopenPause{250};
constexpr std::chrono::milliseconds kLongestReopenPause{1500};

// alsa-lib reports to standard error on its own; our callers print one line themselves.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* OpenPcm(const std::string& name, const WaveFormat& f, WaveResult* result,
                   std::string* reason) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });

  snd_pcm_t* pcm = nullptr;
  int err;
  {
    // A sound server's plugin starts its own thread here, which carries every byte to the
    // server: it runs at the output thread's priority, not at the caller's, or a busy
    // machine starves it and the server plays gaps.
    const ScopedThreadPriority output(ThreadPriority::AboveNormal);
    err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  }
  if (err < 0) {
    *result = WaveResult::NoDevice;
    *reason = snd_strerror(err);
    return nullptr;
  }
  const snd_pcm_format_t format = f.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  err = snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, f.channels,
                           f.samplesPerSecond, 1, kLatencyUs);
  snd_pcm_uframes_t buffer = 0, period = 0;
  if (err >= 0) err = snd_pcm_get_params(pcm, &buffer, &period);
  if (err >= 0) {
    // Start once a little sound waits instead of a full buffer, so a short burst plays
    // too; but not at the first period either: after an underrun (or once the device is
    // back) the stream would start with next to nothing in hand and, since sound comes
    // only as fast as it plays, run dry again and again.
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    const snd_pcm_uframes_t cushion = f.samplesPerSecond * kStartCushionMs / 1000;
    const snd_pcm_uframes_t start = std::min(buffer, std::max(period, cushion));
    err = snd_pcm_sw_params_current(pcm, sw);
    if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm, sw, start);
    if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
  }
  if (err < 0) {
    snd_pcm_close(pcm);
    *result = WaveResult::BadFormat;
    *reason = snd_strerror(err);
    return nullptr;
  }
  return pcm;
}

class AlsaBackend final : public WaveBackend {
 public:
  AlsaBackend(snd_pcm_t* pcm, const std::string& name, const WaveFormat& format)
      : pcm_(pcm), name_(name), format_(format), clock_(format.BytesPerSecond()) {}
  ~AlsaBackend() override {
    if (pcm_) snd_pcm_close(pcm_);
  }

  void Play(const uint8_t* data, uint32_t bytes, Interrupt& interrupt) override {
    const uint32_t align = format_.BlockAlign();
    snd_pcm_uframes_t frames = bytes / align;
    while (frames > 0 && !interrupt.Raised()) {
      if (!pcm_ && !TryReopen()) {
        // Lost: keep the device's pace so the caller's rotation is unchanged.
        clock_.Pace(static_cast<uint32_t>(frames * align), interrupt);
        return;
      }
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
      if (n > 0) {
        data += n * align;
        frames -= static_cast<snd_pcm_uframes_t>(n);
        failures_ = 0;
        continue;
      }
      if (n == 0 || n == -EAGAIN) {
        const int ready = snd_pcm_wait(pcm_, kPollMs);
        if (ready >= 0) continue;
        Recover(ready, interrupt);
        continue;
      }
      Recover(static_cast<int>(n), interrupt);
    }
  }

  void Discard() override {
    clock_.Restart();
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

 private:
  // The one recovery path: underrun → prepare, suspended → resume, anything else (the
  // device or its server vanished) → closed and opened again later, never waiting here.
  void Recover(int err, Interrupt& interrupt) {
    bool ok = false;
    if (++failures_ <= kMaxRecoveries) {
      if (err == -EPIPE) {
        ok = snd_pcm_prepare(pcm_) >= 0;
      } else if (err == -ESTRPIPE) {
        int r = -EAGAIN;
        for (int i = 0; i < kResumeAttempts && r == -EAGAIN && !interrupt.Raised(); ++i) {
          r = snd_pcm_resume(pcm_);
          if (r == -EAGAIN) interrupt.SleepFor(kResumePause);
        }
        ok = r >= 0 || snd_pcm_prepare(pcm_) >= 0;
      }
    }
    if (!ok) Lose(err);
  }

  void Lose(int err) {
    std::printf("no sound: wave output %s lost (%s), trying again\n", name_.c_str(), snd_strerror(err));
    std::fflush(stdout);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    failures_ = 0;
    pause_ = kFirstReopenPause;
    // One attempt at once: a device that only hiccuped is back without a pause.
    retry_at_ = Clock::now();
    clock_.Restart();
  }

  // True when the device is open again. Attempts are spaced by the growing pause.
  bool TryReopen() {
    const Clock::time_point now = Clock::now();
    if (now < retry_at_) return false;
    WaveResult result;
    std::string reason;
    pcm_ = OpenPcm(name_, format_, &result, &reason);
    if (!pcm_) {
      retry_at_ = now + pause_;
      pause_ = std::min(pause_ * 2, kLongestReopenPause);
      return false;
    }
    std::printf("sound: wave output %s back\n", name_.c_str());
    std::fflush(stdout);
    return true;
  }

  snd_pcm_t* pcm_;  // null while the device is lost
  const std::string name_;
  const WaveFormat format_;
  PlaybackClock clock_;
  int failures_ = 0;  // recoveries since the last successful write
  Clock::time_point retry_at_{};
  std::chrono::milliseconds pause_ = kFirstReopenPause;
};

}  // namespace

std::unique_ptr<WaveBackend> OpenAlsa(const std::string& name, const WaveFormat& format,
                                      WaveResult* result, std::string* reason) {
  snd_pcm_t* pcm = OpenPcm(name, format, result, reason);
  if (!pcm) return nullptr;
  return std::make_unique<AlsaBackend>(pcm, name, format);
}

}  // namespace platform::wave
