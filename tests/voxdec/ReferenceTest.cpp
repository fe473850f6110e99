// Voxdec against libavcodec's decoders on the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/voxdec/LibavDecoder.h"
#include "tests/voxdec/VoxdecTestSupport.h"

namespace {

TEST(VoxdecReference, G711MatchesLibavcodecExceptTheMuLawZeroCodes) {
  std::vector<uint8_t> codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  struct Law {
    int32_t type;
    AVCodecID id;
  } laws[] = {{14, AV_CODEC_ID_PCM_ALAW}, {22, AV_CODEC_ID_PCM_MULAW}};
  for (const Law& law : laws) {
    LibavDecoder ref(law.id, 8000);
    ASSERT_TRUE(ref.Ok());
    std::vector<int16_t> expected;
    ASSERT_EQ(ref.Decode(codes.data(), 256, &expected), 256);
    const std::vector<int16_t> ours = DecodeOnce(law.type, 0, codes).Samples();
    ASSERT_EQ(ours.size(), 256u);
    for (int c = 0; c < 256; ++c) {
      if (law.type == 22 && (c == 0x7F || c == 0xFF)) {
        EXPECT_EQ(expected[c], 0);
        EXPECT_EQ(ours[c], c == 0x7F ? -2 : 2);
      } else {
        EXPECT_EQ(ours[c], expected[c]) << "type " << law.type << " code " << c;
      }
    }
  }
}

// The data chunk and block alignment of a mono IMA ADPCM WAV file.
struct ImaWav {
  std::vector<uint8_t> data;
  int blockAlign = 0;
  int sampleRate = 0;
};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

ImaWav ReadImaWav(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ImaWav wav;
  for (size_t pos = 12; pos + 8 <= file.size();) {
    const uint32_t size = Le32(&file[pos + 4]);
    const uint8_t* body = &file[pos + 8];
    if (pos + 8 + size > file.size()) break;
    if (std::memcmp(&file[pos], "fmt ", 4) == 0 && size >= 16) {
      wav.sampleRate = static_cast<int>(Le32(body + 4));
      wav.blockAlign = body[12] | body[13] << 8;
    } else if (std::memcmp(&file[pos], "data", 4) == 0) {
      wav.data.assign(body, body + size);
    }
    pos += 8 + size + (size & 1);
  }
  return wav;
}

void ExpectSameAsLibav(LibavDecoder& ref, const std::vector<uint8_t>& block) {
  std::vector<int16_t> expected;
  ASSERT_EQ(ref.Decode(block.data(), 1024, &expected), 2041);
  const std::vector<int16_t> ours = DecodeOnce(7, 1, block).Samples();
  ASSERT_EQ(ours.size(), 2040u);
  // libavcodec emits the header's predictor as a sample of its own first.
  EXPECT_EQ(expected[0], static_cast<int16_t>(block[0] | block[1] << 8));
  // It expands nibbles in the same product form, so after that sample the two agree
  // exactly; a wrong nibble order, sign, table or clamp shows at once.
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - expected[i + 1]));
  EXPECT_EQ(worst, 0);
}

// A 440 Hz tone at 0.8 of full scale, 8000 samples per second, one second, made with
//   ffmpeg -f lavfi -i "aevalsrc=0.8*sin(2*PI*440*t):s=8000:d=1" -c:a adpcm_ima_wav tone_ima.wav
TEST(VoxdecReference, ImaAdpcmBlocksAgreeWithLibavcodec) {
  const ImaWav wav = ReadImaWav(TARVO_SOURCE_DIR "/tests/voxdec/data/tone_ima.wav");
  ASSERT_EQ(wav.blockAlign, 1024);
  ASSERT_EQ(wav.data.size(), 4u * 1024);

  LibavDecoder ref(AV_CODEC_ID_ADPCM_IMA_WAV, wav.sampleRate, wav.blockAlign, 4);
  ASSERT_TRUE(ref.Ok());
  for (size_t at = 0; at < wav.data.size(); at += 1024)
    ExpectSameAsLibav(ref, std::vector<uint8_t>(wav.data.begin() + at, wav.data.begin() + at + 1024));

  // Noise drives the predictor into both clamps and the index across its whole range.
  std::mt19937 rng(8);
  for (int i = 0; i < 16; ++i) {
    std::vector<uint8_t> block(1024);
    for (auto& b : block) b = static_cast<uint8_t>(rng());
    block[2] = static_cast<uint8_t>(rng() % 89);
    block[3] = 0;  // libavcodec reads the index as 16 bits
    ExpectSameAsLibav(ref, block);
  }
}

}  // namespace
