// The sound path: audio payloads collected in a linear buffer, decoded through Voxdec in
// pieces of 320 to 640 bytes into pooled PCM blocks, played through three rotating wave
// headers by the audio output thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Thread.h"
#include "platform/WaveOut.h"
#include "voxdec/Voxdec.h"

struct FrameInfo;

namespace player {

struct PcmBlock {
  static constexpr uint32_t kCapacity = 2560;
  uint8_t data[kCapacity];
  uint32_t count = 0;
  PcmBlock* next = nullptr;  // queue and pool links: queueing never allocates
};

// Process-wide pool of PCM blocks; keeps at most 60 free.
class PcmBlockPool {
 public:
  static constexpr uint32_t kFreeLimit = 60;
  ~PcmBlockPool() { DeleteFree(); }
  PcmBlock* Take();
  void GiveBack(PcmBlock* block);
  void DeleteFree();
  uint32_t FreeCount();
  // Blocks taken and not given back.
  uint32_t Outstanding();

 private:
  platform::CriticalSection lock_;  // guards everything below
  PcmBlock* free_ = nullptr;
  uint32_t free_count_ = 0;
  uint32_t outstanding_ = 0;
};

PcmBlockPool& ThePcmPool();

// FIFO of decoded blocks waiting for the wave device.
class PcmQueue {
 public:
  PcmQueue() = default;
  ~PcmQueue() { Flush(); }
  PcmQueue(const PcmQueue&) = delete;
  PcmQueue& operator=(const PcmQueue&) = delete;
  void Add(PcmBlock* block);
  PcmBlock* TakeOldest();
  uint32_t Count();
  uint32_t Bytes();  // PCM bytes queued
  // Drops the oldest `bytes` (a multiple of `align`, the bytes of one sample in every
  // channel): whole blocks, then the front of the next one. Returns the bytes dropped.
  uint32_t DropOldest(uint32_t bytes, uint32_t align);
  // Every block back to the pool (queue lock, then pool lock).
  void Flush();

 private:
  platform::CriticalSection lock_;  // guards the list and count
  PcmBlock* head_ = nullptr;
  PcmBlock* tail_ = nullptr;
  uint32_t count_ = 0;
};

// Linear buffer of undecoded audio bytes. The decode step holds its lock across the decode
// call, which is what lets closing wait for a decode in progress.
class AudioByteBuffer {
 public:
  static constexpr uint32_t kCapacity = 19200;
  // Storage on first use; false when it cannot be had.
  bool EnsureStorage();
  // The free space after appending, or -1 (nothing changed) when the bytes do not fit.
  int32_t Append(const uint8_t* bytes, uint32_t n);
  uint32_t Unread() const { return write_ - read_; }
  const uint8_t* ReadPointer() const { return data_.get() + read_; }
  int32_t Consume(int32_t n);
  void Reset() { read_ = write_ = 0; }
  platform::CriticalSection& Lock() { return lock_; }

 private:
  platform::CriticalSection lock_;  // guards positions and data
  std::unique_ptr<uint8_t[]> data_;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
};

struct WaveSlot {
  platform::WaveHeader header;
  platform::Event event{true, false};
  PcmBlock* block = nullptr;  // output thread only
  std::atomic<bool> done{false};
};

// How much queued sound is more than the path needs. The sound plays exactly as fast as it
// arrives, so sound that piles up (a burst after a stall) would stay behind the picture
// for good. The level is sampled whenever a block arrives, before it is added: the lowest
// sample of the last window is sound that every moment of it carried without needing it,
// while the jitter of a live stream keeps swinging the level down to about nothing. Once
// the level has stayed above the cushion for a window, all of that lowest level but a
// little slack is dropped.
class SoundCushion {
 public:
  // A level that comes down to this within a window is left alone.
  static constexpr uint32_t kCushionMs = 80;
  // What is left queued after a drop.
  static constexpr uint32_t kSlackMs = 20;
  static constexpr uint32_t kWindowMs = 500;

  // A block arrives at `now_ms` and finds `queued_ms` of sound waiting: how many ms of the
  // oldest sound to drop now (mostly 0).
  uint32_t Arrived(uint32_t now_ms, uint32_t queued_ms);
  void Reset() { count_ = 0; }

 private:
  // Samples while the level stays above the cushion; when full, the oldest go (the window
  // then spans less, which only makes the lowest level higher for a burst of tiny blocks).
  static constexpr uint32_t kSamples = 256;
  struct Sample {
    uint32_t at_ms;
    uint32_t queued_ms;
  };
  Sample samples_[kSamples];
  uint32_t first_ = 0;  // oldest kept
  uint32_t count_ = 0;
  uint32_t above_since_ = 0;  // first sample above the cushion, while count_ > 0
};

struct AudioFormat {
  int32_t sample_rate = -1;
  int32_t bits = -1;
  int32_t codec = -1;
  int32_t reserved = -1;
};

class SoundPath {
 public:
  // Small pieces, started early: at 8 kHz A-law a device sends 320 bytes (40 ms) at a
  // time, and everything waiting when playback starts stays as latency, since the sound
  // then plays exactly as fast as it arrives.
  static constexpr uint32_t kDecodeThreshold = 320;
  static constexpr uint32_t kDecodePiece = 640;
  static constexpr uint32_t kPrimeBlocks = 2;
  static constexpr uint32_t kSlots = 3;
  // Decoded blocks waiting to play, at most: seconds of sound, as many as the pool keeps.
  static constexpr uint32_t kQueueLimit = PcmBlockPool::kFreeLimit;

  SoundPath() = default;
  ~SoundPath();
  SoundPath(const SoundPath&) = delete;
  SoundPath& operator=(const SoundPath&) = delete;

  // The wave device opened for each format ("default", or "wav:/path" for a file).
  void SetDevice(const std::string& device);
  // The wave output's volume (low word left, high word right), now and for every opening.
  void SetVolume(uint32_t volume);
  uint32_t Volume() const { return volume_; }
  // The last attempt to open the sound device failed, so nothing is heard.
  bool NoDevice() const { return no_device_; }

  void Enable() { enabled_ = true; }
  bool Enabled() const { return enabled_; }
  // Parse thread, only while enabled: opens or reopens the path for the frame's format and,
  // when `admit`, appends its payload, waiting while there is no room until the decode
  // step makes some, `stop` is set (then call WakeWriter) or audio is disabled. True when
  // the bytes waiting make a piece for the decode step.
  bool OnAudioFrame(const FrameInfo& f, bool admit, const std::atomic<bool>& stop);
  // Ends a wait of OnAudioFrame for room (the player stops).
  void WakeWriter();
  // Decode thread: one piece. True when something was done.
  bool DecodeStep();
  // Ends sound at once; clears the enabled flag. Safe from any thread but the output one.
  void Close();

  bool IsOpen();
  uint32_t QueuedBlocks() { return queue_.Count(); }
  uint32_t QueuedBytes() { return queue_.Bytes(); }
  // PCM bytes dropped by the cushion since the path opened.
  uint64_t DroppedBytes() const { return dropped_bytes_; }
  // The clock of the cushion, in ms (tests step it).
  void SetClock(uint32_t (*clock)()) { clock_ = clock ? clock : platform::TickCount; }

 private:
  void Open(const FrameInfo& f);
  void CloseLocked();
  void OutputLoop();
  void Arm(WaveSlot& slot, PcmBlock* block);
  static void OnWaveDone(platform::WaveHeader* header, uintptr_t user);

  std::atomic<bool> enabled_{false};
  // Serialises opening and closing, which run on the parse thread and the UI thread.
  platform::CriticalSection path_lock_;
  std::string device_ = "default";
  std::unique_ptr<platform::WaveOut> wave_;
  ADEC_HANDLE decoder_ = nullptr;  // written under the buffer lock as well
  AudioFormat format_;  // path lock
  std::atomic<uint32_t> volume_{platform::kWaveVolumeFull};
  std::atomic<bool> no_device_{false};
  AudioFormat decode_format_;  // buffer lock, with decoder_
  uint32_t pcm_bytes_per_ms_ = 16;  // buffer lock: decoded PCM of the format, at least 1
  uint32_t pcm_align_ = 2;          // buffer lock: bytes of one sample in every channel
  SoundCushion cushion_;            // buffer lock
  std::atomic<uint64_t> dropped_bytes_{0};
  uint32_t (*clock_)() = platform::TickCount;
  AudioByteBuffer buffer_;
  PcmQueue queue_;
  platform::Thread output_thread_;
  WaveSlot slots_[kSlots];
  platform::Event wake_{false, false};  // any slot done, or a block queued while wanted
  std::atomic<bool> want_blocks_{false};  // the output thread has a slot to fill
  platform::Event room_{false, false};    // the decode step consumed bytes, or closing
  uint32_t last_overflow_warning_ = 0;
  bool warned_once_ = false;
};

}  // namespace player
