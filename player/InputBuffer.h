// The player's intake: bytes from the device client's thread in 2048-byte blocks; the
// parse thread takes only full blocks. Bounded, all-or-nothing writes.
#pragma once

#include <cstdint>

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

  // 1 all bytes stored, 0 nothing stored (no room now).
  int Write(const uint8_t* bytes, uint32_t count);
  bool HasFilledBlock();
  const uint8_t* FirstBlockData();
  uint32_t FirstBlockLength();
  void ReleaseFirstBlock();
  // The end of the input: the partly filled block goes to the parse thread as it is.
  void FlushCurrent();
  uint32_t FilledCount();
  // Deletes every block; called while no parse thread runs.
  void Reset();

  uint32_t ByteTotal();
  uint32_t FreeCount();

 private:
  struct Block {
    uint8_t data[kBlockSize];
    uint32_t used = 0;
    uint32_t spare = 0;
  };
  Block* ObtainBlock();

  platform::CriticalSection lock_;  // guards everything below
  // Never more than about 81 blocks exist; the rings have room to spare.
  Ring<Block, 2 * kFilledLimit + 2> free_;
  Ring<Block, 2 * kFilledLimit + 2> filled_;
  Block* current_ = nullptr;
  uint32_t byte_total_ = 0;
};

}  // namespace player
