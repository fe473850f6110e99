// The G.711 expanders: one table lookup per byte, the table being all that differs.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "voxdec/AdecCodec.h"

namespace voxdec {

using G711Table = std::array<int16_t, 256>;

// Where input byte k sits in a 64-bit load.
constexpr int ByteShift(int k) { return 8 * (std::endian::native == std::endian::little ? k : 7 - k); }

constexpr G711Table MakeG711Table(int16_t (*expand)(uint8_t)) {
  G711Table t{};
  for (int i = 0; i < 256; ++i) t[i] = expand(static_cast<uint8_t>(i));
  return t;
}

class G711Decoder : public AdecCodec {
 public:
  int Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) final {
    if (!output_ || !Fits(2ull * count)) return -1;
    const int16_t* table = table_.data();
    int16_t* o = Samples();
    uint32_t i = 0;
    // Eight codes per input load; the lookups themselves cannot be vectorised.
    for (; i + 8 <= count; i += 8) {
      uint64_t w;
      std::memcpy(&w, in + i, 8);
      for (int k = 0; k < 8; ++k) o[i + k] = table[(w >> ByteShift(k)) & 0xFF];
    }
    for (; i < count; ++i) o[i] = table[in[i]];
    Report(out, outCount, static_cast<int32_t>(2 * count));
    return 0;
  }

 protected:
  explicit G711Decoder(const G711Table& table) : table_(table) {}

 private:
  const G711Table& table_;
};

}  // namespace voxdec
