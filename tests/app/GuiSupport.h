// Helpers of the window tests: a private settings directory, answering message boxes,
// waiting while the event loop runs.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "netclient/NetClient.h"
#include "session/RecorderLink.h"

namespace guitest {

// A login as the login window makes it, for a main window to take over.
struct Login {
  NetLoginHandle handle = 0;
  NetDeviceInfo info{};
  int32_t result = -1;
};
inline Login LoginTo(uint16_t port) {
  Login l;
  l.result = session::LoginDevice("127.0.0.1", port, "admin", "pelvo", &l.handle, &l.info);
  return l;
}

// XDG_CONFIG_HOME pointed at a fresh directory for the life of the object.
class ConfigHome {
 public:
  ConfigHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-gui-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  ~ConfigHome() {
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(path_);
  }
  std::string SettingsFile() const { return path_ + "/tarvo/tarvo.conf"; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Closes every message box that opens while it lives and keeps their texts.
class MessageCatcher {
 public:
  MessageCatcher() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        titles_ << box->windowTitle();
        texts_ << box->text();
        box->accept();
      }
    });
    timer_.start();
  }
  const QStringList& Texts() const { return texts_; }
  const QStringList& Titles() const { return titles_; }

 private:
  QTimer timer_;
  QStringList texts_, titles_;
};

// Runs the event loop for at least `ms`. A last round after the time is up hands out
// what fell due meanwhile, so a thread kept off the processor for a while still sees the
// timers and queued calls of the whole span.
inline void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  do {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  } while (t.elapsed() < ms);
  QApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    Pump(20);
  }
  return true;
}

}  // namespace guitest
