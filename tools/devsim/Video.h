// The test picture and its encoding with libavcodec, kept on disk between runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/devsim/Options.h"

namespace devsim {

struct VideoSettings {
  VideoCodec codec = VideoCodec::kH264;
  bool high = false;  // H.264 High profile
  int width = 352;
  int height = 288;
  int fps = 25;
  int gop = 50;
  int bitrate = 1000000;
  int channel = 0;  // drawn into the picture (0-based, shown from 1)
  int frames = 100;
  int mark_every = 0;  // frames; > 0: every such frame is white (a sync mark)
  // Names every input of the encoding; equal keys give equal loops.
  std::string Key() const;
};

struct EncodedFrame {
  std::vector<uint8_t> data;
  bool key = false;
};

struct VideoLoop {
  VideoSettings settings;
  std::vector<EncodedFrame> frames;
};

// Frames in a loop: a few seconds, whole key-frame intervals so the loop restarts on one.
int LoopFrames(int fps, int gop);

// Draws frame `index` of the test pattern into planar 4:2:0 buffers; white all over when
// mark_every divides the index.
void DrawPattern(uint8_t* y, int y_stride, uint8_t* u, uint8_t* v, int c_stride, int width,
                 int height, int index, int channel, int mark_every = 0);

bool EncodeLoop(const VideoSettings& settings, VideoLoop* out, std::string* error);

// From the cache when it holds this setting, else encoded and stored there.
std::shared_ptr<const VideoLoop> LoadOrEncode(const VideoSettings& settings,
                                              const std::string& cache_dir, std::string* error);

// The default cache: $XDG_CACHE_HOME/tarvo-devsim, else /tmp/tarvo-devsim-UID.
std::string DefaultCacheDir();

}  // namespace devsim
