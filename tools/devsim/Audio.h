// 8000 Hz test sound and its encodings: G.711 A-law and µ-law, 8-bit unsigned PCM.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/devsim/Options.h"

namespace devsim {

constexpr int kSampleRate = 8000;

uint8_t LinearToAlaw(int16_t sample);
uint8_t LinearToUlaw(int16_t sample);
uint8_t LinearToPcm8(int16_t sample);

// 16-bit samples of the sound for the given duration; the melody differs per channel so
// that two channels are told apart by ear.
std::vector<int16_t> MakeSound(Sound sound, int channel, int samples);

// One encoded byte per sample.
std::vector<uint8_t> EncodeAudio(AudioCodec codec, const std::vector<int16_t>& samples);

}  // namespace devsim
