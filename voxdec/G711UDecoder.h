// Type 22: G.711 mu-law to 16-bit samples.
#pragma once

#include "voxdec/G711Expand.h"

namespace voxdec {

class G711UDecoder final : public G711Decoder {
 public:
  G711UDecoder();
};

}  // namespace voxdec
