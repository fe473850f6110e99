#include "app/liveview/Capture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <cstring>

#include "app/liveview/MediaNames.h"
#include "app/liveview/VideoView.h"
#include "session/DeviceSession.h"
#include "session/LiveView.h"

namespace {

// The folder of a file, for the status line: the names are long, the line is short, and
// the newest file there is the one just written. ~ stands for the home folder.
QString ShortFolder(const QString& path) {
  const QString dir = QFileInfo(path).path();
  const QString home = QDir::homePath();
  if (!home.isEmpty() && home != "/" && dir.startsWith(home + "/")) return "~" + dir.mid(home.size());
  return dir;
}

}  // namespace

Capture::Capture(QString address, int port, core::LiveView* live_view, VideoView* video,
                 std::function<void(const QString&)> say)
    : address_(std::move(address)), port_(port), live_view_(live_view), video_(video), say_(std::move(say)) {}

int Capture::PlayingChannel() {
  return core::DeviceSession::Current() ? core::DeviceSession::Current()->Channel() : -1;
}

QString Capture::MediaPath(const char* xdg_variable, int location, const char* extension, int channel0) const {
  // The user's folder for pictures or videos, a Tarvo folder inside it.
  QString base = qEnvironmentVariable(xdg_variable);
  if (!QDir::isAbsolutePath(base))
    base = QStandardPaths::writableLocation(static_cast<QStandardPaths::StandardLocation>(location));
  if (base.isEmpty()) return QString();
  const QString dir = base + QStringLiteral("/Tarvo");
  if (!QDir().mkpath(dir)) return QString();
  const int channel = channel0 + 1;
  const std::string name =
      media::FileName(address_.toStdString(), port_, channel, QDateTime::currentSecsSinceEpoch(), extension);
  QString path = dir + "/" + QString::fromStdString(name);
  // Two in one second: a number before the extension.
  const QString stem = path.left(path.size() - static_cast<int>(std::strlen(extension)) - 1);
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
  if (path.isEmpty() || !picture.save(path, "PNG")) {
    say_(QStringLiteral("Cannot save the snapshot"));
    return QString();
  }
  say_(QStringLiteral("Snapshot saved in ") + ShortFolder(path));
  return path;
}

void Capture::ToggleRecord(bool playing) {
  if (recorder_.IsOpen()) {
    StopRecording();
    return;
  }
  if (!playing) {
    say_(QStringLiteral("Nothing to record"));
    return;
  }
  const QString path = MediaPath("XDG_VIDEOS_DIR", QStandardPaths::MoviesLocation, "stream", PlayingChannel());
  if (path.isEmpty() || !recorder_.Open(QFile::encodeName(path).toStdString())) {
    say_(QStringLiteral("Cannot record"));
    return;
  }
  recording_path_ = path;
  live_view_->SetStreamTap(&core::StreamRecorder::Tap, reinterpret_cast<uintptr_t>(&recorder_));
  video_->SetRecordingMark(true);
  say_(QStringLiteral("Recording to ") + ShortFolder(path));
}

void Capture::StopRecording(bool quiet) {
  if (!recorder_.IsOpen()) return;
  live_view_->SetStreamTap(nullptr, 0);  // no write is under way once this returns
  const bool ok = recorder_.Close();
  video_->SetRecordingMark(false);
  if (quiet) return;
  say_((ok ? QStringLiteral("Recording saved in ") : QStringLiteral("Recording incomplete in ")) +
       ShortFolder(recording_path_));
}
