// Arbitrary bytes as a recorder channel's stream through the recorder: cut by the stream
// parser, timed, written as Matroska by libavformat, with lost streams now and then. The
// first four bytes seed the piece sizes and the losses. Nothing may crash, hang or leak,
// and the writer must stay within its file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "session/Recorder.h"

namespace {

uint32_t Next(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// A folder of this run's own, removed at its end. Plain storage, so that it outlives
// every destructor that runs at exit.
char g_folder[64] = "";

std::string Folder() {
  if (!g_folder[0]) {
    std::snprintf(g_folder, sizeof g_folder, "/tmp/tarvo-fuzz-recorder-XXXXXX");
    if (!mkdtemp(g_folder)) std::snprintf(g_folder, sizeof g_folder, "/tmp");
    else std::atexit([] { ::rmdir(g_folder); });
  }
  return g_folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t seed = (data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t(data[3]) << 24)) | 1;
  data += 4;
  size -= 4;
  const std::string path = Folder() + "/one.mkv";
  ::unlink(path.c_str());
  session::RecordOptions options;
  options.path = path;
  session::Recorder recorder(options);
  if (!recorder.Start(nullptr)) return 0;
  size_t at = 0;
  bool history = (seed & 8) != 0;
  while (at < size) {
    const uint32_t r = Next(seed);
    size_t n = (r & 3) == 0 ? 1 + (r >> 8) % 16 : 1 + (r >> 8) % 8192;
    if (n > size - at) n = size - at;
    if (history) {
      recorder.OnHistory(data + at, uint32_t(n));
      history = false;
    } else {
      recorder.OnStreamBytes(data + at, uint32_t(n));
    }
    if ((r >> 28) == 0) recorder.OnStreamLost();
    at += n;
  }
  recorder.Stop();
  ::unlink(path.c_str());
  return 0;
}
