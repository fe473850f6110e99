// Where a recorder receives what a live channel receives.
#pragma once

#include <cstdint>

namespace session {

// The stream's bytes as they come, on the network thread, across reopenings of the
// channel's stream. Must never wait.
class RecordingTap {
 public:
  virtual ~RecordingTap() = default;
  virtual void OnStreamBytes(const uint8_t* bytes, uint32_t count) = 0;
};

}  // namespace session
