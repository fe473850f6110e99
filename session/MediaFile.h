// A container file that libavformat reads (Matroska, MP4, MOV, MPEG-TS, AVI, FLV): its
// video frames one at a time with their times and codec configuration, for the player's
// frame input. A stream file of the device's own formats is not one of these: IsContainer
// tells them apart, since libavformat would take a ZKAV file for raw H.264 by the start
// codes inside it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "session/Recorder.h"

namespace session {

class MediaFile {
 public:
  MediaFile();
  ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  // A container with a video stream Tarvo plays; false (with *error) for anything else.
  bool Open(const std::string& path, std::string* error);
  // The next picture; false at the end or on a read error. The frame's bytes stay valid
  // until the next call.
  bool Next(RecordFrame* frame);

  // Does the file's start look like one of those containers to libavformat?
  static bool IsContainer(const std::string& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace session
