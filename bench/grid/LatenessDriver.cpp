// bench_gui_lateness: how late a 10 ms timer on the GUI thread fires while the window
// program's grid plays and then loses its device. It logs in, fills a grid, says
// "playing" once every tile has a picture, and from then on for --seconds measures every
// tick's lateness (the time past its 10 ms); the caller pulls the cable after "playing".
// Prints {"ticks": N, "max_ms": M, "p99_ms": P}.
//
//   bench_gui_lateness --host A --port P [--tiles 4] [--seconds 60]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/grid/GridView.h"
#include "app/liveview/LiveViewDlg.h"
#include "app/shell/AppScreen.h"
#include "app/skin/SkinFrame.h"
#include "session/RecorderLink.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  QString host = QStringLiteral("127.0.0.1");
  int port = 0, tiles = 4;
  double seconds = 60;
  for (int i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--host") host = args[i + 1];
    else if (args[i] == "--port") port = args[i + 1].toInt();
    else if (args[i] == "--tiles") tiles = args[i + 1].toInt();
    else if (args[i] == "--seconds") seconds = args[i + 1].toDouble();
  }
  if (port <= 0 || grid::ValidTileCount(tiles) != tiles || seconds <= 0) {
    std::printf("usage: bench_gui_lateness --host A --port P [--tiles 4] [--seconds 60]\n");
    return 2;
  }
  ScreenChoice choice;
  choice.kind = ScreenChoice::Kind::Window;
  choice.window = QSize(640, 480);
  AppScreen::Choose(choice);
  SkinFrame::SetScreenScale(skin::ScreenScale(640, 480));
  session::DeviceClient client;
  NetLoginHandle login = 0;
  NetDeviceInfo info{};
  const QByteArray address = host.toUtf8();
  if (session::LoginDevice(address.constData(), port, "admin", "pelvo", &login, &info) != 0) {
    std::printf("login failed\n");
    return 1;
  }
  CLiveViewDlg main(host, port, "admin", "pelvo", login, info);
  main.show();
  grid::Assignment layout;
  layout.tiles = tiles;
  for (int i = 0; i < tiles; ++i) layout.channels.push_back(i < info.channelCount ? i : -1);
  main.Grid()->SetLayout(layout);
  main.ToggleGrid();

  std::vector<double> late_ms;
  late_ms.reserve(static_cast<size_t>(seconds * 100) + 16);
  QElapsedTimer since_tick, running;
  bool measuring = false;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, &app, [&] {
    if (!measuring) {
      if (!main.GridPicturesShown()) return;
      std::printf("playing\n");
      std::fflush(stdout);
      measuring = true;
      running.start();
      since_tick.start();
      return;
    }
    late_ms.push_back(std::max(0.0, since_tick.nsecsElapsed() / 1e6 - 10.0));
    since_tick.start();
    if (running.elapsed() >= seconds * 1000) app.quit();
  });
  tick.start();
  // Not playing within a minute: the numbers would say nothing.
  QTimer::singleShot(60000 + static_cast<int>(seconds * 1000), &app, &QApplication::quit);
  app.exec();
  if (late_ms.empty()) {
    std::printf("the grid never played\n");
    return 1;
  }
  std::sort(late_ms.begin(), late_ms.end());
  const double p99 = late_ms[std::min(late_ms.size() - 1, late_ms.size() * 99 / 100)];
  std::printf("{\"ticks\": %zu, \"max_ms\": %.1f, \"p99_ms\": %.1f}\n", late_ms.size(), late_ms.back(), p99);
  return 0;
}
