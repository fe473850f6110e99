// Type 7 variant 0: the bytes are already PCM (8-bit in the device's stream).
#pragma once

#include "voxdec/AdecCodec.h"

namespace voxdec {

class PcmDecoder final : public AdecCodec {
 public:
  int Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) override;
};

}  // namespace voxdec
