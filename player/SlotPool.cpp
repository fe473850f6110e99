/*
 * Moves fixed nodes round between a free list and a busy FIFO. FrameQueue copies frame bytes in
 * and out under one lock, and a full queue holds the writer until a slot frees or the queue stops
 * running. PictureQueue lends out the nodes themselves: one is taken free, filled, added as ready,
 * taken for display and given back. Allocate must succeed before either queue yields a slot.
 */
#include "player/SlotPool.h"

#include <cstring>
#include <new>

namespace player {

namespace {
constexpr uint32_t kFullWaitMs = 2;
}  // namespace

// The old memory goes first, so after any failure the pool is empty and Allocated() is false. More
// than kMaxSlots nodes would not fit the rings.
int SlotPool::Allocate(uint32_t n, uint32_t slot_size) {
  Free();
  if (n == 0 || n > kMaxSlots) return -1;
  try {
    // Plain new[] leaves the bytes unwritten; make_unique would zero them all, 18 x 3 MiB = 54 MiB
    // for frames.
    if (slot_size) memory_.reset(new uint8_t[static_cast<size_t>(n) * slot_size]);
    nodes_ = std::vector<SlotNode>(n);
  } catch (const std::bad_alloc&) {
    memory_.reset();
    nodes_.clear();
    return -1;
  }
  slot_size_ = slot_size;
  Reset();
  return 0;
}

void SlotPool::Free() {
  memory_.reset();
  std::vector<SlotNode>().swap(nodes_);
  free_.clear();
  busy_.clear();
  slot_size_ = 0;
}

// No node may be in a caller's hands here: giving it back later would list it as free twice.
void SlotPool::Reset() {
  free_.clear();
  busy_.clear();
  underflow_ = false;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    // The fresh node also drops any picture it held, and clears data, which is then set again:
    // node 2 of 3 MiB slots starts at 6 MiB.
    nodes_[i] = SlotNode{};
    nodes_[i].data = memory_ ? memory_.get() + i * slot_size_ : nullptr;
    free_.push_back(&nodes_[i]);
  }
}

SlotNode* SlotPool::TakeBusy() {
  SlotNode* n = busy_.pop_front();
  underflow_ = n == nullptr;
  return n;
}

int FrameQueue::Allocate() {
  platform::CriticalSection::Guard guard(lock_);
  return pool_.Allocate(kSlots, kSlotSize);
}

void FrameQueue::Free() {
  platform::CriticalSection::Guard guard(lock_);
  pool_.Free();
}

void FrameQueue::Reset() {
  {
    platform::CriticalSection::Guard guard(lock_);
    pool_.Reset();
  }
  taken_.Set();
}

void FrameQueue::SetRunning(bool running) {
  // Stored before the event is set, so a woken Put sees it. Put checks it only when no slot is
  // free.
  running_ = running;
  if (!running) taken_.Set();
}

int FrameQueue::Put(const uint8_t* data, uint32_t length, uint32_t key, uint32_t frame_rate,
                    uint32_t codec, int32_t width, int32_t height, uint32_t resume) {
  for (;;) {
    {
      platform::CriticalSection::Guard guard(lock_);
      if (!pool_.Allocated() || length > pool_.SlotSize()) return 0;
      if (SlotNode* n = pool_.TakeFree()) {
        if (length) std::memcpy(n->data, data, length);
        n->length = length;
        n->key = key;
        n->frame_rate = frame_rate;
        n->codec = codec;
        n->resume = resume;
        n->width = width;
        n->height = height;
        n->arrived = platform::TickCount();
        pool_.AddBusy(n);
        return 1;
      }
    }
    if (!running_) return 0;
    // The time-out only bounds a wake-up that was missed.
    taken_.Wait(kFullWaitMs);
  }
}

bool FrameQueue::TakeOldest(SlotNode* out) {
  {
    platform::CriticalSection::Guard guard(lock_);
    SlotNode* n = pool_.TakeBusy();
    if (!n) return false;
    std::memcpy(out->data, n->data, n->length);
    out->length = n->length;
    out->key = n->key;
    out->frame_rate = n->frame_rate;
    out->codec = n->codec;
    out->resume = n->resume;
    out->width = n->width;
    out->height = n->height;
    out->arrived = n->arrived;
    pool_.GiveFree(n);
  }
  // Outside the lock, which a waiting Put takes first thing.
  taken_.Set();
  return true;
}

uint32_t FrameQueue::BusyCount() {
  platform::CriticalSection::Guard guard(lock_);
  return static_cast<uint32_t>(pool_.BusyCount());
}

int PictureQueue::Allocate() {
  // Whole-pool calls take both locks, always free before ready, so they cannot deadlock with each
  // other.
  platform::CriticalSection::Guard free_guard(free_lock_);
  platform::CriticalSection::Guard ready_guard(ready_lock_);
  return pool_.Allocate(kSlots, 0);
}

void PictureQueue::Free() {
  platform::CriticalSection::Guard free_guard(free_lock_);
  platform::CriticalSection::Guard ready_guard(ready_lock_);
  pool_.Free();
}

void PictureQueue::Reset() {
  platform::CriticalSection::Guard free_guard(free_lock_);
  platform::CriticalSection::Guard ready_guard(ready_lock_);
  pool_.Reset();
}

SlotNode* PictureQueue::TakeFree() {
  platform::CriticalSection::Guard guard(free_lock_);
  return pool_.Allocated() ? pool_.TakeFree() : nullptr;
}

void PictureQueue::GiveBackFree(SlotNode* picture) {
  if (!picture) return;
  platform::CriticalSection::Guard guard(free_lock_);
  pool_.GiveFree(picture);
}

void PictureQueue::AddReady(SlotNode* picture) {
  if (!picture) return;
  platform::CriticalSection::Guard guard(ready_lock_);
  pool_.AddBusy(picture);
}

SlotNode* PictureQueue::TakeReady() {
  // Underflow is written under this lock, the free list never touched.
  platform::CriticalSection::Guard guard(ready_lock_);
  return pool_.TakeBusy();
}

uint32_t PictureQueue::ReadyCount() {
  platform::CriticalSection::Guard guard(ready_lock_);
  return static_cast<uint32_t>(pool_.BusyCount());
}

}  // namespace player
