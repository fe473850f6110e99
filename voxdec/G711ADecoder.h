// Type 14: G.711 A-law to 16-bit samples.
#pragma once

#include "voxdec/AdecCodec.h"

namespace voxdec {

class G711ADecoder final : public AdecCodec {
 public:
  int Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) override;
};

}  // namespace voxdec
