/*
 * Saves snapshots and recordings of live channels in the user's picture and video folders and
 * reports the outcome through say_. A running recording is an entry in recordings_, found by its
 * channel pointer: a start runs a recorder, hooks it to the channel and switches the mark on, and
 * a stop takes all of that down again. The menu's segment and cap choice is saved when picked and
 * read when a recording starts. Tick has to be called repeatedly, as it is what passes on status
 * changes of running recorders.
 */
#include "app/liveview/Capture.h"

#include <QAction>
#include <QActionGroup>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QStandardPaths>
#include <unistd.h>

#include <cstring>

#include "app/liveview/MediaNames.h"
#include "app/liveview/VideoView.h"
#include "session/LiveChannel.h"
#include "platform/UserFile.h"

namespace {

// The folder of a file, for the status line: the names are long, the line is short, and
// the newest file there is the one just written. ~ stands for the home folder.
QString ShortFolder(const QString& path) {
  const QString dir = QFileInfo(path).path();
  const QString home = QDir::homePath();
  // The slash keeps a folder that merely begins like home from matching: with home /home/ann,
  // /home/ann/Pictures becomes ~/Pictures and /home/anna/Pictures stays whole.
  if (!home.isEmpty() && home != "/" && dir.startsWith(home + "/")) return "~" + dir.mid(home.size());
  return dir;
}

// "Keep 1 GB at most" -> "keep 1 GB at most", after "Recordings: ".
QString Lowered(const std::string& text) {
  QString s = QString::fromStdString(text);
  if (!s.isEmpty()) s[0] = s[0].toLower();
  return s;
}

}  // namespace

// say is called without a check, so it must hold a function.
Capture::Capture(QString address, int port, session::LiveChannel* live_view, VideoView* video,
                 std::function<void(const QString&)> say)
    : address_(std::move(address)),
      port_(port),
      live_view_(live_view),
      video_(video),
      say_(std::move(say)),
      choice_(settings::LoadRecordingChoice()) {}

void Capture::SetSingleView(session::LiveChannel* live_view, QString address, int port) {
  live_view_ = live_view;
  SetDevice(std::move(address), port);
}

// Address and port go into names made from now on; a running recording keeps the path and device
// it started with.
void Capture::SetDevice(QString address, int port) {
  address_ = std::move(address);
  port_ = port;
}

// 0-based, or -1 while the single view's channel is not started. live_view_ must not be null.
int Capture::PlayingChannel() const { return live_view_->Started() ? live_view_->Channel() : -1; }

QString Capture::MediaFolder(const char* xdg_variable, int location) {
  // The user's folder for pictures or videos, a Tarvo folder inside it.
  QString base = qEnvironmentVariable(xdg_variable);
  // An unset variable reads as an empty string, which is not absolute, so it takes the standard
  // location like a relative path does.
  if (!QDir::isAbsolutePath(base))
    base = QStandardPaths::writableLocation(static_cast<QStandardPaths::StandardLocation>(location));
  if (base.isEmpty()) return QString();
  const QString dir = base + QStringLiteral("/Tarvo");
  // mkpath also succeeds when the folder is already there; an empty result tells callers that
  // there is nowhere to save.
  return QDir().mkpath(dir) ? dir : QString();
}

QString Capture::MediaPath(const char* xdg_variable, int location, const char* extension, int channel0) const {
  const QString dir = MediaFolder(xdg_variable, location);
  if (dir.isEmpty()) return QString();
  const int channel = channel0 + 1;
  const std::string name =
      media::FileName(address_.toStdString(), port_, channel, QDateTime::currentSecsSinceEpoch(), extension);
  QString path = dir + "/" + QString::fromStdString(name);
  // Two in one second: a number before the extension.
  const QString stem = path.left(path.size() - static_cast<int>(std::strlen(extension)) - 1);
  // The stem is the path without its dot and extension, so a taken a.png is followed by a-2.png,
  // a-3.png and so on up to a-99.png. The name is only chosen here; the caller has the file
  // created.
  for (int n = 2; QFileInfo::exists(path) && n < 100; ++n)
    path = stem + QString("-%1.").arg(n) + QString::fromLatin1(extension);
  return path;
}

QString Capture::Snapshot(bool playing) {
  return SavePicture(playing ? video_->LastPicture() : QImage(), PlayingChannel());
}

QString Capture::SavePicture(const QImage& picture, int channel) {
  if (picture.isNull()) {
    say_(QStringLiteral("No picture to save"));
    return QString();
  }
  const QString path = MediaPath("XDG_PICTURES_DIR", QStandardPaths::PicturesLocation, "png", channel);
  // A new file of the user's alone, never written through a link or over another file.
  QFile file;
  // An empty path skips the creation and shares the failure branch below.
  const int fd = path.isEmpty() ? -1 : platform::CreateUserFile(QFile::encodeName(path).toStdString());
  if (fd < 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) ||
      !picture.save(&file, "PNG")) {
    // Once open succeeds the QFile owns the descriptor and closes it when it goes out of scope.
    // Only a descriptor it did not take over is closed by hand; closing in both cases would close
    // it twice.
    if (fd >= 0 && !file.isOpen()) ::close(fd);
    say_(QStringLiteral("Cannot save the snapshot"));
    return QString();
  }
  say_(QStringLiteral("Snapshot saved in ") + ShortFolder(path));
  return path;
}

// Callers use the pointer at once and do not keep it, since a start or a stop changes recordings_.
Capture::ChannelRecording* Capture::Find(const session::LiveChannel* live) {
  for (ChannelRecording& r : recordings_)
    if (r.live == live) return &r;
  return nullptr;
}

const Capture::ChannelRecording* Capture::Find(const session::LiveChannel* live) const {
  return const_cast<Capture*>(this)->Find(live);
}

bool Capture::RecordingOf(const session::LiveChannel* live) const { return live && Find(live) != nullptr; }

QString Capture::RecordingPathOf(const session::LiveChannel* live) const {
  const ChannelRecording* r = Find(live);
  return r ? r->path : QString();
}

void Capture::ToggleRecord(bool playing) {
  if (Recording()) {
    StopRecording();
    return;
  }
  if (!playing) {
    say_(QStringLiteral("Nothing to record"));
    return;
  }
  // The path is copied because the entry holding it is erased when the recording stops. Find
  // cannot return null here: a successful start has just added the entry.
  if (StartRecording(live_view_, [this](bool on) { video_->SetRecordingMark(on); }))
    recording_path_ = Find(live_view_)->path;
}

void Capture::ToggleRecordOf(session::LiveChannel* live, std::function<void(bool)> mark) {
  if (RecordingOf(live)) {
    StopRecordingOf(live);
    return;
  }
  if (!live || !live->Started()) {
    say_(QStringLiteral("Nothing to record"));
    return;
  }
  StartRecording(live, std::move(mark));
}

// Returns false with the channel, the mark and recordings_ untouched, as these change only after
// the recorder has started. live must not be null, and callers first check that it is not being
// recorded already.
bool Capture::StartRecording(session::LiveChannel* live, std::function<void(bool)> mark) {
  session::RecordOptions options;
  if (choice_.segment_seconds > 0) {
    // Segments: the recorder names each file in the folder.
    const QString folder = MediaFolder("XDG_VIDEOS_DIR", QStandardPaths::MoviesLocation);
    options.folder = QFile::encodeName(folder).toStdString();
    options.segment_seconds = choice_.segment_seconds;
    options.cap.bytes = choice_.max_bytes;
    options.cap.seconds = choice_.max_age_seconds;
  } else {
    options.path = QFile::encodeName(MediaPath("XDG_VIDEOS_DIR", QStandardPaths::MoviesLocation, "mkv",
                                               live->Channel())).toStdString();
  }
  options.device = address_.toStdString();
  options.channel = live->Channel() + 1;
  auto recorder = std::make_shared<session::Recorder>(options);
  // A folder that could not be made leaves both options empty, and the recorder is then not
  // started at all.
  if ((options.path.empty() && options.folder.empty()) || !recorder->Start(nullptr)) {
    say_(QStringLiteral("Cannot record"));
    return false;
  }
  // Asked of the recorder after its start, because with segments only the recorder knows the
  // file's name.
  const QString path = QFile::decodeName(recorder->GetStatus().file.c_str());
  ChannelRecording r;
  r.live = live;
  r.recorder = std::move(recorder);
  r.mark = std::move(mark);
  r.path = path;
  // From the last key frame the channel kept: the picture on the screen now.
  live->SetRecordingTap(r.recorder);
  if (r.mark) r.mark(true);
  recordings_.push_back(std::move(r));
  say_(QStringLiteral("Recording to ") + ShortFolder(path));
  return true;
}

// Running recordings are not affected: their options were filled from the earlier choice at their
// start.
void Capture::SetChoice(const settings::RecordingChoice& choice) {
  choice_ = choice;
  settings::SaveRecordingChoice(choice_);
  ShowChoice();
}

void Capture::ShowChoice() {
  // A value set by hand that the menu does not offer checks nothing.
  for (size_t i = 0; i < segment_actions_.size(); ++i)
    segment_actions_[i]->setChecked(settings::kSegmentChoices[i] == choice_.segment_seconds);
  for (size_t i = 0; i < keep_actions_.size(); ++i) {
    const settings::KeepChoice k = settings::kKeepChoices[i];
    keep_actions_[i]->setChecked(k.bytes == choice_.max_bytes && k.seconds == choice_.max_age_seconds);
    // The cap is of segments alone: a single recording is never removed.
    keep_actions_[i]->setEnabled(choice_.segment_seconds > 0);
  }
}

QAction* Capture::ChoiceAction(QWidget* parent) {
  // The parent owns the menu, since QAction::setMenu does not take ownership. The menu owns the
  // actions that ShowChoice reaches through plain pointers, so it has to live as long as choices
  // can still be set.
  auto* menu = new QMenu(parent);
  auto* lengths = new QActionGroup(menu);
  for (const int32_t seconds : settings::kSegmentChoices) {
    QAction* a = menu->addAction(QString::fromStdString(settings::RecordingChoice::SegmentText(seconds)));
    a->setCheckable(true);
    lengths->addAction(a);
    segment_actions_.push_back(a);
    QObject::connect(a, &QAction::triggered, menu, [this, seconds] {
      // Starts from the current choice, so picking a length leaves the cap as it was.
      settings::RecordingChoice c = choice_;
      c.segment_seconds = seconds;
      SetChoice(c);
      say_(QStringLiteral("Recordings: ") + Lowered(settings::RecordingChoice::SegmentText(seconds)));
    });
  }
  menu->addSeparator();
  auto* caps = new QActionGroup(menu);
  for (const settings::KeepChoice k : settings::kKeepChoices) {
    QAction* a = menu->addAction(QString::fromStdString(settings::RecordingChoice::KeepText(k.bytes, k.seconds)));
    a->setCheckable(true);
    caps->addAction(a);
    keep_actions_.push_back(a);
    QObject::connect(a, &QAction::triggered, menu, [this, k] {
      settings::RecordingChoice c = choice_;
      c.max_bytes = k.bytes;
      c.max_age_seconds = k.seconds;
      SetChoice(c);
      say_(QStringLiteral("Recordings: ") + Lowered(settings::RecordingChoice::KeepText(k.bytes, k.seconds)));
    });
  }
  ShowChoice();
  auto* action = new QAction(QStringLiteral("Segments"), parent);
  action->setMenu(menu);
  return action;
}

void Capture::Tick() {
  for (ChannelRecording& r : recordings_) {
    const session::Recorder::Status st = r.recorder->GetStatus();
    if (st.text == r.told) continue;
    // Remembered even when nothing is said below. If a message gives way to the plain recording
    // text and later returns, it differs from the last one again and is told a second time.
    r.told = st.text;
    if (st.text.empty() || st.text == session::kTextRecording) continue;
    // Several tiles may record: which one it is about.
    const QString which = r.live == live_view_ ? QString() : QStringLiteral("Channel %1: ").arg(r.live->Channel() + 1);
    say_(which + QString::fromStdString(st.text));
  }
}

void Capture::StopRecording(bool quiet) { StopRecordingOf(live_view_, quiet); }

// Each pass erases one entry, so the loop ends.
void Capture::StopAll() {
  while (!recordings_.empty()) StopRecordingOf(recordings_.back().live, true);
}

// Does nothing for a channel that is not being recorded. Otherwise live is still used here, so a
// recording must be stopped before its channel is destroyed. quiet drops the message only; the
// mark is cleared either way.
void Capture::StopRecordingOf(session::LiveChannel* live, bool quiet) {
  auto it = recordings_.begin();
  while (it != recordings_.end() && it->live != live) ++it;
  if (it == recordings_.end()) return;
  // The entry leaves the list before the mark and say_ are called, so a callback that asks about
  // this channel already finds it not recording.
  ChannelRecording r = std::move(*it);
  recordings_.erase(it);
  live->SetRecordingTap(nullptr);  // no piece is handed over once this returns
  const session::Recorder::Status st = r.recorder->Stop();
  r.recorder.reset();
  if (r.mark) r.mark(false);
  if (quiet) return;
  // Stopped without a text is the plain ending and names the folder; stopped with a text shows
  // that text alone; in another state the text is followed by the folder. With segments r.path is
  // the file reported at the start, but only its folder is shown.
  if (st.state == session::Recorder::State::kStopped && st.text.empty())
    say_(QStringLiteral("Recording saved in ") + ShortFolder(r.path));
  else if (st.state == session::Recorder::State::kStopped)
    say_(QString::fromStdString(st.text));
  else
    say_(QString::fromStdString(st.text) + QStringLiteral(" Saved in ") + ShortFolder(r.path));
}
