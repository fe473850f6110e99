/*
 * Plays caller-owned PCM buffers in order on one worker thread, through a backend that is either
 * an ALSA device or a WAV file. Write links a header into a list under a mutex; the worker in Run
 * plays the first one, unlinks it and reports it through the callback. Reset posts a numbered
 * request, interrupts the backend and waits until the worker has handed the queued headers back.
 * Close refuses new writes, resets, and only then stops and joins the worker. Open puts these
 * parts together and remembers failed devices to limit retries and printed lines.
 */
#include "platform/WaveOut.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/Thread.h"
#include "platform/WaveBackend.h"

namespace platform {

namespace wave {

void Interrupt::Raise() {
  {
    // The flag changes under the mutex so that it cannot slip in between a sleeper's test and its
    // blocking, where the notification would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    raised_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

void Interrupt::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  raised_.store(false, std::memory_order_release);
}

bool Interrupt::SleepUntil(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_until returns the predicate's last value, so the result is false when raised, even if the
  // deadline has passed too.
  return !cv_.wait_until(lock, deadline, [&] { return raised_.load(std::memory_order_acquire); });
}

Clock::time_point PlaybackClock::Due() const {
  // At 16000 bytes per second, 320 bytes give 320 * 1000000000 / 16000 = 20000000 ns, so 20 ms
  // after start_.
  return start_ + std::chrono::nanoseconds(bytes_ * 1000000000ull / bytesPerSecond_);
}

bool PlaybackClock::Pace(uint32_t bytes, Interrupt& interrupt) {
  const Clock::time_point now = Clock::now();
  // Tested before the new bytes are counted: if the earlier data is already due, the device would
  // be idle and counting starts again from now.
  if (!running_ || Due() < now) {
    running_ = true;
    start_ = now;
    bytes_ = 0;
  }
  bytes_ += bytes;
  return interrupt.SleepUntil(Due());
}

}  // namespace wave

const char* WaveResultText(WaveResult result) {
  switch (result) {
    case WaveResult::Ok: return "ok";
    case WaveResult::NoDevice: return "no sound device";
    case WaveResult::BadFormat: return "format not supported";
    case WaveResult::InvalidHeader: return "invalid header";
    case WaveResult::StillPlaying: return "header still playing";
    case WaveResult::WrongThread: return "called from the completion callback";
  }
  return "?";
}

void ApplyWaveVolume(uint8_t* data, uint32_t bytes, const WaveFormat& format, uint32_t volume) {
  const uint32_t channels = format.channels ? format.channels : 1;
  // Beyond two channels the gains alternate: channels 0, 2, 4 take the low word, 1, 3, 5 the high
  // word.
  const int32_t gain[2] = {static_cast<int32_t>(volume & 0xFFFF),
                           static_cast<int32_t>(channels == 1 ? volume & 0xFFFF : volume >> 16)};
  if (format.bitsPerSample == 8) {
    for (uint32_t i = 0; i < bytes; ++i) {
      // Silence is 128 here, so the sample is centred first: 228 at gain 32767 gives 100 * 32767 /
      // 65535 = 49, stored as 177.
      const int32_t s = static_cast<int32_t>(data[i]) - 128;
      data[i] = static_cast<uint8_t>(128 + s * gain[(i % channels) & 1] / 0xFFFF);
    }
    return;
  }
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    const int32_t s = static_cast<int16_t>(data[i] | data[i + 1] << 8);
    // The product fits in 32 bits even at the extreme, -32768 * 65535 = -2147450880. Dividing by
    // 0xFFFF leaves samples at full gain unchanged.
    const int32_t v = s * gain[((i / 2) % channels) & 1] / 0xFFFF;
    data[i] = static_cast<uint8_t>(v & 0xFF);
    data[i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
}

class WaveOut::Impl {
 public:
  Impl(std::unique_ptr<wave::WaveBackend> backend, const WaveFormat& format,
       WaveDoneCallback callback, uintptr_t user)
      : backend_(std::move(backend)), format_(format), callback_(callback), user_(user) {}

  bool Start() { return worker_.Start([this] { Run(); }, "waveout", ThreadPriority::AboveNormal); }

  WaveResult Write(WaveHeader* h) {
    if (!h || !(h->flags.load() & kWaveHeaderPrepared) || (h->flags.load() & kWaveHeaderInQueue))
      return WaveResult::InvalidHeader;
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the lock, so once Close has set closing_ no header can join the list behind its
    // reset and stay unreported.
    if (closing_) return WaveResult::InvalidHeader;
    h->flags.fetch_and(~static_cast<uint32_t>(kWaveHeaderDone));
    h->flags.fetch_or(kWaveHeaderInQueue);
    h->next = nullptr;
    (tail_ ? tail_->next : head_) = h;
    tail_ = h;
    // The worker and threads in Reset wait on the same cv_; waking just one could pick a Reset and
    // leave the worker asleep.
    cv_.notify_all();
    return WaveResult::Ok;
  }

  WaveResult Reset() {
    // The worker is the one that answers the request, so waiting here on its own thread would
    // never end.
    if (worker_.IsCurrent()) return WaveResult::WrongThread;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) return WaveResult::Ok;
    // Numbered requests let overlapping calls share one pass: with 1 and 2 both posted, the worker
    // sets resetDone_ to 2 and both waits end.
    const uint64_t request = ++resetRequested_;
    interrupt_.Raise();
    cv_.notify_all();
    cv_.wait(lock, [&] { return resetDone_ >= request; });
    return WaveResult::Ok;
  }

  void Close() {
    if (worker_.IsCurrent()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closing_) return;
      closing_ = true;
    }
    Reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      cv_.notify_all();
    }
    worker_.Join();
    // Only after the join, since the worker uses the backend without a lock.
    backend_.reset();
  }

  const WaveFormat& Format() const { return format_; }
  void SetVolume(uint32_t volume) { volume_.store(volume, std::memory_order_relaxed); }
  uint32_t Volume() const { return volume_.load(std::memory_order_relaxed); }

 private:
  // The buffer as the device should get it: in place at full volume, else a scaled copy.
  const uint8_t* Scaled(const WaveHeader* h, uint32_t bytes) {
    // Read once, so that the full-volume test and the scaling agree when SetVolume runs meanwhile.
    const uint32_t volume = volume_.load(std::memory_order_relaxed);
    if (volume == kWaveVolumeFull) return h->data;
    if (scratch_.size() < bytes) scratch_.resize(bytes);
    std::memcpy(scratch_.data(), h->data, bytes);
    ApplyWaveVolume(scratch_.data(), bytes, format_, volume);
    return scratch_.data();
  }

  // Called without mutex_ held, so the callback does not block writers. The flags change first, so
  // a thread it wakes finds the header out of the queue; h is not touched afterwards.
  void Complete(WaveHeader* h) {
    h->flags.fetch_and(~static_cast<uint32_t>(kWaveHeaderInQueue));
    h->flags.fetch_or(kWaveHeaderDone);
    if (callback_) callback_(h, user_);
  }

  void Run() {
    const uint32_t align = format_.BlockAlign() ? format_.BlockAlign() : 1;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || resetDone_ != resetRequested_ || head_; });
      // Comes before the stop_ test, so a Reset still waiting is answered before the thread ends.
      if (resetDone_ != resetRequested_) {
        const uint64_t request = resetRequested_;
        // Cleared under mutex_, which Reset holds while it counts and raises. A request arriving
        // after the unlock below raises it again and gets another pass, because resetDone_ takes
        // the copied number.
        interrupt_.Clear();
        WaveHeader* pending = head_;
        head_ = tail_ = nullptr;
        lock.unlock();
        backend_->Discard();
        while (pending) {
          WaveHeader* h = pending;
          pending = h->next;  // read before the callback hands the header back
          Complete(h);
        }
        lock.lock();
        resetDone_ = request;
        cv_.notify_all();
        continue;
      }
      if (stop_) return;  // Close reset first, so nothing is left queued
      // The header stays at the front of the list while it plays, so a reset in that time finds it
      // there.
      WaveHeader* h = head_;
      lock.unlock();
      if (h->data && h->length >= align) {
        // With 4-byte frames, a length of 1023 plays 1020 bytes. A buffer without data or shorter
        // than one frame skips the device but is still completed.
        const uint32_t bytes = h->length - h->length % align;
        backend_->Play(Scaled(h, bytes), bytes, interrupt_);
      }
      lock.lock();
      if (resetDone_ != resetRequested_) continue;  // the reset reports it with the rest
      // The link is read only now, under the lock, because Write may have appended a header behind
      // this one during Play.
      head_ = h->next;
      if (!head_) tail_ = nullptr;
      lock.unlock();
      Complete(h);
      lock.lock();
    }
  }

  std::unique_ptr<wave::WaveBackend> backend_;  // the worker's alone while it runs
  const WaveFormat format_;
  const WaveDoneCallback callback_;
  const uintptr_t user_;
  wave::Interrupt interrupt_;
  std::atomic<uint32_t> volume_{kWaveVolumeFull};
  std::vector<uint8_t> scratch_;  // the worker's; grows to the largest buffer once
  Thread worker_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  WaveHeader* head_ = nullptr;  // written, not yet done; the first one is playing
  WaveHeader* tail_ = nullptr;
  uint64_t resetRequested_ = 0;
  uint64_t resetDone_ = 0;
  bool closing_ = false;
  bool stop_ = false;
};

namespace {

constexpr char kWavPrefix[] = "wav:";
constexpr auto kRetryHoldoff = std::chrono::milliseconds(1000);

// A caller that retries on every audio frame gets one line per failing device, and an
// unavailable sound device is asked again at most once a second.
struct OpenFailures {
  std::mutex mutex;
  std::map<std::string, wave::Clock::time_point> lastTry;  // devices that failed
} g_failures;

}  // namespace

std::unique_ptr<WaveOut> WaveOut::Open(const std::string& device, const WaveFormat& format,
                                       WaveDoneCallback callback, uintptr_t user,
                                       WaveResult* result) {
  WaveResult dummy;
  if (!result) result = &dummy;
  // rfind with position 0 matches only at the start, so this is a prefix test.
  const bool isFile = device.rfind(kWavPrefix, 0) == 0;
  const std::string name = isFile ? device : (device.empty() ? "default" : device);

  // Nonzero channels and rate also keep the later divisions by the byte rate and the channel count
  // valid.
  if (format.channels == 0 || format.samplesPerSecond == 0 ||
      (format.bitsPerSample != 8 && format.bitsPerSample != 16)) {
    *result = WaveResult::BadFormat;
    return nullptr;
  }
  if (!isFile) {
    std::lock_guard<std::mutex> lock(g_failures.mutex);
    auto it = g_failures.lastTry.find(name);
    // This early return leaves the stored time alone, so a caller retrying every 20 ms still
    // reaches the device once the second is over.
    if (it != g_failures.lastTry.end() && wave::Clock::now() - it->second < kRetryHoldoff) {
      *result = WaveResult::NoDevice;
      return nullptr;
    }
  }

  std::string reason;
  std::unique_ptr<wave::WaveBackend> backend =
      isFile ? wave::OpenWavFile(name.substr(sizeof kWavPrefix - 1), format, result, &reason)
             : wave::OpenAlsa(name, format, result, &reason);
  std::unique_ptr<WaveOut> out;
  if (backend) {
    auto impl = std::make_unique<Impl>(std::move(backend), format, callback, user);
    if (impl->Start()) {
      out.reset(new WaveOut(std::move(impl)));
      *result = WaveResult::Ok;
    } else {
      *result = WaveResult::NoDevice;
      reason = "no thread";
    }
  }

  std::lock_guard<std::mutex> lock(g_failures.mutex);
  auto it = g_failures.lastTry.find(name);
  if (out) {
    // Forgetting the failure lets a later one print its line again.
    if (it != g_failures.lastTry.end()) g_failures.lastTry.erase(it);
  } else {
    if (it == g_failures.lastTry.end())
      std::printf("no sound: cannot open wave output %s (%s)\n", name.c_str(), reason.c_str());
    std::fflush(stdout);
    g_failures.lastTry[name] = wave::Clock::now();
  }
  return out;
}

WaveOut::WaveOut(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WaveOut::~WaveOut() { Close(); }

WaveResult WaveOut::Prepare(WaveHeader* header) {
  // Null data with length 0 is accepted; such a header passes through the queue and completes
  // without sound.
  if (!header || (!header->data && header->length) || (header->flags.load() & kWaveHeaderInQueue))
    return WaveResult::InvalidHeader;
  header->flags.fetch_or(kWaveHeaderPrepared);
  return WaveResult::Ok;
}

WaveResult WaveOut::Write(WaveHeader* header) { return impl_->Write(header); }

WaveResult WaveOut::Unprepare(WaveHeader* header) {
  if (!header) return WaveResult::InvalidHeader;
  if (header->flags.load() & kWaveHeaderInQueue) return WaveResult::StillPlaying;
  header->flags.fetch_and(~static_cast<uint32_t>(kWaveHeaderPrepared));
  return WaveResult::Ok;
}

WaveResult WaveOut::Reset() { return impl_->Reset(); }

void WaveOut::Close() { impl_->Close(); }

const WaveFormat& WaveOut::Format() const { return impl_->Format(); }

void WaveOut::SetVolume(uint32_t volume) { impl_->SetVolume(volume); }

uint32_t WaveOut::Volume() const { return impl_->Volume(); }

}  // namespace platform
