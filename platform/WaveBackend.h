// Inside WaveOut: what a device backend provides, and the helpers they share.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/WaveOut.h"

namespace platform::wave {

using Clock = std::chrono::steady_clock;

// Raised by Reset and Close so that a backend stops waiting at once.
class Interrupt {
 public:
  void Raise();
  void Clear();
  bool Raised() const { return raised_.load(std::memory_order_acquire); }
  // True when the deadline passed, false when raised first.
  bool SleepUntil(Clock::time_point deadline);
  bool SleepFor(std::chrono::milliseconds ms) { return SleepUntil(Clock::now() + ms); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> raised_{false};
};

// Completion at the pace of a device of a given byte rate, for sinks that take their data
// at once: back-to-back buffers play one after the other; after a gap the device was
// idle and starts again at once.
class PlaybackClock {
 public:
  explicit PlaybackClock(uint32_t bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}
  // Waits until `bytes` queued now would have finished playing. False when interrupted.
  bool Pace(uint32_t bytes, Interrupt& interrupt);
  void Restart() { running_ = false; }

 private:
  Clock::time_point Due() const;

  const uint32_t bytesPerSecond_;
  bool running_ = false;
  Clock::time_point start_{};
  uint64_t bytes_ = 0;  // since start_, so rounding never accumulates
};

// Used by the output's own thread only, after Open returned it.
class WaveBackend {
 public:
  virtual ~WaveBackend() = default;
  // Hands whole sample frames to the device and returns once it has taken them (a file:
  // once they would have played), or early when interrupted. Device failures are handled
  // inside: the output keeps its timing even when the sound is lost.
  virtual void Play(const uint8_t* data, uint32_t bytes, Interrupt& interrupt) = 0;
  // Drops whatever the device still holds.
  virtual void Discard() = 0;
};

std::unique_ptr<WaveBackend> OpenAlsa(const std::string& name, const WaveFormat& format,
                                      WaveResult* result, std::string* reason);
std::unique_ptr<WaveBackend> OpenWavFile(const std::string& path, const WaveFormat& format,
                                         WaveResult* result, std::string* reason);

}  // namespace platform::wave
