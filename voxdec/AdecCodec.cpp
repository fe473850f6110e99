/*
 * Manages the output buffer that decoders share: Open allocates it once, and Close frees it and
 * may be repeated.
 */
#include "voxdec/AdecCodec.h"

#include <new>

namespace voxdec {

int AdecCodec::Open() {
  if (!output_) output_ = new (std::nothrow) int16_t[kOutputBufferSize / 2];
  return output_ ? 0 : -1;
}

int AdecCodec::Close() {
  delete[] output_;
  output_ = nullptr;
  outputCount_ = 0;
  return 0;
}

AdecCodec::~AdecCodec() { Close(); }

}  // namespace voxdec
