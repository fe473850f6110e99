// The decoder object behind a Voxdec handle.
#pragma once

#include <cstdint>

namespace voxdec {

constexpr int32_t kOutputBufferSize = 8192;

class AdecCodec {
 public:
  AdecCodec() = default;
  AdecCodec(const AdecCodec&) = delete;
  AdecCodec& operator=(const AdecCodec&) = delete;

  // Allocates the output buffer unless it is already there; >= 0 ready, -1 out of memory.
  virtual int Open();
  // 0 with *out and *outCount set, or -1 leaving both untouched: no output buffer, or a
  // result that would not fit it. Never writes past the buffer.
  virtual int Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) = 0;
  virtual int Close();
  virtual ~AdecCodec();

 protected:
  // Decoders that widen their input check the full result against this before writing.
  static bool Fits(uint64_t bytes) { return bytes <= static_cast<uint64_t>(kOutputBufferSize); }
  int16_t* Samples() { return output_; }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(output_); }
  void Report(uint8_t** out, int32_t* outCount, int32_t bytes) {
    outputCount_ = bytes;
    *out = Bytes();
    *outCount = bytes;
  }

  // Allocated as samples so the 16-bit decoders store to properly typed, aligned memory.
  int16_t* output_ = nullptr;
  int32_t outputCount_ = 0;
};

}  // namespace voxdec
