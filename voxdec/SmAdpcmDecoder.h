// Type 7 variant 2: sign-magnitude ADPCM, one block per chunk.
#pragma once

#include "voxdec/AdecCodec.h"

namespace voxdec {

class SmAdpcmDecoder final : public AdecCodec {
 public:
  static constexpr uint32_t kHeaderSize = 4;

  int Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) override;
};

}  // namespace voxdec
