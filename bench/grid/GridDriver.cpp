// The window program's grid on the display it is given (Xvfb under scripts/bench): logs in
// to a simulator on 127.0.0.1, plays N tiles for a set time and prints, as one JSON line,
// each tile's median pictures per second (counted second by second after a warm-up).
// With --trace the first tile's present times go to a file, one "<monotonic µs> <n>" line
// per picture, for its latency.
//
//   bench_grid_window --port P [--tiles N] [--seconds S] [--warmup W] [--window WxH]
//                     [--trace FILE] [--wav FILE]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/AppScreen.h"
#include "app/GridView.h"
#include "app/LiveViewDlg.h"
#include "app/SkinFrame.h"
#include "app/TarvoApp.h"
#include "app/core/DeviceSession.h"
#include "app/core/Disconnect.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// Passes pictures on to a tile, noting when each came (display thread only).
class TraceWindow : public platform::VideoWindow {
 public:
  explicit TraceWindow(platform::VideoWindow* inner) : inner_(inner) { times_.reserve(1 << 16); }
  void ClientSize(int* w, int* h) const override { inner_->ClientSize(w, h); }
  bool Visible() const override { return inner_->Visible(); }
  void Present(const uint8_t* bgr, int w, int h, int stride) override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (times_.size() < times_.capacity()) times_.push_back(ts.tv_sec * 1000000LL + ts.tv_nsec / 1000);
    inner_->Present(bgr, w, h, stride);
  }
  void Write(const char* path) const {
    if (FILE* f = std::fopen(path, "w")) {
      for (size_t i = 0; i < times_.size(); ++i) std::fprintf(f, "%lld %zu\n", times_[i], i + 1);
      std::fclose(f);
    }
  }

 private:
  platform::VideoWindow* inner_;
  std::vector<long long> times_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  int port = 0, tiles = 16;
  double seconds = 20, warmup = 3;
  QString trace, wav;
  QSize window(1280, 800);
  for (int i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--port") port = args[i + 1].toInt();
    else if (args[i] == "--tiles") tiles = args[i + 1].toInt();
    else if (args[i] == "--seconds") seconds = args[i + 1].toDouble();
    else if (args[i] == "--warmup") warmup = args[i + 1].toDouble();
    else if (args[i] == "--trace") trace = args[i + 1];
    else if (args[i] == "--wav") wav = args[i + 1];
    else if (args[i] == "--window") {
      const QStringList wh = args[i + 1].split('x');
      if (wh.size() == 2) window = QSize(wh[0].toInt(), wh[1].toInt());
    }
  }
  if (port <= 0 || grid::ValidTileCount(tiles) != tiles || seconds <= 0) {
    std::printf("usage: bench_grid_window --port P [--tiles 1|4|9|16] [--seconds S]\n");
    return 2;
  }
  ScreenChoice choice;
  choice.kind = ScreenChoice::Kind::Window;
  choice.window = window;
  AppScreen::Choose(choice);
  SkinFrame::SetScreenScale(skin::ScreenScale(window.width(), window.height()));
  core::DeviceSession* session = core::DeviceSession::Instance();
  session->Init(core::OnDeviceDisconnected, core::DisconnectContext(&CTarvoApp::Instance()));
  if (session->Login("127.0.0.1", port, "admin", "pelvo") != 0) {
    std::printf("login to the simulator failed\n");
    core::DeviceSession::Destroy();
    return 1;
  }
  int status = 0;
  {
    CLiveViewDlg main("127.0.0.1", port, "admin", "pelvo");
    CTarvoApp::Instance().SetMainWindow(&main);
    main.show();
    grid::Assignment layout;
    layout.tiles = tiles;
    for (int i = 0; i < tiles; ++i) layout.channels.push_back(i < session->ChannelCount() ? i : -1);
    main.Grid()->SetLayout(layout);
    main.ToggleGrid();
    main.SwitchMode(core::ViewMode::Video);  // the largest tiles short of full screen
    GridView* grid = main.Grid();
    // Without a sound card the selected tile's sound still goes the whole way, into a file.
    if (!wav.isEmpty())
      for (int i = 0; i < tiles; ++i) grid->Tile(i)->Player().SetAudioDevice(("wav:" + wav).toLocal8Bit().constData());
    TraceWindow traced(grid->Tile(0));
    if (!trace.isEmpty()) grid->Tile(0)->Player().Start(session->LoginHandle(), 0, &traced);

    std::vector<std::vector<int>> per_second(static_cast<size_t>(tiles));
    std::vector<uint64_t> last(static_cast<size_t>(tiles), 0);
    QElapsedTimer clock;
    clock.start();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &app, [&] {
      const bool counting = clock.elapsed() >= warmup * 1000;
      for (int i = 0; i < tiles; ++i) {
        const uint64_t n = grid->Tile(i)->PicturesPresented();
        if (counting && clock.elapsed() >= (warmup + 1) * 1000)
          per_second[static_cast<size_t>(i)].push_back(static_cast<int>(n - last[static_cast<size_t>(i)]));
        last[static_cast<size_t>(i)] = n;
      }
      if (g_stop || clock.elapsed() >= (warmup + seconds) * 1000) app.quit();
    });
    sampler.start(1000);
    std::signal(SIGTERM, OnStop);
    app.exec();
    std::string fps, mean;
    for (auto& v : per_second) {
      std::sort(v.begin(), v.end());
      if (!fps.empty()) fps += ",", mean += ",";
      fps += v.empty() ? "0" : std::to_string(v[v.size() / 2]);
      double sum = 0;
      for (int n : v) sum += n;
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", v.empty() ? 0.0 : sum / static_cast<double>(v.size()));
      mean += text;
    }
    std::printf("{\"tiles\": %d, \"fps\": [%s], \"mean\": [%s]}\n", tiles, fps.c_str(), mean.c_str());
    std::fflush(stdout);
    if (!main.GridPicturesShown()) status = 1;
    if (!trace.isEmpty()) {
      grid->Tile(0)->Player().Stop();
      traced.Write(trace.toLocal8Bit().constData());
    }
    main.close();
    CTarvoApp::Instance().SetMainWindow(nullptr);
  }
  session->Logout();
  core::DeviceSession::Destroy();
  return status;
}
