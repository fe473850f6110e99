// Type 7 variant 1: IMA ADPCM, WAV mono block layout.
#pragma once

#include "voxdec/AdecCodec.h"

namespace voxdec {

// Set from each block's header; nothing carries over between blocks.
struct ImaAdpcmContext {
  int32_t predictor = 0;
  int32_t stepIndex = 0;
};

class ImaAdpcmDecoder final : public AdecCodec {
 public:
  static constexpr uint32_t kBlockSize = 1024;
  static constexpr uint32_t kHeaderSize = 4;

  int Open() override;
  int Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) override;
  int Close() override;
  ~ImaAdpcmDecoder() override;

  // Output bytes of a chunk: 1024-byte blocks, the last one shorter; a tail under a
  // header's length yields nothing.
  static uint64_t OutputBytes(uint32_t count);

 private:
  // Returns the samples written.
  uint32_t DecodeBlock(const uint8_t* in, uint32_t length, int16_t* out);

  ImaAdpcmContext* context_ = nullptr;
};

}  // namespace voxdec
