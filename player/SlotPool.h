// Fixed pools of equal slots allocated once: compressed frames and decoded pictures.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Thread.h"
#include "player/Ring.h"
#include "vdec/VideoDec.h"

namespace player {

constexpr uint32_t kResumeHere = 1;
constexpr uint32_t kResumeAfterLoss = 2;

struct SlotNode {
  uint8_t* data = nullptr;  // the node's slot
  uint32_t length = 0;
  uint32_t key = 0;
  uint32_t frame_rate = 0;
  uint32_t arrived = 0;  // tick at which the compressed frame was queued
  // Compressed frames only: the codec they are coded in. Frames of the last codec may
  // still wait when the first frame of the next one is routed.
  uint32_t codec = 0;
  // Pictures: their size; key frames: the size their header declares.
  int32_t width = 0;
  int32_t height = 0;
  uint32_t format = 0;  // pictures: high 16 bits the key flag
  // Compressed frames only: kResumeHere where decoding may begin though it is no key frame,
  // kResumeAfterLoss where frames before it were lost or dropped (either may be set).
  uint32_t resume = 0;
  // Pictures only: the decoder's picture, held until it is shown.
  vdec::Picture picture;
};

// N slots of S bytes moving between a free list and a busy FIFO. Locking is left to the
// wrappers, which know which side a call belongs to.
class SlotPool {
 public:
  static constexpr size_t kMaxSlots = 32;

  ~SlotPool() { Free(); }
  // 0, or -1 when the memory cannot be had (or n is out of range). Slots of 0 bytes have no
  // data. The memory is not touched here: pages that frames never reach cost nothing.
  int Allocate(uint32_t n, uint32_t slot_size);
  void Free();
  // Every node back on the free list.
  void Reset();
  bool Allocated() const { return !nodes_.empty(); }
  uint32_t SlotSize() const { return slot_size_; }

  SlotNode* TakeFree() { return free_.pop_front(); }
  void GiveFree(SlotNode* n) { free_.push_back(n); }
  void AddBusy(SlotNode* n) { busy_.push_back(n); }
  SlotNode* TakeBusy();
  size_t FreeCount() const { return free_.size(); }
  size_t BusyCount() const { return busy_.size(); }
  bool Underflow() const { return underflow_; }

 private:
  std::unique_ptr<uint8_t[]> memory_;
  std::vector<SlotNode> nodes_;
  uint32_t slot_size_ = 0;
  Ring<SlotNode, kMaxSlots> free_;
  Ring<SlotNode, kMaxSlots> busy_;
  bool underflow_ = false;
};

// Compressed video frames from the parse thread to the decode thread.
class FrameQueue {
 public:
  static constexpr uint32_t kSlots = 18;
  // A 4K key frame: as large as the splitters let a frame be (kMaxFrameBytes). Only the
  // bytes frames fill become memory.
  static constexpr uint32_t kSlotSize = 3u << 20;

  int Allocate();
  void Free();
  void Reset();
  // Copies a frame in, stamped with the tick; waits for a free slot while running.
  // 1 stored, 0 not.
  int Put(const uint8_t* data, uint32_t length, uint32_t key, uint32_t frame_rate,
          uint32_t codec = 0, int32_t width = 0, int32_t height = 0, uint32_t resume = 0);
  // Copies the oldest frame into out (whose data has room for kSlotSize). False if none.
  bool TakeOldest(SlotNode* out);
  uint32_t BusyCount();
  void SetRunning(bool running);

 private:
  platform::CriticalSection lock_;  // guards pool_
  SlotPool pool_;
  std::atomic<bool> running_{true};
  platform::Event taken_;  // auto-reset: a slot became free (or the queue stopped running)
};

// Decoded pictures from the decode thread to the display step. The free side and the
// ready side have their own locks so decoding and display never wait on each other. A slot
// holds the decoder's picture itself (no copy), whatever its size.
class PictureQueue {
 public:
  static constexpr uint32_t kSlots = 2;

  int Allocate();
  void Free();
  void Reset();
  SlotNode* TakeFree();
  void GiveBackFree(SlotNode* picture);
  void AddReady(SlotNode* picture);
  SlotNode* TakeReady();
  uint32_t ReadyCount();

 private:
  platform::CriticalSection free_lock_;   // guards the free list
  platform::CriticalSection ready_lock_;  // guards the busy (ready) list
  SlotPool pool_;
};

}  // namespace player
