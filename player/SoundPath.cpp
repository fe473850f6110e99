#include "player/SoundPath.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "player/stream/StreamParser.h"

namespace player {

namespace {
constexpr uint32_t kOutputJoinMs = 15000;
constexpr uint32_t kSlotWaitMs = 500;
// Waits for room in the audio buffer. The decode step, closing and the player's stop all
// wake it; the time-out only bounds a wake-up that went missing.
constexpr uint32_t kRoomWaitMs = 1000;
constexpr uint32_t kWarningIntervalMs = 1000;
}  // namespace

PcmBlock* PcmBlockPool::Take() {
  platform::CriticalSection::Guard guard(lock_);
  PcmBlock* b = free_;
  if (b) {
    free_ = b->next;
    --free_count_;
  } else {
    b = new (std::nothrow) PcmBlock;
    if (!b) return nullptr;
  }
  b->next = nullptr;
  b->count = 0;
  ++outstanding_;
  return b;
}

void PcmBlockPool::GiveBack(PcmBlock* block) {
  if (!block) return;
  platform::CriticalSection::Guard guard(lock_);
  --outstanding_;
  if (free_count_ < kFreeLimit) {
    block->next = free_;
    free_ = block;
    ++free_count_;
  } else {
    delete block;
  }
}

void PcmBlockPool::DeleteFree() {
  platform::CriticalSection::Guard guard(lock_);
  while (free_) {
    PcmBlock* b = free_;
    free_ = b->next;
    delete b;
  }
  free_count_ = 0;
}

uint32_t PcmBlockPool::FreeCount() {
  platform::CriticalSection::Guard guard(lock_);
  return free_count_;
}

uint32_t PcmBlockPool::Outstanding() {
  platform::CriticalSection::Guard guard(lock_);
  return outstanding_;
}

PcmBlockPool& ThePcmPool() {
  static PcmBlockPool pool;
  return pool;
}

void PcmQueue::Add(PcmBlock* block) {
  platform::CriticalSection::Guard guard(lock_);
  block->next = nullptr;
  if (tail_) tail_->next = block;
  else head_ = block;
  tail_ = block;
  ++count_;
}

PcmBlock* PcmQueue::TakeOldest() {
  platform::CriticalSection::Guard guard(lock_);
  PcmBlock* b = head_;
  if (!b) return nullptr;
  head_ = b->next;
  if (!head_) tail_ = nullptr;
  b->next = nullptr;
  --count_;
  return b;
}

uint32_t PcmQueue::Count() {
  platform::CriticalSection::Guard guard(lock_);
  return count_;
}

uint32_t PcmQueue::Bytes() {
  platform::CriticalSection::Guard guard(lock_);
  uint32_t n = 0;
  for (PcmBlock* b = head_; b; b = b->next) n += b->count;
  return n;
}

uint32_t PcmQueue::DropOldest(uint32_t bytes, uint32_t align) {
  if (align == 0) align = 1;
  bytes -= bytes % align;
  platform::CriticalSection::Guard guard(lock_);
  uint32_t dropped = 0;
  while (head_ && dropped < bytes) {
    PcmBlock* b = head_;
    const uint32_t left = bytes - dropped;
    if (b->count <= left) {
      dropped += b->count;
      head_ = b->next;
      if (!head_) tail_ = nullptr;
      --count_;
      ThePcmPool().GiveBack(b);
      continue;
    }
    std::memmove(b->data, b->data + left, b->count - left);
    b->count -= left;
    dropped += left;
  }
  return dropped;
}

void PcmQueue::Flush() {
  platform::CriticalSection::Guard guard(lock_);
  while (head_) {
    PcmBlock* b = head_;
    head_ = b->next;
    ThePcmPool().GiveBack(b);
  }
  tail_ = nullptr;
  count_ = 0;
}

bool AudioByteBuffer::EnsureStorage() {
  if (data_) return true;
  data_.reset(new (std::nothrow) uint8_t[kCapacity]);
  return data_ != nullptr;
}

int32_t AudioByteBuffer::Append(const uint8_t* bytes, uint32_t n) {
  if (!data_) return -1;
  if (static_cast<uint64_t>(write_) + n > kCapacity - 1) {
    if (static_cast<uint64_t>(write_ - read_) + n > kCapacity - 1) return -1;
    std::memmove(data_.get(), data_.get() + read_, write_ - read_);
    write_ -= read_;
    read_ = 0;
  }
  std::memcpy(data_.get() + write_, bytes, n);
  write_ += n;
  data_[write_] = 0;
  return static_cast<int32_t>(read_) - static_cast<int32_t>(write_) + static_cast<int32_t>(kCapacity);
}

int32_t AudioByteBuffer::Consume(int32_t n) {
  if (n >= 0 && read_ + static_cast<uint32_t>(n) < kCapacity) {
    read_ += static_cast<uint32_t>(n);
    return 0;
  }
  return -1;
}

uint32_t SoundCushion::Arrived(uint32_t now_ms, uint32_t queued_ms) {
  if (queued_ms <= kCushionMs) {
    count_ = 0;
    return 0;
  }
  if (count_ == 0) above_since_ = now_ms;
  if (count_ == kSamples) {
    first_ = (first_ + 1) % kSamples;
    --count_;
  }
  samples_[(first_ + count_) % kSamples] = {now_ms, queued_ms};
  ++count_;
  if (now_ms - above_since_ < kWindowMs) return 0;
  uint32_t lowest = queued_ms;
  for (uint32_t i = 0; i < count_; ++i) {
    const Sample& sample = samples_[(first_ + i) % kSamples];
    if (now_ms - sample.at_ms < kWindowMs) lowest = std::min(lowest, sample.queued_ms);
  }
  count_ = 0;
  return lowest - kSlackMs;
}

SoundPath::~SoundPath() { Close(); }

void SoundPath::SetDevice(const std::string& device) {
  platform::CriticalSection::Guard guard(path_lock_);
  device_ = device.empty() ? "default" : device;
}

void SoundPath::SetVolume(uint32_t volume) {
  volume_ = volume;
  platform::CriticalSection::Guard guard(path_lock_);
  if (wave_) wave_->SetVolume(volume);
}

bool SoundPath::IsOpen() {
  platform::CriticalSection::Guard guard(buffer_.Lock());
  return decoder_ != nullptr;
}

bool SoundPath::OnAudioFrame(const FrameInfo& f, bool admit, const std::atomic<bool>& stop) {
  {
    platform::CriticalSection::Guard guard(path_lock_);
    if (!enabled_) return false;
    const bool same = decoder_ && static_cast<int32_t>(f.codec) == format_.codec &&
                      static_cast<int32_t>(f.bits_per_sample) == format_.bits &&
                      static_cast<int32_t>(f.sample_rate) == format_.sample_rate;
    if (!same) {
      Open(f);
      format_.codec = static_cast<int32_t>(f.codec);
      format_.bits = static_cast<int32_t>(f.bits_per_sample);
      format_.sample_rate = static_cast<int32_t>(f.sample_rate);
    }
    if (decoder_ && !output_thread_.Running()) {
      output_thread_.Start([this] { OutputLoop(); }, "player-audio", platform::ThreadPriority::AboveNormal);
    }
  }
  if (!admit || f.payload_length >= AudioByteBuffer::kCapacity) return false;
  for (;;) {
    {
      platform::CriticalSection::Guard guard(buffer_.Lock());
      // Without a decoder nothing would ever drain the buffer: no sound, drop the bytes.
      if (!decoder_) return false;
      if (buffer_.Append(f.payload, f.payload_length) >= 0) return buffer_.Unread() >= kDecodeThreshold;
    }
    const uint32_t now = platform::TickCount();
    if (!warned_once_ || now - last_overflow_warning_ >= kWarningIntervalMs) {
      std::fputs("warning: drop rtsp data, due to length-exceed. \n", stdout);
      std::fflush(stdout);
      last_overflow_warning_ = now;
      warned_once_ = true;
    }
    if (stop || !enabled_) return false;
    room_.Wait(kRoomWaitMs);
  }
}

void SoundPath::WakeWriter() { room_.Set(); }

void SoundPath::Open(const FrameInfo& f) {
  if (decoder_ || wave_) {
    CloseLocked();
    enabled_ = true;  // playback goes on in the new format
  }
  if (!buffer_.EnsureStorage()) return;
  // The decoder first: a codec it does not know is retried with every audio frame, and
  // opening and closing the sound device that often would stall the parse thread.
  ADEC_FRAME open{};
  open.sampleRate = f.sample_rate;
  open.bitsPerSample = f.bits_per_sample;
  open.codecType = static_cast<int32_t>(f.codec);
  open.codecVariant = 0;
  ADEC_HANDLE handle = ADEC_Open(&open);
  if (!handle) return;
  platform::WaveFormat wf;
  wf.channels = static_cast<uint16_t>(f.channels);
  wf.samplesPerSecond = f.sample_rate;
  wf.bitsPerSample = static_cast<uint16_t>(f.bits_per_sample);
  wave_ = platform::WaveOut::Open(device_, wf, &SoundPath::OnWaveDone, reinterpret_cast<uintptr_t>(this));
  no_device_ = !wave_;
  if (!wave_) {
    ADEC_Close(handle);
    return;
  }
  // Both channels: a right channel left at 0 would be silent on a stereo device.
  wave_->SetVolume(volume_);
  platform::CriticalSection::Guard guard(buffer_.Lock());
  decoder_ = handle;
  decode_format_.sample_rate = static_cast<int32_t>(f.sample_rate);
  decode_format_.bits = static_cast<int32_t>(f.bits_per_sample);
  decode_format_.codec = static_cast<int32_t>(f.codec);
  // Voxdec decodes to 16-bit samples.
  const uint32_t channels = std::max<uint32_t>(f.channels, 1);
  pcm_align_ = 2 * channels;
  pcm_bytes_per_ms_ = std::max<uint32_t>(static_cast<uint32_t>(uint64_t(f.sample_rate) * pcm_align_ / 1000), 1);
  cushion_.Reset();
}

bool SoundPath::DecodeStep() {
  bool queued = false;
  bool consumed = false;
  {
    platform::CriticalSection::Guard guard(buffer_.Lock());
    if (!decoder_) return false;
    const uint32_t unread = buffer_.Unread();
    if (unread < kDecodeThreshold) return false;
    const uint32_t n = std::min(unread, kDecodePiece);
    ADEC_FRAME in{};
    in.sampleRate = static_cast<uint32_t>(decode_format_.sample_rate);
    in.bitsPerSample = static_cast<uint32_t>(decode_format_.bits);
    in.codecType = decode_format_.codec;
    in.codecVariant = decode_format_.reserved;
    in.data = buffer_.ReadPointer();
    in.length = n;
    ADEC_OUTPUT out{nullptr, 0};
    ADEC_Decode(decoder_, &in, &out);
    buffer_.Consume(static_cast<int32_t>(n));
    consumed = true;
    // The output lives in the decoder's buffer, and a block queued after Close flushed the
    // queue would outlive the path: both happen before the lock lets Close in.
    // A stream sending sound faster than it plays loses the excess instead of memory.
    if (out.data && out.length > 0) {
      // Sound piled up beyond what the path needs is dropped, oldest first, so the sound
      // comes back in step with the picture.
      const uint32_t drop = cushion_.Arrived(clock_(), queue_.Bytes() / pcm_bytes_per_ms_);
      if (drop > 0) dropped_bytes_ += queue_.DropOldest(drop * pcm_bytes_per_ms_, pcm_align_);
    }
    if (out.data && out.length > 0 && static_cast<uint32_t>(out.length) <= PcmBlock::kCapacity &&
        queue_.Count() < kQueueLimit) {
      if (PcmBlock* block = ThePcmPool().Take()) {
        std::memcpy(block->data, out.data, static_cast<size_t>(out.length));
        block->count = static_cast<uint32_t>(out.length);
        queue_.Add(block);
        queued = true;
      }
    }
  }
  if (consumed) room_.Set();
  // The output thread is woken only when it has a slot to fill (or is still priming);
  // otherwise a slot that finishes wakes it and it takes the block then.
  if (queued && want_blocks_) wake_.Set();
  return true;
}

void SoundPath::Close() {
  platform::CriticalSection::Guard guard(path_lock_);
  CloseLocked();
}

void SoundPath::CloseLocked() {
  if (!enabled_.exchange(false)) return;
  wake_.Set();
  room_.Set();
  output_thread_.Join(kOutputJoinMs);
  {
    // The decode step holds this lock across its decode call.
    platform::CriticalSection::Guard guard(buffer_.Lock());
    if (decoder_) ADEC_Close(decoder_);
    decoder_ = nullptr;
    buffer_.Reset();
  }
  if (wave_) {
    wave_->Reset();
    for (WaveSlot& slot : slots_) {
      if (slot.done.exchange(false)) wave_->Unprepare(&slot.header);
      ThePcmPool().GiveBack(slot.block);
      slot.block = nullptr;
      slot.event.Reset();
    }
    wave_->Close();
    wave_.reset();
  }
  queue_.Flush();
  ThePcmPool().DeleteFree();
}

void SoundPath::Arm(WaveSlot& slot, PcmBlock* block) {
  slot.block = block;
  slot.done = false;
  slot.header.data = block->data;
  slot.header.length = block->count;
  slot.header.user = reinterpret_cast<uintptr_t>(&slot);
  if (wave_->Prepare(&slot.header) != platform::WaveResult::Ok) {
    ThePcmPool().GiveBack(block);
    slot.block = nullptr;
    return;
  }
  if (wave_->Write(&slot.header) != platform::WaveResult::Ok) {
    wave_->Unprepare(&slot.header);
    ThePcmPool().GiveBack(block);
    slot.block = nullptr;
  }
}

void SoundPath::OutputLoop() {
  // Priming: every block queued wakes this thread until enough are there.
  want_blocks_ = true;
  while (enabled_ && queue_.Count() < kPrimeBlocks) wake_.Wait(kSlotWaitMs);
  if (!enabled_) return;
  for (WaveSlot& slot : slots_)
    if (PcmBlock* b = queue_.TakeOldest()) Arm(slot, b);
  bool again = false;
  while (enabled_) {
    // One wake-up event for the three slots and for newly queued blocks: it resets
    // itself, so an idle slot with an empty queue does not wake the thread again.
    if (!again) wake_.Wait(kSlotWaitMs);
    if (!enabled_) break;
    bool idle = false;
    for (WaveSlot& slot : slots_) {
      if (slot.done) {
        wave_->Unprepare(&slot.header);
        ThePcmPool().GiveBack(slot.block);
        slot.block = nullptr;
        slot.done = false;
      }
      if (!slot.block) {
        if (PcmBlock* b = queue_.TakeOldest()) {
          slot.event.Reset();
          Arm(slot, b);
        }
      }
      if (!slot.block) idle = true;
    }
    // Set before the queue is looked at again: a block queued meanwhile is either seen
    // here or wakes the thread.
    want_blocks_ = idle;
    again = idle && queue_.Count() > 0;
  }
}

void SoundPath::OnWaveDone(platform::WaveHeader* header, uintptr_t user) {
  auto* self = reinterpret_cast<SoundPath*>(user);
  auto* slot = reinterpret_cast<WaveSlot*>(header->user);
  slot->done = true;
  slot->event.Set();
  self->wake_.Set();
}

}  // namespace player
