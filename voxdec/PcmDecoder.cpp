/*
 * Copies a chunk straight into the output buffer; memcpy is skipped for an empty one, whose
 * pointer may be null.
 */
#include "voxdec/PcmDecoder.h"

#include <cstring>

namespace voxdec {

int PcmDecoder::Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) {
  if (!output_ || !Fits(count)) return -1;
  if (count) std::memcpy(Bytes(), in, count);
  Report(out, outCount, static_cast<int32_t>(count));
  return 0;
}

}  // namespace voxdec
