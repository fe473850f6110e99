// Media for the recording tests, made and checked with libavcodec and libavformat: small
// encoded pictures of any codec the recorder copies, and a report of what a file holds
// as a player would read it (streams, packets, times, whether every frame decodes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mediatest {

struct Encoded {
  std::vector<uint8_t> data;
  bool key = false;
};

// frames pictures of a moving pattern, a key frame every gop; picture i is white all over
// when mark_every > 0 divides i. encoder: "libx264", "libx265", "mpeg4", "mjpeg".
// Empty when the encoder is missing.
std::vector<Encoded> EncodeVideo(const std::string& encoder, int width, int height, int frames,
                                 int gop, int fps, int mark_every = 0);

struct StreamReport {
  std::string type;   // "video" or "audio"
  std::string codec;  // libavcodec's name: h264, hevc, mpeg4, mjpeg, pcm_alaw ...
  int width = 0, height = 0, sample_rate = 0;
  int packets = 0;
  int decoded = 0;       // pictures, or sound frames, the decoder gave
  int errors = 0;        // packets the decoder refused
  double first = -1, last = -1;  // first and last packet's time, seconds
  bool first_key = false;         // the first packet is a key frame
  std::vector<double> marks;  // white pictures; starts of a beep after silence
};

struct MediaReport {
  bool opened = false;
  std::string error;
  std::string format;     // the demuxer's name
  double duration = -1;   // what the container says, seconds; -1 when it says nothing
  int log_errors = 0;     // error lines libavformat and libavcodec logged meanwhile
  std::vector<StreamReport> streams;
  const StreamReport* Find(const std::string& type) const;
};

// Reads and decodes the whole file. marks: also look for white pictures and beeps.
MediaReport Probe(const std::string& path, bool marks = false);

}  // namespace mediatest
