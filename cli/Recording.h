// watch --record, for a recorder's channel and a camera by URL alike: the recorder made
// from the options, its news on the status line, its end in the exit code.
#pragma once

#include <memory>
#include <string>

#include "cli/Options.h"
#include "session/Recorder.h"

namespace cli {

class Recording {
 public:
  // device: the files' device part (the recorder's address, the camera's host).
  // False, with the reason told, when the first file cannot be made.
  bool Start(const Options& o, const std::string& device);
  // The recorder, or null without --record.
  std::shared_ptr<session::Recorder> Recorder() const { return recorder_; }
  // Often: a paused, resumed or stopped recording is told.
  void Tell();
  // Stops it; kExitFailed when the disk filled, a write failed or nothing was recorded.
  int Finish();

 private:
  std::shared_ptr<session::Recorder> recorder_;
  std::string told_;
};

// The host of a camera URL, for file names: "rtsp://user@cam.local:8554/x" -> "cam.local".
std::string UrlHost(const std::string& url);

}  // namespace cli
