// One handle per call: open, decode one chunk, close.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "voxdec/Voxdec.h"

// Holds what one decode returned, with the bytes copied out so they outlive the handle. DecodeOnce
// builds the frame with MakeFrame, which only borrows the input pointer, then copies the output
// before closing. Samples reads the bytes as 16-bit values in host order and drops an odd last
// byte.
struct DecodeResult {
  int result = 0;
  std::vector<uint8_t> bytes;

  std::vector<int16_t> Samples() const {
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }
};

inline ADEC_FRAME MakeFrame(int32_t type, int32_t variant, const uint8_t* data = nullptr,
                            uint32_t length = 0) {
  ADEC_FRAME f{};
  f.sampleRate = 8000;
  f.bitsPerSample = 16;
  f.codecType = type;
  f.codecVariant = variant;
  f.data = data;
  f.length = length;
  return f;
}

inline DecodeResult DecodeOnce(int32_t type, int32_t variant, const std::vector<uint8_t>& in) {
  DecodeResult r;
  ADEC_FRAME f = MakeFrame(type, variant, in.data(), static_cast<uint32_t>(in.size()));
  ADEC_HANDLE h = ADEC_Open(&f);
  // -2 keeps a failed open distinct from the -1 of a refused decode.
  if (!h) {
    r.result = -2;
    return r;
  }
  ADEC_OUTPUT out{nullptr, 0};
  r.result = ADEC_Decode(h, &f, &out);
  if (out.data) r.bytes.assign(out.data, out.data + out.length);
  ADEC_Close(h);
  return r;
}

inline std::vector<uint8_t> ImaBlock(int16_t predictor, uint8_t index, std::vector<uint8_t> data) {
  // The predictor goes low byte first: -2 becomes FE FF.
  std::vector<uint8_t> b{static_cast<uint8_t>(predictor & 0xFF),
                         static_cast<uint8_t>((predictor >> 8) & 0xFF), index, 0};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
