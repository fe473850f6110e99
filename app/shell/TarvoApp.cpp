#include "app/shell/TarvoApp.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "app/login/LoginDlg.h"
#include "session/RecorderLink.h"

#ifdef TARVO_GUI_MAIN_WINDOW
#include "app/liveview/LiveViewDlg.h"
#define TARVO_HAVE_MAIN_WINDOW 1
#endif

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnQuitSignal(int) {
  const int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

// SIGINT and SIGTERM close the open windows, so playback stops and the login is logged out
// as when the user leaves.
void CloseWindowsOnQuitSignals(QObject* owner) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
    char buf[16];
    [[maybe_unused]] ssize_t n = read(g_signal_pipe[0], buf, sizeof buf);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    }
  });
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

CTarvoApp& CTarvoApp::Instance() {
  static CTarvoApp app;
  return app;
}

QString CTarvoApp::InstanceName(const QString& program_path) {
  const QByteArray path = program_path.toUtf8();
  const QByteArray hash = QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16);
  const QString name = QString("tarvo-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
  // In the user's own runtime directory no other user can take the name first.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/')) return QString::fromLocal8Bit(runtime) + "/" + name;
  return name;
}

namespace {

// Asks the copy listening on the name to come to the front; false when none answers.
bool AskRunningCopy(const QString& name) {
  QLocalSocket probe;
  probe.connectToServer(name);
  if (!probe.waitForConnected(250)) return false;
  probe.write("raise\n");
  probe.waitForBytesWritten(1000);
  probe.disconnectFromServer();
  return true;
}

// A lock that only one process holds at a time and that the kernel lets go of when its
// holder ends, however it ends; -1 when another process holds it or it cannot be had.
int TakeLock(const QString& path) {
  const QByteArray file = QFile::encodeName(path);
  const int fd = open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool CTarvoApp::ClaimSingleInstance() {
  const QString name = InstanceName(QCoreApplication::applicationFilePath());
  // The lock decides which copy is the first; the name only carries the request to come
  // to the front. Deciding by the name alone let two copies started together both run.
  const QString lock_path =
      (name.startsWith('/') ? name : QDir::tempPath() + "/" + name) + ".lock";
  lock_fd_ = TakeLock(lock_path);
  for (int attempt = 0; lock_fd_ < 0 && attempt < 40; ++attempt) {
    if (AskRunningCopy(name)) return false;
    QThread::msleep(250);
    lock_fd_ = TakeLock(lock_path);  // the other copy may have ended meanwhile
  }
  if (lock_fd_ >= 0) {
    // A name still there is left over from a copy that crashed: the lock was free.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
      delete server_;
      server_ = nullptr;
    }
  }
  if (server_) {
    connect(server_, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        RaiseWindows();
      }
    });
  }
  return true;
}

void CTarvoApp::RaiseWindows() {
  QWidget* w = QApplication::activeModalWidget();
  if (!w) w = main_window_;
  if (!w) return;
  w->raise();
  w->activateWindow();
}

int CTarvoApp::Run(const ScreenChoice& screen) {
  if (!ClaimSingleInstance()) {
    std::fprintf(stderr, "tarvo: already running; the running copy was brought to the front\n");
    return -1;
  }
  // Sends carry MSG_NOSIGNAL; this also keeps a closed pipe elsewhere from ending us.
  std::signal(SIGPIPE, SIG_IGN);
  CloseWindowsOnQuitSignals(this);
  AppScreen::Choose(screen);

  // The device client from here to the end; each login's link tells its own loss.
  session::DeviceClient client;

  // Logging out of the main window brings the login dialog back.
  for (bool again = true; again;) {
    again = false;
    auto* login = new CLoginDlg;
    if (login->exec() == QDialog::Accepted) {
#ifdef TARVO_HAVE_MAIN_WINDOW
      auto* main = new CLiveViewDlg(login->Taken());
      if (!AppScreen::FullScreen()) main->move(login->pos());
      SetMainWindow(main);
      QTimer::singleShot(0, main, [main] { main->PlayRememberedChannel(); });
      again = main->exec() == CLiveViewDlg::kLoggedOut;
      SetMainWindow(nullptr);
      delete main;
#endif
    }
    delete login;
  }
  return 0;
}
