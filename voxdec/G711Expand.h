// The G.711 expanders: one table lookup per byte, the table being all that differs.
#pragma once

#include <array>
#include <cstdint>

#include "voxdec/AdecCodec.h"

namespace voxdec {

using G711Table = std::array<int16_t, 256>;

constexpr G711Table MakeG711Table(int16_t (*expand)(uint8_t)) {
  G711Table t{};
  for (int i = 0; i < 256; ++i) t[i] = expand(static_cast<uint8_t>(i));
  return t;
}

class G711Decoder : public AdecCodec {
 public:
  int Decode(const uint8_t* in, uint32_t count, uint8_t** out, int32_t* outCount) final {
    // The product is formed in 64 bits so that a huge count cannot wrap to a small size. A count
    // of 4096 gives 8192 bytes and just fits; 4097 is refused.
    if (!output_ || !Fits(2ull * count)) return -1;
    const int16_t* table = table_.data();
    int16_t* o = Samples();
    for (uint32_t i = 0; i < count; ++i) o[i] = table[in[i]];
    Report(out, outCount, static_cast<int32_t>(2 * count));
    return 0;
  }

 protected:
  explicit G711Decoder(const G711Table& table) : table_(table) {}

 private:
  // Held by reference, so the table must outlive the decoder; the tables passed in are constants
  // with static storage.
  const G711Table& table_;
};

}  // namespace voxdec
