// The player's intake: bytes from the device client's thread in 2048-byte blocks.
// Bounded, all-or-nothing writes. The parse thread takes full blocks, and the partly
// filled one too once no full block waits, so a frame's tail never waits for the bytes
// after it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Thread.h"
#include "player/Ring.h"

namespace player {

class InputBuffer {
 public:
  static constexpr uint32_t kBlockSize = 2048;
  static constexpr uint32_t kFreeLimit = 80;
  static constexpr uint32_t kFilledLimit = 80;
  // The largest write that fits once the parse thread has drained the buffer, whatever
  // the current block holds then; anything larger could never be stored.
  static constexpr uint32_t kLargestWrite = (kFilledLimit - 1) * kBlockSize + 1;

  InputBuffer() = default;
  ~InputBuffer();
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  // 1 all bytes stored, 0 nothing stored (no room now). on_stored gets the full blocks
  // waiting after a write that stored bytes, before the parse thread can take them, so a
  // decision on that count is in place for the frames in those bytes.
  int Write(const uint8_t* bytes, uint32_t count,
            const std::function<void(uint32_t filled)>& on_stored = {});
  bool HasFilledBlock();
  const uint8_t* FirstBlockData();
  uint32_t FirstBlockLength();
  void ReleaseFirstBlock();
  // The partly filled block goes to the parse thread as it is (end of the input).
  void FlushCurrent();
  // Bytes were dropped here: the block written next starts after a gap.
  void MarkGap();
  // Whether the first waiting block starts after a gap (the parse thread starts over).
  bool FirstBlockAfterGap();
  // The same, but only when no block waits already: the parse thread's way to take
  // what has arrived. True when there is a block to take.
  bool TakePartial();
  // Full blocks waiting; the skip-mode thresholds count these.
  uint32_t FilledCount();
  // Every block waiting for the parse thread, full or not, and the one being written.
  uint32_t WaitingCount();
  // Waits until bytes were written (true) or timeout_ms passed; used by the parse thread.
  bool WaitForBytes(uint32_t timeout_ms);
  // Waits until a block was released or the buffer reset; used by a writer that found
  // no room.
  bool WaitForRoom(uint32_t timeout_ms);
  // Ends both waits at once (the player stops).
  void Wake();
  // Deletes every block; called while no parse thread runs.
  void Reset();

  uint32_t ByteTotal();
  uint32_t FreeCount();

 private:
  struct Block {
    uint8_t data[kBlockSize];
    uint32_t used = 0;
    uint32_t spare = 0;
    bool after_gap = false;
  };
  Block* ObtainBlock();
  int WriteLocked(const uint8_t* bytes, uint32_t count,
                  const std::function<void(uint32_t filled)>& on_stored, uint32_t* stored);
  bool FlushCurrentLocked();

  platform::CriticalSection lock_;  // guards everything below
  // Never more than about 81 blocks exist; the rings have room to spare.
  Ring<Block, 2 * kFilledLimit + 2> free_;
  Ring<Block, 2 * kFilledLimit + 2> filled_;
  Block* current_ = nullptr;
  uint32_t byte_total_ = 0;
  uint32_t partial_filled_ = 0;  // blocks on the filled list with fewer than kBlockSize bytes
  bool gap_pending_ = false;     // the next block obtained starts after a gap
  platform::Event written_;      // auto-reset: bytes were stored
  platform::Event released_;     // auto-reset: a block went back
};

}  // namespace player
