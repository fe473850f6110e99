// tarvo-screenshots: renders the windows at several screen sizes to PNG files.
//   tarvo-screenshots --out DIR [--port P] [--size WxH ...] [--camera URL ...]
// With --port it logs in to a simulator on 127.0.0.1:P and also renders the main window
// in every mode with live video; with cameras by URL besides, the device list with all of
// them and a grid mixing the recorder's channels and the cameras.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QThread>
#include <cstdio>

#include "app/grid/GridView.h"
#include "app/shell/AppScreen.h"
#include "app/login/LoginDlg.h"
#include "app/shell/TarvoApp.h"
#include "session/RecorderLink.h"
#ifdef TARVO_GUI_MAIN_WINDOW
#include "app/liveview/LiveViewDlg.h"
#endif

namespace {

// Keeps the Qt event loop turning for at least ms milliseconds, so timers, repaints and results
// from other threads are handled while main waits. The body runs before the time is tested, so
// even Pump(0) makes one pass. The short sleep keeps the wait from using a whole core.
void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  do {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  } while (t.elapsed() < ms);
}

// Pumps first so that pending layout and paint events are done before the grab. A failed write is
// only reported to the caller, which notes it in the exit status and goes on with the next
// picture.
bool Save(QWidget* w, const QString& path) {
  Pump(50);
  bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "cannot write", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString out = ".";
  int port = 0;
  QList<QSize> sizes;
  QStringList cameras;
  // Options are read in pairs of name and value: a last option without a value is ignored, and an
  // unknown one is skipped together with its value.
  for (int i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--out") out = args[i + 1];
    else if (args[i] == "--port") port = args[i + 1].toInt();
    else if (args[i] == "--camera") cameras << args[i + 1];
    else if (args[i] == "--size") {
      // "480x640" splits into two parts; a value with any other number of parts adds no size.
      QStringList wh = args[i + 1].split('x');
      if (wh.size() == 2) sizes << QSize(wh[0].toInt(), wh[1].toInt());
    }
  }
  if (sizes.isEmpty()) sizes = {QSize(240, 320), QSize(480, 640), QSize(1280, 800), QSize(1920, 1080)};
  QDir().mkpath(out);

  session::DeviceClient client;
  int status = 0;
  for (const QSize& size : sizes) {
    const QString tag = QString("%1x%2").arg(size.width()).arg(size.height());
    ScreenChoice choice;
    choice.kind = ScreenChoice::Kind::Window;
    choice.window = size;
    // The screen choice is made before this pass constructs its windows.
    AppScreen::Choose(choice);
    CLoginDlg login;
    login.show();
    if (!Save(&login, out + "/login-" + tag + ".png")) status = 1;
    // Without a usable --port only the login pictures are made.
    if (port == 0) continue;
#ifdef TARVO_GUI_MAIN_WINDOW
    login.AddressBox()->setEditText("127.0.0.1");
    login.PortBox()->setText(QString::number(port));
    login.OnLogin();
    QElapsedTimer logging_in;  // the login runs on a thread of its own
    // Pump has to run during the login for Busy to be watched without freezing the dialog. After
    // 20 seconds the wait ends, and a result other than Accepted stops the whole run, unlike a
    // failed save.
    logging_in.start();
    while (login.Busy() && logging_in.elapsed() < 20000) Pump(50);
    if (login.result() != QDialog::Accepted) {
      std::printf("login to the simulator failed\n");
      return 1;
    }
    // Hidden rather than destroyed: login is declared before main, so it outlives the window built
    // from its values.
    login.hide();
    CLiveViewDlg main(login.Address(), login.Port(), login.UserName(), login.Password(), login.Login(),
                      login.Info());
    CTarvoApp::Instance().SetMainWindow(&main);
    main.show();
    Pump(200);
    if (!Save(&main, out + "/main-ptz-idle-" + tag + ".png")) status = 1;
    main.PlayChannel(0);
    // Waits up to 8 seconds for the first picture. If none comes, the window is still saved as it
    // stands.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 8000 && !main.PicturesShown()) Pump(100);
    Pump(2500);  // a status line with figures
    if (!Save(&main, out + "/main-video-" + tag + ".png")) status = 1;
    main.ShowChannelList();
    main.ChannelTree()->expandAll();
    Pump(100);
    if (!Save(&main, out + "/main-channels-" + tag + ".png")) status = 1;
    main.SwitchMode(core::ViewMode::Ptz);
    Pump(300);
    if (!Save(&main, out + "/main-ptz-" + tag + ".png")) status = 1;
    main.SwitchMode(core::ViewMode::FullScreen);
    Pump(500);
    if (!Save(&main, out + "/main-full-" + tag + ".png")) status = 1;
    main.SwitchMode(core::ViewMode::Video);
    main.ToggleGrid();
    wait.restart();
    while (wait.elapsed() < 8000 && !main.GridPicturesShown()) Pump(100);
    Pump(2500);
    if (!Save(&main, out + "/main-grid-" + tag + ".png")) status = 1;
    if (!cameras.isEmpty()) {
      // The cameras beside the recorder: the list with every device, then a grid of both kinds.
      std::vector<int> added;
      for (const QString& url : cameras) {
        CLoginDlg camera_login;
        camera_login.AddressBox()->setEditText(url);
        camera_login.OnLogin();
        logging_in.restart();
        while (camera_login.Busy() && logging_in.elapsed() < 20000) Pump(50);
        if (camera_login.result() != QDialog::Accepted) {
          std::printf("login to the camera %s failed\n", qPrintable(url));
          return 1;
        }
        // The returned numbers are kept to address each camera later, in LinkOf, PlayChannel and
        // RemoveDevice.
        added.push_back(main.AddDevice(camera_login.Taken()));
      }
      main.FillGridWithAllChannels();
      while (main.Grid()->TileCount() < 9) main.NextTileCount();
      // Skips the leading tiles that already have a channel. With four taken, tile stops at 4 and
      // the cameras' channels go on from there, up to tile 8; channels beyond that are left out.
      int tile = 0;
      while (tile < main.Grid()->TileCount() && main.Grid()->Tile(tile)->channel >= 0) ++tile;
      for (int device : added) {
        for (int channel = 0; channel < main.LinkOf(device)->Info().channel_count && tile < 9; ++channel) {
          main.Grid()->Select(tile++);
          main.PlayChannel(channel, device);
        }
      }
      main.Grid()->Select(0);
      wait.restart();
      while (wait.elapsed() < 15000 && !main.GridPicturesShown()) Pump(100);
      Pump(2500);
      if (!Save(&main, out + "/main-mixed-grid-" + tag + ".png")) status = 1;
      main.ShowChannelList();
      main.ChannelTree()->expandAll();
      Pump(300);
      if (!Save(&main, out + "/main-devices-" + tag + ".png")) status = 1;
      main.SwitchMode(core::ViewMode::Video);
      for (int device : added) main.RemoveDevice(device);
    }
    // Undoes the ToggleGrid above, so the recording picture is taken outside the grid.
    main.ToggleGrid();
    main.ToggleRecord();  // the mark on the picture
    Pump(1200);
    if (!Save(&main, out + "/main-recording-" + tag + ".png")) status = 1;
    main.ToggleRecord();
    main.close();
    // main is a local of this pass, so the application's pointer to it is cleared before it is
    // destroyed.
    CTarvoApp::Instance().SetMainWindow(nullptr);
    Pump(100);
#endif
  }
  return status;
}
