// The ADEC_ interface: which handles open, the input limit, and the output buffer bound.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/voxdec/VoxdecTestSupport.h"

namespace {

// Drives the ADEC_ calls directly, mostly through a handle opened, used and closed within one
// test. Return codes are checked together with the output record, which a refused decode must
// leave as the caller set it. Records are therefore filled beforehand with values a decoder would
// not produce, such as a negative length. Cleanup simply hands its argument back.
TEST(VoxdecInterface, InitAndCleanupAreNoOps) {
  EXPECT_EQ(ADEC_Init(), 1);
  EXPECT_EQ(ADEC_Cleanup(5), 5);
  EXPECT_EQ(ADEC_Cleanup(-7), -7);
}

// Type 7 opens only for variants 0 to 2, while 14 and 22 ignore the variant. Refused cases also
// pass a null handle to Close.
TEST(VoxdecInterface, OpenSelectsByTypeAndVariant) {
  struct Case {
    int32_t type, variant;
    bool opens;
  } cases[] = {
      {7, 0, true},   {7, 1, true},    {7, 2, true},  {7, 3, false},   {7, -1, false},
      {14, 0, true},  {14, 77, true},  {22, 0, true}, {22, -5, true},  {0, 0, false},
      {6, 0, false},  {15, 0, false},  {21, 2, false}, {-7, 0, false},
  };
  for (const Case& c : cases) {
    ADEC_FRAME f = MakeFrame(c.type, c.variant);
    ADEC_HANDLE h = ADEC_Open(&f);
    EXPECT_EQ(h != nullptr, c.opens) << "type " << c.type << " variant " << c.variant;
    ADEC_Close(h);
  }
  EXPECT_EQ(ADEC_Open(nullptr), nullptr);
}

TEST(VoxdecInterface, NullArgumentsFailWithoutTouchingOutput) {
  uint8_t byte = 0x55;
  ADEC_FRAME f = MakeFrame(14, 0, &byte, 1);
  ADEC_OUTPUT out{&byte, 1234};
  EXPECT_EQ(ADEC_Decode(nullptr, &f, &out), -1);
  ADEC_HANDLE h = ADEC_Open(&f);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ADEC_Decode(h, nullptr, &out), -1);
  EXPECT_EQ(ADEC_Decode(h, &f, nullptr), -1);
  // A null pointer fails here because the length is 1; with length 0 the same pointer decodes
  // successfully to nothing.
  ADEC_FRAME noData = MakeFrame(14, 0, nullptr, 1);
  EXPECT_EQ(ADEC_Decode(h, &noData, &out), -1);
  EXPECT_EQ(out.data, &byte);
  EXPECT_EQ(out.length, 1234);
  ADEC_Close(h);
  ADEC_Close(nullptr);
}

TEST(VoxdecInterface, PcmCopiesUpTo4098BytesAndRefusesMore) {
  std::vector<uint8_t> in(4098);
  std::iota(in.begin(), in.end(), 0);
  DecodeResult r = DecodeOnce(7, 0, in);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.bytes, in);

  // At 4099 bytes the result is -1, not DecodeOnce's -2, so the handle opened and the decode
  // itself refused.
  in.push_back(1);
  r = DecodeOnce(7, 0, in);
  EXPECT_EQ(r.result, -1);
  EXPECT_TRUE(r.bytes.empty());
}

TEST(VoxdecInterface, EmptyInputGivesNoBytesForEveryCodec) {
  const int32_t codecs[][2] = {{7, 0}, {7, 1}, {7, 2}, {14, 0}, {22, 0}};
  for (const auto& c : codecs) {
    ADEC_FRAME f = MakeFrame(c[0], c[1]);
    ADEC_HANDLE h = ADEC_Open(&f);
    ASSERT_NE(h, nullptr);
    // Starting at -1 proves that a successful empty decode writes the length.
    ADEC_OUTPUT out{nullptr, -1};
    EXPECT_EQ(ADEC_Decode(h, &f, &out), 0) << c[0] << "/" << c[1];
    EXPECT_EQ(out.length, 0) << c[0] << "/" << c[1];
    ADEC_Close(h);
  }
}

// Each codec's largest chunk that fits the 8192-byte buffer, and the first one that does
// not: the latter is refused whole and leaves the output record alone.
TEST(VoxdecInterface, ChunksThatWouldOverrunTheOutputBufferAreRefused) {
  // Types 14 and 22 turn each byte into two, so 4096 gives 8192. For 7/1, a 1024-byte block has a
  // 4-byte header and 1020 data bytes, giving 2040 samples or 4080 bytes. Length 2060 is two
  // blocks (8160) plus a 12-byte tail whose 8 data bytes add 32, exactly 8192; one more byte would
  // add 4. For 7/2, (2052 - 4) * 4 is 8192.
  struct Case {
    int32_t type, variant;
    uint32_t length;
    int result;
    int32_t bytes;
  } cases[] = {
      {14, 0, 4096, 0, 8192}, {14, 0, 4097, -1, 0}, {14, 0, 4098, -1, 0},
      {22, 0, 4096, 0, 8192}, {22, 0, 4097, -1, 0}, {22, 0, 4098, -1, 0},
      {7, 1, 2051, 0, 8160},  // two full blocks and a 3-byte tail that yields nothing
      {7, 1, 2060, 0, 8192},  {7, 1, 2061, -1, 0},  {7, 1, 3072, -1, 0}, {7, 1, 4098, -1, 0},
      {7, 2, 2052, 0, 8192},  {7, 2, 2053, -1, 0},  {7, 2, 4098, -1, 0},
  };
  for (const Case& c : cases) {
    // Exactly sized input, so a read past it shows under AddressSanitizer.
    std::vector<uint8_t> in(c.length, 0x3C);
    ADEC_FRAME f = MakeFrame(c.type, c.variant, in.data(), c.length);
    ADEC_HANDLE h = ADEC_Open(&f);
    ASSERT_NE(h, nullptr);
    uint8_t marker = 0;
    ADEC_OUTPUT out{&marker, -9};
    EXPECT_EQ(ADEC_Decode(h, &f, &out), c.result) << c.type << "/" << c.variant << " " << c.length;
    if (c.result == 0) {
      EXPECT_EQ(out.length, c.bytes) << c.type << "/" << c.variant << " " << c.length;
      EXPECT_NE(out.data, &marker);
    } else {
      EXPECT_EQ(out.data, &marker);
      EXPECT_EQ(out.length, -9);
    }
    ADEC_Close(h);
  }
}

TEST(VoxdecInterface, EachDecodeOverwritesTheHandlesBuffer) {
  const uint8_t first[] = {0x00, 0x80};
  // Mu-law 0x7E inverts to 0x81: sign set, exponent 0, mantissa 1, so the magnitude is (8 + 132) -
  // 132 = 8 and the sample -8.
  const uint8_t second[] = {0x7E};
  ADEC_FRAME f = MakeFrame(22, 0, first, sizeof first);
  ADEC_HANDLE h = ADEC_Open(&f);
  ASSERT_NE(h, nullptr);
  ADEC_OUTPUT a{}, b{};
  ASSERT_EQ(ADEC_Decode(h, &f, &a), 0);
  f.data = second;
  f.length = sizeof second;
  ASSERT_EQ(ADEC_Decode(h, &f, &b), 0);
  // Equal pointers mean the first result is gone after the second decode, so callers must copy
  // what they want to keep.
  EXPECT_EQ(a.data, b.data);
  ASSERT_EQ(b.length, 2);
  int16_t s;
  std::memcpy(&s, b.data, 2);
  EXPECT_EQ(s, -8);
  ADEC_Close(h);
}

}  // namespace
