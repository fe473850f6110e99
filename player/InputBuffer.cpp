/*
 * Passes bytes from a writing thread to a parsing thread through heap blocks that circulate: a
 * block comes from free_ or the heap, fills as current_, queues on filled_, and returns to free_
 * once released. The three places and their counters change only under lock_, held for each whole
 * step. The events are set after the state has changed, so a woken thread finds the new blocks or
 * room. The reader looks at the front block's data and length first and releases it afterwards.
 */
#include "player/InputBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace player {

InputBuffer::~InputBuffer() { Reset(); }

// Reuses a free block before allocating. Null means the free list is empty and either kFilledLimit
// blocks are queued or the allocation failed; gap_pending_ then stays set for the next block
// obtained. The caller holds lock_.
InputBuffer::Block* InputBuffer::ObtainBlock() {
  Block* b = nullptr;
  if (!free_.empty()) {
    b = free_.pop_front();
  } else if (filled_.size() < kFilledLimit) {
    b = new (std::nothrow) Block;
  }
  if (b) {
    b->used = 0;
    b->after_gap = gap_pending_;
    gap_pending_ = false;
  }
  return b;
}

int InputBuffer::Write(const uint8_t* bytes, uint32_t count,
                       const std::function<void(uint32_t filled)>& on_stored) {
  uint32_t done = 0;
  const int stored = WriteLocked(bytes, count, on_stored, &done);
  // Outside the lock: the parse thread, woken, takes the lock at once. The device
  // client's thread hands over every body of a read before the parse thread wakes.
  if (done) platform::WakeBurst::Set(written_);
  return stored;
}

int InputBuffer::WriteLocked(const uint8_t* bytes, uint32_t count,
                             const std::function<void(uint32_t filled)>& on_stored,
                             uint32_t* stored) {
  platform::CriticalSection::Guard guard(lock_);
  // Dry run of the block supply: the write is all or nothing.
  {
    // Counts the blocks the copy loop will need without touching any. With no current block, 5000
    // bytes take three: 2048, 2048 and 904, of which the first two also raise the simulated filled
    // count.
    uint32_t left = count;
    if (current_) left -= std::min(left, kBlockSize - current_->used);
    size_t free_left = free_.size();
    // A current block that this write completes moves to filled_ before the next block is
    // obtained, so it already counts against the limit.
    size_t filled = filled_.size() + (current_ && count >= kBlockSize - current_->used ? 1 : 0);
    bool need_first = !current_;  // a zero count still obtains a current block
    while (left > 0 || need_first) {
      need_first = false;
      if (free_left > 0) --free_left;
      else if (filled < kFilledLimit) {
      } else {
        return 0;
      }
      const uint32_t take = std::min(left, kBlockSize);
      left -= take;
      if (take == kBlockSize) ++filled;
    }
  }
  if (!current_) {
    current_ = ObtainBlock();
    if (!current_) return 0;
  }
  // Refers to the caller's counter, so Write still wakes the reader for bytes copied before a
  // failed allocation, although the result is 0.
  uint32_t& done = *stored;
  while (done < count) {
    if (!current_) {
      current_ = ObtainBlock();
      // Only an allocation failure gets here; what was copied stays, the rest is lost.
      if (!current_) break;
    }
    const uint32_t n = std::min(count - done, kBlockSize - current_->used);
    std::memcpy(current_->data + current_->used, bytes + done, n);
    current_->used += n;
    current_->spare = 0;
    done += n;
    if (current_->used == kBlockSize) {
      if (!filled_.push_back(current_)) delete current_;
      current_ = nullptr;
    }
  }
  byte_total_ += done;
  if (done && on_stored) on_stored(static_cast<uint32_t>(filled_.size()) - partial_filled_);
  return done == count ? 1 : 0;
}

bool InputBuffer::HasFilledBlock() {
  platform::CriticalSection::Guard guard(lock_);
  return !filled_.empty();
}

// The pointer outlives the lock: writers never touch a queued block, so it holds until
// ReleaseFirstBlock or Reset.
const uint8_t* InputBuffer::FirstBlockData() {
  platform::CriticalSection::Guard guard(lock_);
  return filled_.empty() ? nullptr : filled_.front()->data;
}

uint32_t InputBuffer::FirstBlockLength() {
  platform::CriticalSection::Guard guard(lock_);
  return filled_.empty() ? 0 : filled_.front()->used;
}

void InputBuffer::ReleaseFirstBlock() {
  {
    platform::CriticalSection::Guard guard(lock_);
    if (filled_.empty()) return;
    Block* b = filled_.pop_front();
    byte_total_ -= b->used;
    // Only a flushed block is queued short, so its length alone tells whether FlushCurrentLocked
    // counted it.
    if (b->used < kBlockSize) --partial_filled_;
    if (free_.size() >= kFreeLimit || !free_.push_back(b)) delete b;
  }
  released_.Set();
}

// An empty current block stays where it is, so the reader never gets a block of zero length.
bool InputBuffer::FlushCurrentLocked() {
  if (!current_ || current_->used == 0) return false;
  if (!filled_.push_back(current_)) return false;  // the ring always has room; keep it if not
  ++partial_filled_;
  current_ = nullptr;
  return true;
}

void InputBuffer::FlushCurrent() {
  bool flushed;
  {
    platform::CriticalSection::Guard guard(lock_);
    flushed = FlushCurrentLocked();
  }
  if (flushed) written_.Set();
}

void InputBuffer::MarkGap() {
  bool flushed;
  {
    platform::CriticalSection::Guard guard(lock_);
    // The mark covers a whole block, so bytes from before the gap must leave in their own block
    // first.
    flushed = FlushCurrentLocked();
    if (current_) current_->after_gap = true;  // empty: the next bytes go into it
    else gap_pending_ = true;
  }
  if (flushed) written_.Set();
}

bool InputBuffer::FirstBlockAfterGap() {
  platform::CriticalSection::Guard guard(lock_);
  return !filled_.empty() && filled_.front()->after_gap;
}

bool InputBuffer::TakePartial() {
  // The parse thread's own call: nobody else waits for these bytes, so no wake-up.
  platform::CriticalSection::Guard guard(lock_);
  if (filled_.empty()) FlushCurrentLocked();
  return !filled_.empty();
}

uint32_t InputBuffer::FilledCount() {
  platform::CriticalSection::Guard guard(lock_);
  return static_cast<uint32_t>(filled_.size()) - partial_filled_;
}

uint32_t InputBuffer::WaitingCount() {
  platform::CriticalSection::Guard guard(lock_);
  return static_cast<uint32_t>(filled_.size()) + (current_ && current_->used > 0 ? 1 : 0);
}

// True is only a hint: several writes can merge into one signal, and Wake sets the event without
// storing bytes, so callers check the buffer again.
bool InputBuffer::WaitForBytes(uint32_t timeout_ms) { return written_.Wait(timeout_ms); }

bool InputBuffer::WaitForRoom(uint32_t timeout_ms) { return released_.Wait(timeout_ms); }

void InputBuffer::Wake() {
  written_.Set();
  released_.Set();
}

// Bytes held now, in queued blocks and the current one, not a lifetime count.
uint32_t InputBuffer::ByteTotal() {
  platform::CriticalSection::Guard guard(lock_);
  return byte_total_;
}

uint32_t InputBuffer::FreeCount() {
  platform::CriticalSection::Guard guard(lock_);
  return static_cast<uint32_t>(free_.size());
}

void InputBuffer::Reset() {
  platform::CriticalSection::Guard guard(lock_);
  free_.for_each([](Block* b) { delete b; });
  filled_.for_each([](Block* b) { delete b; });
  delete current_;
  free_.clear();
  filled_.clear();
  current_ = nullptr;
  byte_total_ = 0;
  partial_filled_ = 0;
  gap_pending_ = false;
  // A writer waiting for room can try again, since the queue is now empty.
  released_.Set();
}

}  // namespace player
