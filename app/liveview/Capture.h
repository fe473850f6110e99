// Snapshots and recordings of the channel that plays alone: a PNG of the picture shown in
// the user's pictures folder, a Matroska recording of the channel in the videos folder, each
// in a Tarvo folder there, named after device, channel and time. What happened is said in
// the status line through the say function.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "session/Recorder.h"

class QImage;
class VideoView;
namespace core {
class LiveView;
}

class Capture {
 public:
  Capture(QString address, int port, core::LiveView* live_view, VideoView* video,
          std::function<void(const QString&)> say);
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The picture shown; the path written, empty when there was no picture (nothing plays)
  // or the file could not be written.
  QString Snapshot(bool playing);
  // A picture of a channel (0-based) shown elsewhere, a grid's tile; the path written.
  QString SavePicture(const QImage& picture, int channel);
  // Starts recording the channel that plays, or ends the recording under way.
  void ToggleRecord(bool playing);
  // Ends the recording, if one is under way; quiet: nothing said about it.
  void StopRecording(bool quiet = false);
  bool Recording() const { return recorder_ != nullptr; }
  // Once a second: what the recording says (paused, resumed, the disk full) goes to the
  // status line.
  void Tick();
  const QString& RecordingPath() const { return recording_path_; }

 private:
  // Where a new file of the playing channel goes; empty without a folder.
  QString MediaPath(const char* xdg_variable, int location, const char* extension, int channel) const;
  // The 0-based channel that plays alone.
  static int PlayingChannel();

  QString address_;
  int port_;
  core::LiveView* live_view_;
  VideoView* video_;
  std::function<void(const QString&)> say_;
  std::unique_ptr<session::Recorder> recorder_;
  std::string told_;  // the recording's text last said
  QString recording_path_;
};
