// The user's sound: on or muted, and a volume in ten steps; remembered in the settings
// file and handed to the wave output as its volume on both channels.
#pragma once

#include <cstdint>
#include <string>

namespace settings {

struct SoundChoice {
  static constexpr int32_t kSteps = 10;
  bool muted = false;
  int32_t level = kSteps;  // 0 to kSteps

  // The wave output's volume, the same on both channels; 0 when muted.
  uint32_t WaveVolume() const;
  // What the status line says after a change: "Sound off" or "Volume 70%".
  std::string Text() const;
  // A volume key also turns muted sound back on.
  void Louder();
  void Softer();
  void ToggleMute() { muted = !muted; }
};

}  // namespace settings
