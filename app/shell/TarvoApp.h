// The application object: start-up, the one running copy per user, the main window
// and the disconnect notice from the device client.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>

#include "app/shell/AppScreen.h"
#include "session/Disconnect.h"

class QLocalServer;
#include <QWidget>

class CTarvoApp : public QObject, public core::IDeviceDisconnectHost {
  Q_OBJECT

 public:
  static CTarvoApp& Instance();

  // The start-up sequence after the QApplication exists; the program's exit code.
  int Run(const ScreenChoice& screen);

  // The window that receives the disconnect notice; null while there is none.
  void SetMainWindow(QWidget* window) {
    main_window_ = window;
    has_main_window_.store(window != nullptr);
  }
  QWidget* MainWindow() const { return main_window_; }

  // Poll thread: only posts.
  void PostDeviceDisconnected() override;

  // One running copy per user and program path: false when another copy runs and was
  // asked to come to the front.
  bool ClaimSingleInstance();
  // The name of the mark of the copy started from a program file.
  static QString InstanceName(const QString& program_path);

 protected:
  void customEvent(QEvent* event) override;

 private:
  CTarvoApp() = default;
  void RaiseWindows();

  QPointer<QWidget> main_window_;
  std::atomic<bool> has_main_window_{false};  // read by the poll thread
  QLocalServer* server_ = nullptr;
  int lock_fd_ = -1;  // held for the life of the first copy
};
