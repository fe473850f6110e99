// The sound path: audio payloads collected in a linear buffer, decoded through Voxdec in
// pieces of 640 to 1280 bytes into pooled PCM blocks, played through three rotating wave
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

struct AudioFormat {
  int32_t sample_rate = -1;
  int32_t bits = -1;
  int32_t codec = -1;
  int32_t reserved = -1;
};

class SoundPath {
 public:
  static constexpr uint32_t kDecodeThreshold = 640;
  static constexpr uint32_t kDecodePiece = 1280;
  static constexpr uint32_t kPrimeBlocks = 6;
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
