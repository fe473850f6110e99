// Type 22: G.711 mu-law to 16-bit samples.
#pragma once

#include "voxdec/AdecCodec.h"

namespace voxdec {

class G711UDecoder final : public AdecCodec {
 public:
  int Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) override;
};

}  // namespace voxdec
