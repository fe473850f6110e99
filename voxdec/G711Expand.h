// The G.711 expanders are one table lookup per byte.
#pragma once

#include <array>
#include <cstdint>

namespace voxdec {

using G711Table = std::array<int16_t, 256>;

inline void ExpandG711(const G711Table& table, const uint8_t* in, uint32_t count, int16_t* out) {
  for (uint32_t i = 0; i < count; ++i) out[i] = table[in[i]];
}

}  // namespace voxdec
