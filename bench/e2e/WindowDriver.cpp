// The window program's own login dialog and main window on the display it is given
// (Xvfb under scripts/bench), logged in to a simulator on 127.0.0.1 and playing one
// channel for a set time, so its processor use and memory can be measured without a
// person clicking.
//
//   bench_e2e_window --port P [--channel N] [--seconds S] [--wav FILE] [--window WxH]
//                    [--max-picture WxH]
//   bench_e2e_window --url rtsp://127.0.0.1:P/path [--user U] ...   a camera by URL
// (its password in TARVO_PASSWORD)
// Prints "pictures shown" (or "none") and "presented N" at the end; exit 1 when the login
// fails or nothing was shown.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "app/shell/AppScreen.h"
#include "app/liveview/LiveViewDlg.h"
#include "app/liveview/VideoView.h"
#include "app/login/LoginDlg.h"
#include "app/shell/TarvoApp.h"
#include "session/RecorderLink.h"
#include "player/Player.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  int port = 0, channel = 1;
  double seconds = 30;
  QString wav, url, user;
  QSize window(480, 640);
  settings::PictureLimit limit;  // --max-picture WxH: the menu's "Largest picture"
  for (int i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--port") port = args[i + 1].toInt();
    else if (args[i] == "--channel") channel = args[i + 1].toInt();
    else if (args[i] == "--seconds") seconds = args[i + 1].toDouble();
    else if (args[i] == "--wav") wav = args[i + 1];
    else if (args[i] == "--url") url = args[i + 1];
    else if (args[i] == "--user") user = args[i + 1];
    else if (args[i] == "--max-picture") {
      const QStringList wh = args[i + 1].split('x');
      if (wh.size() == 2) limit = {wh[0].toInt(), wh[1].toInt()};
    } else if (args[i] == "--window") {
      const QStringList wh = args[i + 1].split('x');
      if (wh.size() == 2) window = QSize(wh[0].toInt(), wh[1].toInt());
    }
  }
  if ((port <= 0 && url.isEmpty()) || channel < 1 || seconds <= 0) {
    std::printf("usage: bench_e2e_window --port P | --url URL [--user U] [--channel N] [--seconds S] [--wav FILE]\n");
    return 2;
  }
  ScreenChoice choice;
  choice.kind = ScreenChoice::Kind::Window;
  choice.window = window;
  AppScreen::Choose(choice);
  session::DeviceClient client;
  // Without a sound card the sound still goes the whole way, into a file.
  if (!wav.isEmpty()) Player_SetAudioDevice(("wav:" + wav).toLocal8Bit().constData());

  int status = 0;
  {
    CLoginDlg login;
    login.show();
    if (url.isEmpty()) {
      login.AddressBox()->setEditText("127.0.0.1");
      login.PortBox()->setText(QString::number(port));
    } else {
      // The dialog's own boxes, as a user fills them for a camera.
      login.AddressBox()->setEditText(url);
      login.UserBox()->setText(user);
      login.PasswordBox()->setText(QString::fromLocal8Bit(qgetenv("TARVO_PASSWORD")));
    }
    login.OnLogin();
    // The login runs on a thread of its own; its answer comes through the event loop.
    QElapsedTimer waited;
    waited.start();
    while (login.result() != QDialog::Accepted && waited.elapsed() < 15000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (login.result() != QDialog::Accepted) {
      std::printf("login to the %s failed\n", url.isEmpty() ? "simulator" : "camera");
      return 1;
    }
    login.hide();
    CLiveViewDlg main(login.Taken());
    main.SetPictureLimit(limit);
    CTarvoApp::Instance().SetMainWindow(&main);
    main.show();
    main.PlayChannel(channel - 1);
    QTimer::singleShot(int(seconds * 1000), &app, &QApplication::quit);
    // SIGTERM ends the run as the time-out does, so the figures and the line still come.
    std::signal(SIGTERM, OnStop);
    QTimer stop_check;
    QObject::connect(&stop_check, &QTimer::timeout, &app, [&app] {
      if (g_stop) app.quit();
    });
    stop_check.start(100);
    app.exec();
    const bool shown = main.PicturesShown();
    std::printf("pictures %s\npresented %llu\n", shown ? "shown" : "none",
                static_cast<unsigned long long>(main.Video()->PicturesPresented()));
    if (!shown) status = 1;
    main.close();
    CTarvoApp::Instance().SetMainWindow(nullptr);
  }
  return status;
}
