// Snapshots and recordings of the channel that plays alone and of the grid's tiles: a PNG
// of the picture shown in the user's pictures folder, a Matroska recording of a live
// channel in the videos folder, each in a Tarvo folder there, named after device, channel
// and time. Several channels may record at once, each on its own recorder fed by its
// channel's tap. What happened is said in the status line through the say function.
// With the recording setting on segments, a recording is a row of files in that folder,
// a new one at the first key frame after each period, named and capped as tarvo-cli's
// --segment makes them (the recorder's own rules).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/settings/RecordingChoice.h"
#include "session/Recorder.h"

class QAction;
class QImage;
class QWidget;
class VideoView;
namespace session {
class LiveChannel;
}

class Capture {
 public:
  Capture(QString address, int port, session::LiveChannel* live_view, VideoView* video,
          std::function<void(const QString&)> say);
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The single view's channel changed device: files are named after that one from now on.
  void SetSingleView(session::LiveChannel* live_view, QString address, int port);
  // The device the next file is named after (a grid's tile of another device).
  void SetDevice(QString address, int port);

  // The picture shown; the path written, empty when there was no picture (nothing plays)
  // or the file could not be written.
  QString Snapshot(bool playing);
  // A picture of a channel (0-based) shown elsewhere, a grid's tile; the path written.
  QString SavePicture(const QImage& picture, int channel);
  // Starts recording the channel that plays, or ends the recording under way.
  void ToggleRecord(bool playing);
  // Ends the recording, if one is under way; quiet: nothing said about it.
  void StopRecording(bool quiet = false);
  bool Recording() const { return RecordingOf(live_view_); }
  const QString& RecordingPath() const { return recording_path_; }

  // Any other live channel (a grid's tile) that has started: its recording starts, or
  // ends when one is under way. mark(true/false) shows and hides its REC mark.
  void ToggleRecordOf(session::LiveChannel* live, std::function<void(bool)> mark);
  // Must come before the channel stops for good, changes channel or goes away.
  void StopRecordingOf(session::LiveChannel* live, bool quiet = false);
  bool RecordingOf(const session::LiveChannel* live) const;
  // The file of a channel's recording under way, empty when none.
  QString RecordingPathOf(const session::LiveChannel* live) const;
  // Ends every recording (the program ends); quiet.
  void StopAll();

  // The recording setting, as loaded from its file at the start and changed by the menu;
  // a change holds from the next recording on.
  const settings::RecordingChoice& Choice() const { return choice_; }
  void SetChoice(const settings::RecordingChoice& choice);
  // The menu entry "Segments", its choices checked as the setting is.
  QAction* ChoiceAction(QWidget* parent);

  // Once a second: what the recordings say (paused, resumed, the disk full) goes to the
  // status line.
  void Tick();

 private:
  // The Tarvo folder in the user's pictures or videos folder, made when missing; empty
  // without one.
  static QString MediaFolder(const char* xdg_variable, int location);
  // Where a new file of the playing channel goes; empty without a folder.
  QString MediaPath(const char* xdg_variable, int location, const char* extension, int channel) const;
  // The 0-based channel that plays alone.
  int PlayingChannel() const;
  struct ChannelRecording {
    session::LiveChannel* live = nullptr;
    std::shared_ptr<session::Recorder> recorder;
    std::function<void(bool)> mark;
    std::string told;  // the recording's text last said
    QString path;
  };
  ChannelRecording* Find(const session::LiveChannel* live);
  const ChannelRecording* Find(const session::LiveChannel* live) const;
  bool StartRecording(session::LiveChannel* live, std::function<void(bool)> mark);
  void ShowChoice();  // the menu's checks and enabled entries, as the setting is

  QString address_;
  int port_;
  session::LiveChannel* live_view_;
  VideoView* video_;
  std::function<void(const QString&)> say_;
  std::vector<ChannelRecording> recordings_;
  QString recording_path_;  // the single view's, kept after it ends
  settings::RecordingChoice choice_;
  std::vector<QAction*> segment_actions_, keep_actions_;  // the menu's, to check and enable
};
