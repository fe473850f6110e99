// Recovery points found in H.264 access units: among the other SEI messages of a unit,
// across emulation prevention bytes, and never past the bytes given.
#include <gtest/gtest.h>

#include <vector>

#include "player/stream/RecoveryPoint.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Unit(uint8_t header, const Bytes& payload) {
  Bytes b = {0, 0, 0, 1, header};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bool Has(const Bytes& b) { return player::H264HasRecoveryPoint(b.data(), uint32_t(b.size())); }

const Bytes kDelimiter = Unit(0x09, {0xF0});
const Bytes kSlice = Unit(0x41, {0x9A, 0x02, 0x03, 0x04});
// recovery_frame_cnt 24 (ue), exact_match 1, broken_link 0, changing_slice_group 0.
const Bytes kRecovery = {0x06, 0x02, 0x00, 0xC0};
// A user-data message of 18 bytes (20 as sent) whose contents hold 00 00 03 sequences.
const Bytes kUserData = {0x05, 0x12, 0, 0, 3, 1, 0, 0, 3, 0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
// Buffering period, 300 bytes: the size is written 0xFF 0x2D.
Bytes LongMessage() {
  Bytes b = {0x00, 0xFF, 0x2D};
  b.insert(b.end(), 300, 0x06);
  return b;
}

TEST(RecoveryPoint, FoundInEachPlaceASeiUnitHoldsIt) {
  struct Case {
    const char* what;
    Bytes unit;
    bool has;
  } cases[] = {
      {"alone", Cat({kDelimiter, Unit(0x06, Cat({kRecovery, {0x80}})), kSlice}), true},
      {"after user data with 00 00 03 in it",
       Cat({kDelimiter, Unit(0x06, Cat({kUserData, kRecovery, {0x80}})), kSlice}), true},
      {"after a message of 300 bytes", Cat({Unit(0x06, Cat({LongMessage(), kRecovery, {0x80}})), kSlice}),
       true},
      {"in the second SEI unit", Cat({Unit(0x06, Cat({kUserData, {0x80}})), Unit(0x06, Cat({kRecovery, {0x80}})),
                                      kSlice}),
       true},
      {"none: user data only", Cat({kDelimiter, Unit(0x06, Cat({kUserData, {0x80}})), kSlice}), false},
      {"none: 6s inside another message's payload", Cat({Unit(0x06, Cat({LongMessage(), {0x80}})), kSlice}),
       false},
      {"none: after the first slice", Cat({kDelimiter, kSlice, Unit(0x06, Cat({kRecovery, {0x80}}))}), false},
      {"none: no SEI", Cat({kDelimiter, kSlice}), false},
      {"none: a message cut short", Cat({Unit(0x06, {0x05, 0x40, 1, 2, 3})}), false},
      {"none: empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Has(c.unit), c.has) << c.what;
  EXPECT_FALSE(player::H264HasRecoveryPoint(nullptr, 10));
}

TEST(RecoveryPoint, NeverReadsPastTheBytesGiven) {
  const Bytes whole = Cat({kDelimiter, Unit(0x06, Cat({LongMessage(), kUserData, kRecovery, {0x80}})), kSlice});
  ASSERT_TRUE(Has(whole));
  // Every prefix in a buffer of exactly its size, so AddressSanitizer sees a read past it.
  for (size_t n = 0; n < whole.size(); ++n) {
    const Bytes cut(whole.begin(), whole.begin() + n);
    Has(cut);
  }
}

}  // namespace
