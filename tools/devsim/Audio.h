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
// kSync beeps start at every multiple of `mark_every` samples.
std::vector<int16_t> MakeSound(Sound sound, int channel, int samples, int mark_every = 0);

// The beep of kSync: 40 ms at 1000 Hz.
constexpr int kBeepSamples = kSampleRate / 25;
constexpr double kBeepHz = 1000.0;

// One encoded byte per sample.
std::vector<uint8_t> EncodeAudio(AudioCodec codec, const std::vector<int16_t>& samples);

}  // namespace devsim
