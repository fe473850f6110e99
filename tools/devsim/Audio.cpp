/*
 * Generates the sound of a simulated channel and packs it into one byte per sample. MakeSound
 * works in signed 16-bit samples at 8000 Hz, and EncodeAudio passes them one by one through the
 * converter for the chosen codec. The functions keep no state between calls, so the same arguments
 * give the same bytes.
 */
#include "tools/devsim/Audio.h"

#include <cmath>

namespace devsim {

uint8_t LinearToAlaw(int16_t sample) {
  static const int kSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int p = sample >> 3;  // A-law works on 13 bits
  int mask = 0xD5;
  if (p < 0) {
    mask = 0x55;
    // The extra -1 folds -4096..-1 onto 4095..0, so even the lowest sample stays inside the last
    // segment.
    p = -p - 1;
  }
  int seg = 0;
  while (seg < 8 && p > kSegEnd[seg]) ++seg;
  if (seg >= 8) return uint8_t(0x7F ^ mask);
  // Sample 1000 gives p = 125, segment 2 and step 15: 0x2F, sent as 0xFA after the mask.
  int value = seg << 4;
  value |= seg < 2 ? (p >> 1) & 0x0F : (p >> seg) & 0x0F;
  return uint8_t(value ^ mask);
}

uint8_t LinearToUlaw(int16_t sample) {
  static const int kSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  constexpr int kBias = 0x84 >> 2;
  constexpr int kClip = 8159;
  int p = sample >> 2;  // µ-law works on 14 bits
  int mask = 0xFF;
  if (p < 0) {
    p = -p;
    mask = 0x7F;
  }
  if (p > kClip) p = kClip;
  p += kBias;
  int seg = 0;
  while (seg < 8 && p > kSegEnd[seg]) ++seg;
  // Reached at full clip: 8159 plus the bias of 33 is 8192, one above the last segment end. The
  // result is the loudest code of that sign.
  if (seg >= 8) return uint8_t(0x7F ^ mask);
  return uint8_t(((seg << 4) | ((p >> (seg + 1)) & 0x0F)) ^ mask);
}

uint8_t LinearToPcm8(int16_t sample) { return uint8_t((sample >> 8) + 128); }

std::vector<int16_t> MakeSound(Sound sound, int channel, int samples, int mark_every) {
  std::vector<int16_t> out(size_t(samples > 0 ? samples : 0));
  // A pentatonic run, shifted per channel; notes of 250 ms with soft edges.
  static const double kNotes[] = {261.63, 293.66, 329.63, 392.00, 440.00, 523.25, 587.33, 659.25};
  constexpr int kNote = kSampleRate / 4;
  constexpr int kEdge = 80;
  constexpr double kAmplitude = 9000;
  const double pi = std::acos(-1.0);
  double phase = 0;
  if (sound == Sound::kSync) {
    for (int i = 0; mark_every > 0 && i < samples; ++i) {
      const int at = i % mark_every;
      if (at < kBeepSamples)
        out[size_t(i)] = int16_t(std::lround(kAmplitude * std::sin(2 * pi * kBeepHz * at / kSampleRate)));
    }
    return out;
  }
  for (int i = 0; i < samples; ++i) {
    double freq = 440.0 + 20.0 * (channel % 8);
    double gain = 1.0;
    if (sound == Sound::kMelody) {
      int note = i / kNote;
      // Steps of 3 modulo 8 visit all eight notes before one repeats.
      freq = kNotes[(note * 3 + channel) % 8];
      int at = i % kNote;
      if (at < kEdge) gain = double(at) / kEdge;
      if (kNote - at < kEdge) gain = double(kNote - at) / kEdge;
    }
    // Accumulating the phase keeps the wave continuous when the frequency changes between notes.
    phase += 2 * pi * freq / kSampleRate;
    if (phase > 2 * pi) phase -= 2 * pi;
    out[size_t(i)] = int16_t(std::lround(kAmplitude * gain * std::sin(phase)));
  }
  return out;
}

std::vector<uint8_t> EncodeAudio(AudioCodec codec, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  // An empty result is how a channel without sound is marked; ChannelFeed::AudioDue tests for it.
  if (codec == AudioCodec::kNone) return out;
  out.reserve(samples.size());
  for (int16_t s : samples) {
    switch (codec) {
      case AudioCodec::kAlaw:
        out.push_back(LinearToAlaw(s));
        break;
      case AudioCodec::kUlaw:
        out.push_back(LinearToUlaw(s));
        break;
      default:
        out.push_back(LinearToPcm8(s));
        break;
    }
  }
  return out;
}

}  // namespace devsim
