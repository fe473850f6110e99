// What each codec computes, checked against the rules and worked examples they follow.
#include <gtest/gtest.h>

#include <random>

#include "tests/voxdec/VoxdecTestSupport.h"

namespace {

std::vector<uint8_t> AllCodes() {
  std::vector<uint8_t> codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  return codes;
}

// G.711 A-law reconstruction: even bits inverted, a set top bit is positive; segment 0
// gives 2m+1 half-steps, segment e the value (2m+33) * 2^(e-1); 16-bit scaling is x8.
int AlawRule(uint8_t code) {
  const int x = code ^ 0x55;
  const int e = (x >> 4) & 7, m = x & 15;
  const int magnitude = e == 0 ? 2 * m + 1 : (2 * m + 33) << (e - 1);
  return (code & 0x80) ? 8 * magnitude : -8 * magnitude;
}

// G.711 mu-law reconstruction: all bits inverted, ((2m+33) * 2^e) - 33; 16-bit scaling x4.
int UlawRule(uint8_t code) {
  const int x = ~code & 0xFF;
  const int e = (x >> 4) & 7, m = x & 15;
  const int magnitude = ((2 * m + 33) << e) - 33;
  return (code & 0x80) ? 4 * magnitude : -4 * magnitude;
}

TEST(VoxdecG711, AllCodesFollowTheExpansionRule) {
  const std::vector<int16_t> a = DecodeOnce(14, 0, AllCodes()).Samples();
  const std::vector<int16_t> u = DecodeOnce(22, 0, AllCodes()).Samples();
  ASSERT_EQ(a.size(), 256u);
  ASSERT_EQ(u.size(), 256u);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(a[c], AlawRule(static_cast<uint8_t>(c))) << "A-law code " << c;
    if (c == 0x7F || c == 0xFF) continue;
    EXPECT_EQ(u[c], UlawRule(static_cast<uint8_t>(c))) << "mu-law code " << c;
  }
  // The two zero-magnitude mu-law codes keep their sign.
  EXPECT_EQ(u[0x7F], -2);
  EXPECT_EQ(u[0xFF], 2);
}

TEST(VoxdecG711, KnownValues) {
  const std::vector<int16_t> a = DecodeOnce(14, 0, AllCodes()).Samples();
  const std::vector<int16_t> u = DecodeOnce(22, 0, AllCodes()).Samples();
  EXPECT_EQ(a[0x55], -8);
  EXPECT_EQ(a[0xD5], 8);
  EXPECT_EQ(a[0x2A], -32256);
  EXPECT_EQ(a[0xAA], 32256);
  EXPECT_EQ(a[0x00], -5504);
  EXPECT_EQ(u[0x00], -32124);
  EXPECT_EQ(u[0x80], 32124);
  EXPECT_EQ(u[0x7E], -8);
  EXPECT_EQ(u[0xFE], 8);
}

TEST(VoxdecIma, WorkedExampleAndNibbleOrder) {
  // Low nibble 7 at step 7: (15*7)>>3 = 13, index to 8; high nibble 0 at step 16: 2.
  EXPECT_EQ(DecodeOnce(7, 1, ImaBlock(0, 0, {0x07})).Samples(), (std::vector<int16_t>{13, 15}));
  // Swapped nibbles: 0 first at step 7 gives 0, then 7 at step 7 (index dropped to 0).
  EXPECT_EQ(DecodeOnce(7, 1, ImaBlock(0, 0, {0x70})).Samples(), (std::vector<int16_t>{0, 13}));
  // Negative codes subtract from the header's predictor.
  EXPECT_EQ(DecodeOnce(7, 1, ImaBlock(-100, 0, {0x8F})).Samples(),
            (std::vector<int16_t>{-113, -115}));
}

TEST(VoxdecIma, PredictorClampsToSixteenBits) {
  EXPECT_EQ(DecodeOnce(7, 1, ImaBlock(32767, 88, {0x77})).Samples(),
            (std::vector<int16_t>{32767, 32767}));
  EXPECT_EQ(DecodeOnce(7, 1, ImaBlock(-32768, 88, {0xFF})).Samples(),
            (std::vector<int16_t>{-32768, -32768}));
}

TEST(VoxdecIma, HeaderIndexAbove88IsTreatedAs88) {
  const std::vector<uint8_t> data{0x13, 0x9A, 0x42};
  const auto at200 = DecodeOnce(7, 1, ImaBlock(0, 200, data)).Samples();
  EXPECT_EQ(at200, DecodeOnce(7, 1, ImaBlock(0, 88, data)).Samples());
  EXPECT_NE(at200, DecodeOnce(7, 1, ImaBlock(0, 87, data)).Samples());
  EXPECT_EQ(at200.front(), (7 * 32767) >> 3);
}

TEST(VoxdecIma, LongChunkIsCutInto1024ByteBlocksDecodedIndependently) {
  std::mt19937 rng(5);
  std::vector<uint8_t> chunk(1500);
  for (auto& b : chunk) b = static_cast<uint8_t>(rng());
  chunk[2] = 30;
  chunk[1024 + 2] = 60;
  const DecodeResult whole = DecodeOnce(7, 1, chunk);
  ASSERT_EQ(whole.result, 0);
  ASSERT_EQ(whole.bytes.size(), 5968u);  // 2040 + 944 samples

  std::vector<uint8_t> expected =
      DecodeOnce(7, 1, std::vector<uint8_t>(chunk.begin(), chunk.begin() + 1024)).bytes;
  const std::vector<uint8_t> second =
      DecodeOnce(7, 1, std::vector<uint8_t>(chunk.begin() + 1024, chunk.end())).bytes;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(whole.bytes, expected);
}

TEST(VoxdecAdpcm, ChunksShorterThanAHeaderGiveNothing) {
  for (int variant : {1, 2})
    for (uint32_t n = 1; n <= 4; ++n) {
      DecodeResult r = DecodeOnce(7, variant, std::vector<uint8_t>(n, 0x77));
      EXPECT_EQ(r.result, 0) << variant << " " << n;
      EXPECT_TRUE(r.bytes.empty()) << variant << " " << n;
    }
  // A tail of 1 to 3 bytes after full blocks is ignored.
  EXPECT_EQ(DecodeOnce(7, 1, std::vector<uint8_t>(1027, 0x11)).bytes.size(), 4080u);
}

std::vector<uint8_t> SmBlock(int16_t value, int16_t delta, std::vector<uint8_t> data) {
  std::vector<uint8_t> b{static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
                         static_cast<uint8_t>(delta & 0xFF), static_cast<uint8_t>((delta >> 8) & 0xFF)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(VoxdecSmAdpcm, WorkedExample) {
  // 0xF: -7*16 = -112, delta (16*614)>>8 = 38; 0x1: -112+38 = -74, delta (38*230)>>8 = 34;
  // 0x4 then 0x8: -74+4*34 = 62, delta (34*307)>>8 = 40; 62-0 = 62, delta 35.
  EXPECT_EQ(DecodeOnce(7, 2, SmBlock(0, 16, {0x1F, 0x84})).Samples(),
            (std::vector<int16_t>{-112, -74, 62, 62}));
}

TEST(VoxdecSmAdpcm, DeltaWrapsTo16BitsAndIsRaisedToTheFloor) {
  // 0xD: clamps to -32768, delta 25562; 0x5: clamps to 32767, delta 40839 wraps negative
  // and becomes 16; 0x9: 32767-16; 0x1: back up by 16 (delta stays at the floor).
  EXPECT_EQ(DecodeOnce(7, 2, SmBlock(0, 16000, {0x5D, 0x19})).Samples(),
            (std::vector<int16_t>{-32768, 32767, 32751, 32767}));
}

}  // namespace
