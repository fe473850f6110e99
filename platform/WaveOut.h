// Wave output: plays PCM buffers in order and reports each one back when it is done.
//
//   auto out = platform::WaveOut::Open("default", format, OnDone, user, &error);
//   Prepare(&h) once per header, Write(&h) to queue it, wait for the callback,
//   Unprepare(&h) before reusing or freeing its memory; Reset() returns every queued
//   header at once; Close() (or destruction) resets and releases the device.
//
// Devices: an ALSA PCM name ("default", so PipeWire and PulseAudio desktops play through
// it; "" means "default"), or "wav:/path/file.wav", which writes the PCM to that file and
// completes each header when a device of the format's rate would have finished playing it.
//
// Buffers are played in place, not copied: a written header's data must stay valid until
// its completion callback (a volume below full scales a copy; the caller's data is never
// changed). An ALSA device recovers from underruns and suspends by itself; one that
// vanishes (its sound server restarted, a headset pulled) goes silent, keeps completing
// headers at its pace, and is opened again after a pause that grows from 0.25 s to 1.5 s
// until it is back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct WaveFormat {
  uint16_t channels = 1;
  uint32_t samplesPerSecond = 8000;
  uint16_t bitsPerSample = 16;  // 8: unsigned samples; 16: signed little-endian

  uint32_t BlockAlign() const { return channels * bitsPerSample / 8u; }
  uint32_t BytesPerSecond() const { return BlockAlign() * samplesPerSecond; }
};

enum WaveHeaderFlags : uint32_t {
  kWaveHeaderPrepared = 1u << 0,
  kWaveHeaderInQueue = 1u << 1,
  kWaveHeaderDone = 1u << 2,
};

// One buffer handed to the device. The caller owns it and fills data, length and user;
// flags belong to WaveOut and may be read at any time.
struct WaveHeader {
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // bytes; a partial sample frame at the end is not played
  uintptr_t user = 0;   // the caller's own
  std::atomic<uint32_t> flags{0};
  WaveHeader* next = nullptr;  // WaveOut's queue link, so queueing never allocates
};

enum class WaveResult {
  Ok,
  NoDevice,      // the device could not be opened (no sound)
  BadFormat,     // the device or file refuses this format
  InvalidHeader, // null, not prepared, or in the wrong state for the call
  StillPlaying,  // Unprepare of a header that is still queued
  WrongThread,   // Reset or Close from inside the completion callback
};

const char* WaveResultText(WaveResult result);

// Volume: low word the left channel, high word the right, 0 (silent) to 0xFFFF (as the
// PCM is). A mono stream takes the low word.
constexpr uint32_t kWaveVolumeFull = 0xFFFFFFFFu;
constexpr uint32_t WaveVolume(uint16_t left, uint16_t right) {
  return static_cast<uint32_t>(left) | static_cast<uint32_t>(right) << 16;
}
// Scales whole sample frames in place (8-bit unsigned or 16-bit signed).
void ApplyWaveVolume(uint8_t* data, uint32_t bytes, const WaveFormat& format, uint32_t volume);

// Called once per written header when it is done, or returned by Reset or Close. Done
// means taken into the ALSA device's buffer (about 120 ms ahead of the speaker), or for
// a WAV file, the moment a device would have finished playing it.
// It runs on the output's own thread, one call at a time, in the order the headers were
// written. Keep it short: store, set a flag, signal an event. It must not call any
// WaveOut method on this output and must not wait for a thread that does.
using WaveDoneCallback = void (*)(WaveHeader* header, uintptr_t user);

class WaveOut {
 public:
  // Null on failure, with the reason in *result. Opening "default" on a machine without
  // a sound device fails at once; repeated failures print one line, not one per attempt.
  static std::unique_ptr<WaveOut> Open(const std::string& device, const WaveFormat& format,
                                       WaveDoneCallback callback, uintptr_t user,
                                       WaveResult* result = nullptr);

  virtual ~WaveOut();  // closes
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;

  WaveResult Prepare(WaveHeader* header);
  WaveResult Write(WaveHeader* header);
  WaveResult Unprepare(WaveHeader* header);
  // Stops playback; every queued header is reported done (callbacks run before this
  // returns). Bounded: returns within a few tens of milliseconds.
  WaveResult Reset();
  void Close();
  // From the next buffer the device takes on; any thread, also the completion callback.
  void SetVolume(uint32_t volume);
  uint32_t Volume() const;

  const WaveFormat& Format() const;

  class Impl;

 private:
  explicit WaveOut(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
