// Where H.264 decoding may begin other than at a key frame: an access unit with a recovery
// point SEI message. Encoders mark each sweep of a periodic intra refresh so, and the
// I frames of open GOPs; a stream that never sends another key frame can only be joined,
// or resumed after a loss, there.
#pragma once

#include <cstdint>

namespace player {

// Whether the Annex B access unit holds a recovery point message in one of its SEI units.
// Reads only the bytes given; anything malformed is taken as no recovery point.
bool H264HasRecoveryPoint(const uint8_t* data, uint32_t length);

}  // namespace player
