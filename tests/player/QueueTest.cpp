#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <vector>

#include "platform/Thread.h"
#include "player/InputBuffer.h"
#include "player/SlotPool.h"

namespace {

using player::FrameQueue;
using player::InputBuffer;

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

TEST(InputBuffer, OnlyFullBlocksReachTheParser) {
  InputBuffer buf;
  const auto a = Bytes(2047);
  ASSERT_EQ(buf.Write(a.data(), 2047), 1);
  EXPECT_FALSE(buf.HasFilledBlock());
  EXPECT_EQ(buf.FirstBlockData(), nullptr);
  const uint8_t last = 0xAB;
  ASSERT_EQ(buf.Write(&last, 1), 1);
  ASSERT_TRUE(buf.HasFilledBlock());
  EXPECT_EQ(buf.FirstBlockLength(), 2048u);
  EXPECT_EQ(0, memcmp(buf.FirstBlockData(), a.data(), 2047));
  EXPECT_EQ(buf.FirstBlockData()[2047], 0xAB);

  // 5000 more: two full blocks and 904 bytes in the current block.
  InputBuffer b2;
  const auto c = Bytes(5000, 1);
  ASSERT_EQ(b2.Write(c.data(), 5000), 1);
  EXPECT_EQ(b2.FilledCount(), 2u);
  EXPECT_EQ(b2.ByteTotal(), 5000u);
  b2.ReleaseFirstBlock();
  EXPECT_EQ(0, memcmp(b2.FirstBlockData(), c.data() + 2048, 2048));
  EXPECT_EQ(b2.ByteTotal(), 5000u - 2048);
  EXPECT_EQ(b2.FreeCount(), 1u);
}

TEST(InputBuffer, FullBufferStoresNothingUntilABlockIsReleased) {
  InputBuffer buf;
  const auto block = Bytes(2048);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(buf.Write(block.data(), 2048), 1);
  EXPECT_EQ(buf.FilledCount(), 80u);
  const auto more = Bytes(100);
  EXPECT_EQ(buf.Write(more.data(), 100), 0);
  EXPECT_EQ(buf.ByteTotal(), 80u * 2048);
  buf.ReleaseFirstBlock();
  EXPECT_EQ(buf.Write(more.data(), 100), 1);
  // All or nothing: 2000 more would need a second block the limit does not allow.
  const auto big = Bytes(4000);
  EXPECT_EQ(buf.Write(big.data(), 4000), 0);
  EXPECT_EQ(buf.ByteTotal(), 79u * 2048 + 100);
}

// Bytes dropped for want of room leave a mark: the block after the gap says so, and the
// bytes before it reach the parser as a block of their own.
TEST(InputBuffer, TheBlockAfterAGapIsMarked) {
  InputBuffer buf;
  const auto block = Bytes(2048);
  const auto part = Bytes(100);
  ASSERT_EQ(buf.Write(part.data(), 100), 1);
  buf.MarkGap();
  ASSERT_EQ(buf.Write(block.data(), 2048), 1);
  ASSERT_TRUE(buf.HasFilledBlock());
  EXPECT_EQ(buf.FirstBlockLength(), 100u) << "what came before the gap, on its own";
  EXPECT_FALSE(buf.FirstBlockAfterGap());
  buf.ReleaseFirstBlock();
  ASSERT_TRUE(buf.HasFilledBlock());
  EXPECT_TRUE(buf.FirstBlockAfterGap());
  buf.ReleaseFirstBlock();
  ASSERT_EQ(buf.Write(block.data(), 2048), 1);
  EXPECT_FALSE(buf.FirstBlockAfterGap()) << "one mark per gap";
  buf.ReleaseFirstBlock();
  buf.MarkGap();  // nothing pending: the next block written carries it
  buf.MarkGap();
  ASSERT_EQ(buf.Write(block.data(), 2048), 1);
  EXPECT_TRUE(buf.FirstBlockAfterGap());
}

TEST(InputBuffer, LargestWriteFitsADrainedBufferWhateverTheCurrentBlockHolds) {
  for (uint32_t held : {0u, 1u, 2047u}) {
    InputBuffer buf;
    const auto pre = Bytes(held);
    if (held) {
      ASSERT_EQ(buf.Write(pre.data(), held), 1);
    }
    const auto big = Bytes(InputBuffer::kLargestWrite);
    EXPECT_EQ(buf.Write(big.data(), static_cast<uint32_t>(big.size())), 1) << held;
  }
}

// The parse thread takes what has arrived, but the skip-mode thresholds go on counting
// full blocks, and a partly filled block never jumps ahead of full ones.
TEST(InputBuffer, PartlyFilledBlockIsTakenOnlyWhenNoFullBlockWaits) {
  InputBuffer buf;
  EXPECT_FALSE(buf.TakePartial());  // nothing at all
  const auto a = Bytes(2048 + 300);
  ASSERT_EQ(buf.Write(a.data(), static_cast<uint32_t>(a.size())), 1);
  ASSERT_TRUE(buf.TakePartial());
  EXPECT_EQ(buf.FirstBlockLength(), 2048u);  // the full block first
  buf.ReleaseFirstBlock();
  ASSERT_TRUE(buf.TakePartial());
  EXPECT_EQ(buf.FirstBlockLength(), 300u);
  EXPECT_EQ(0, memcmp(buf.FirstBlockData(), a.data() + 2048, 300));
  EXPECT_EQ(buf.FilledCount(), 0u);
  // Bytes written meanwhile start a block of their own behind the taken one.
  const auto b = Bytes(2048, 7);
  ASSERT_EQ(buf.Write(b.data(), 2048), 1);
  EXPECT_EQ(buf.FilledCount(), 1u);
  buf.ReleaseFirstBlock();
  EXPECT_EQ(buf.FirstBlockLength(), 2048u);
  EXPECT_EQ(0, memcmp(buf.FirstBlockData(), b.data(), 2048));
  buf.ReleaseFirstBlock();
  EXPECT_FALSE(buf.TakePartial());
  EXPECT_EQ(buf.ByteTotal(), 0u);
  EXPECT_EQ(buf.FreeCount(), 2u);
}

TEST(InputBuffer, WaitsEndOnWriteReleaseAndWake) {
  InputBuffer buf;
  EXPECT_FALSE(buf.WaitForBytes(0));
  const auto a = Bytes(10);
  ASSERT_EQ(buf.Write(a.data(), 10), 1);
  EXPECT_TRUE(buf.WaitForBytes(0));   // set by the write
  EXPECT_FALSE(buf.WaitForBytes(0));  // and taken by the wait
  // A writer blocked on a full buffer is let go by the release, not by its time-out.
  InputBuffer full;
  const auto block = Bytes(2048);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(full.Write(block.data(), 2048), 1);
  EXPECT_EQ(full.Write(a.data(), 10), 0);
  std::atomic<bool> woke{false};
  platform::Thread waiter;
  waiter.Start([&] { woke = full.WaitForRoom(platform::kInfinite); });
  full.ReleaseFirstBlock();
  ASSERT_TRUE(waiter.Join(5000));
  EXPECT_TRUE(woke);
  EXPECT_EQ(full.Write(a.data(), 10), 1);
  waiter.Start([&] { woke = buf.WaitForBytes(platform::kInfinite); });
  buf.Wake();
  ASSERT_TRUE(waiter.Join(5000));
}

TEST(InputBuffer, FreeListIsBounded) {
  InputBuffer buf;
  const auto block = Bytes(2048);
  // Fill to the limit, drain, and fill again past the limit through the free list.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 80; ++i) ASSERT_EQ(buf.Write(block.data(), 2048), 1);
    while (buf.HasFilledBlock()) buf.ReleaseFirstBlock();
    EXPECT_EQ(buf.FreeCount(), 80u);
  }
  buf.Reset();
  EXPECT_EQ(buf.FreeCount(), 0u);
  EXPECT_EQ(buf.ByteTotal(), 0u);
}

TEST(FrameQueue, FifoCopiesAndRefusesOversizedFrames) {
  FrameQueue q;
  ASSERT_EQ(q.Allocate(), 0);
  // A slot holds a 4K key frame.
  const uint32_t most = FrameQueue::kSlotSize;
  EXPECT_GE(most, 1024u * 1024u);
  const auto a = Bytes(10, 1), b = Bytes(most + 1, 2);
  ASSERT_EQ(q.Put(a.data(), 10, 1, 25, 5, 3840, 2160), 1);
  ASSERT_EQ(q.Put(b.data(), most, 0, 0), 1);
  EXPECT_EQ(q.Put(b.data(), most + 1, 0, 0), 0);
  std::vector<uint8_t> buf(FrameQueue::kSlotSize);
  player::SlotNode out;
  out.data = buf.data();
  ASSERT_TRUE(q.TakeOldest(&out));
  EXPECT_EQ(out.length, 10u);
  EXPECT_EQ(out.key, 1u);
  EXPECT_EQ(out.frame_rate, 25u);
  EXPECT_EQ(out.codec, 5u);
  EXPECT_EQ(out.width, 3840);
  EXPECT_EQ(out.height, 2160);
  EXPECT_EQ(0, memcmp(buf.data(), a.data(), 10));
  ASSERT_TRUE(q.TakeOldest(&out));
  EXPECT_EQ(out.length, most);
  EXPECT_EQ(0, memcmp(buf.data(), b.data(), most));
  EXPECT_FALSE(q.TakeOldest(&out));
}

// A producer waiting on a full queue leaves the wait when a slot is taken (storing its
// frame) or when the queue stops running (storing nothing).
TEST(FrameQueue, FullQueueWaitsForASlotOrTheEnd) {
  for (const bool take : {true, false}) {
    SCOPED_TRACE(take ? "slot taken" : "not running");
    FrameQueue q;
    ASSERT_EQ(q.Allocate(), 0);
    const auto a = Bytes(100);
    for (uint32_t i = 0; i < FrameQueue::kSlots; ++i) ASSERT_EQ(q.Put(a.data(), 100, 0, 0), 1);
    std::atomic<int> result{-1};
    platform::Thread producer;
    producer.Start([&] { result = q.Put(a.data(), 100, 1, 0); });
    platform::Sleep(30);
    EXPECT_EQ(result, -1);  // still waiting for a slot
    std::vector<uint8_t> buf(FrameQueue::kSlotSize);
    player::SlotNode out;
    out.data = buf.data();
    if (take)
      ASSERT_TRUE(q.TakeOldest(&out));
    else
      q.SetRunning(false);
    ASSERT_TRUE(producer.Join(5000));
    EXPECT_EQ(result, take ? 1 : 0);
    EXPECT_EQ(q.BusyCount(), FrameQueue::kSlots);
  }
}

TEST(PictureQueue, FreeAndReadySides) {
  player::PictureQueue q;
  EXPECT_EQ(q.TakeFree(), nullptr);  // not allocated
  ASSERT_EQ(q.Allocate(), 0);
  player::SlotNode* a = q.TakeFree();
  player::SlotNode* b = q.TakeFree();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(q.TakeFree(), nullptr);
  q.AddReady(b);
  q.AddReady(a);
  EXPECT_EQ(q.TakeReady(), b);
  q.GiveBackFree(b);
  q.Reset();
  EXPECT_EQ(q.TakeReady(), nullptr);
  EXPECT_NE(q.TakeFree(), nullptr);
  EXPECT_NE(q.TakeFree(), nullptr);
}

}  // namespace
