#include "app/settings/SoundChoice.h"

#include <algorithm>

namespace settings {

uint32_t SoundChoice::WaveVolume() const {
  if (muted) return 0;
  const int32_t step = std::clamp(level, 0, kSteps);
  // Squared, so the steps sound about even: loudness follows amplitude far from linearly.
  const uint32_t gain = static_cast<uint32_t>(0xFFFF * step * step / (kSteps * kSteps));
  return gain | gain << 16;
}

std::string SoundChoice::Text() const {
  if (muted) return "Sound off";
  return "Volume " + std::to_string(std::clamp(level, 0, kSteps) * 100 / kSteps) + "%";
}

void SoundChoice::Louder() {
  muted = false;
  level = std::min(level + 1, kSteps);
}

void SoundChoice::Softer() {
  muted = false;
  level = std::max(level - 1, 0);
}

}  // namespace settings
