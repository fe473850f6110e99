// Type 14: G.711 A-law to 16-bit samples.
#pragma once

#include "voxdec/G711Expand.h"

namespace voxdec {

class G711ADecoder final : public G711Decoder {
 public:
  G711ADecoder();
};

}  // namespace voxdec
