// Where a recorder receives what a live channel receives.
#pragma once

#include <cstdint>

#include "player/Player.h"

namespace session {

// The stream's bytes as they come, on the network thread, across reopenings of the
// channel's stream. Must never wait.
class RecordingTap {
 public:
  virtual ~RecordingTap() = default;
  virtual void OnStreamBytes(const uint8_t* bytes, uint32_t count) = 0;
  // Once, as the tap is set: what the channel kept since its last key frame, the picture
  // on the screen; the stream's bytes follow on from there.
  virtual void OnHistory(const uint8_t* /*bytes*/, uint32_t /*count*/) {}
  // The stream ended (lost, or closed to be opened again): what follows is a new stream.
  virtual void OnStreamLost() {}
  // A frame already cut, with its time (a camera by URL), on the network thread. As the
  // tap is set, the frames the channel kept since its last key frame come first this way.
  virtual void OnStreamFrame(const PLAYER_FRAME& /*frame*/) {}
};

}  // namespace session
