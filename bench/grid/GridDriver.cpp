// The window program's grid on the display it is given (Xvfb under scripts/bench): logs in
// to a simulator on 127.0.0.1, plays N tiles for a set time and prints, as one JSON line,
// each tile's median pictures per second (counted second by second after a warm-up).
// With --trace the first tile's pictures go to a file as they are handed to the tile, one
// "<monotonic µs> <loop position>" line each (-1 where the position is not legible); with
// --shown (and --trace) the same for the moments the window handed a paint of that tile's
// new picture to the X server, for its latency as the user sees it. --tiles 0 plays
// channel 1 in the single view instead, for --shown to compare with; it prints "picture at
// X Y W H" (screen pixels) once the view has a picture, for reading it off the screen.
// --urls adds cameras by URL as devices of their own, in the last tiles (the recorder's
// channels in the first).
//
//   bench_grid_window --port P [--tiles 0|1|4|9|16] [--seconds S] [--warmup W]
//                     [--window WxH] [--trace FILE] [--shown FILE] [--wav FILE]
//                     [--urls rtsp://...,rtsp://...]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "app/shell/AppScreen.h"
#include "app/grid/GridView.h"
#include "app/liveview/LiveViewDlg.h"
#include "app/liveview/MainLayout.h"
#include "app/login/DeviceLogin.h"
#include "app/skin/SkinFrame.h"
#include "app/shell/TarvoApp.h"
#include "app/liveview/VideoView.h"
#include "session/RecorderLink.h"
#include "player/Player.h"
#include "tools/devsim/Glyphs.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

long long NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

// The loop position the simulator draws into every picture (five digits under the channel
// name), read as bench/e2e/e2e.py reads it, from a picture whose pixel (x, y) from the
// top has the brightness bright(x, y) (the sum of its three colours); -1 when not legible.
// Matching pictures to frames by it, not by order, keeps one frame sent but not shown
// from shifting every later match by a frame period.
template <typename Bright>
int LoopPosition(int width, int height, Bright bright) {
  const int scale = height / 72;
  if (scale < 1 || 2 * scale + 29 * scale + scale / 2 >= width || 19 * scale >= height) return -1;
  int value = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t rows[7] = {};
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col) {
        const int x = 2 * scale + (i * 6 + col) * scale + scale / 2;
        const int y = 12 * scale + row * scale + scale / 2;
        if (bright(x, y) > 3 * 128) rows[row] |= 0x10 >> col;
      }
    int best = 0, best_off = 99;
    for (int d = 0; d < 10; ++d) {
      int off = 0;
      for (int row = 0; row < 7; ++row) off += __builtin_popcount(rows[row] ^ devsim::kDigitGlyphs[d][row]);
      if (off < best_off) best = d, best_off = off;
    }
    if (best_off > 3) return -1;
    value = value * 10 + best;
  }
  return value;
}

// Passes pictures on to a tile, noting when each came and which frame it was (display
// thread only; read once the player has stopped).
class TraceWindow : public platform::VideoWindow {
 public:
  explicit TraceWindow(GridTile* tile) : tile_(tile) { pictures_.reserve(1 << 16); }
  void ClientSize(int* w, int* h) const override { tile_->ClientSize(w, h); }
  bool Visible() const override { return tile_->Visible(); }
  void Present(const uint8_t* bgr, int w, int h, int stride) override {
    const long long us = NowUs();
    const int position = LoopPosition(w, h, [&](int x, int y) {
      const uint8_t* p = bgr + static_cast<size_t>(h - 1 - y) * stride + x * 3;  // bottom-up
      return p[0] + p[1] + p[2];
    });
    tile_->Present(bgr, w, h, stride);
    if (pictures_.size() < pictures_.capacity()) pictures_.push_back({tile_->PicturesPresented(), us, position});
  }
  // The loop position of the tile's picture number n, or -1.
  int PositionOf(uint64_t n) const {
    for (auto it = pictures_.rbegin(); it != pictures_.rend(); ++it)
      if (it->number == n) return it->position;
    return -1;
  }
  void Write(const char* path) const {
    if (FILE* f = std::fopen(path, "w")) {
      for (const Picture& p : pictures_) std::fprintf(f, "%lld %d\n", p.us, p.position);
      std::fclose(f);
    }
  }

 private:
  struct Picture {
    uint64_t number;
    long long us;
    int position;
  };
  GridTile* tile_;
  std::vector<Picture> pictures_;
};

// Runs a hook after every window update, once its paint has been handed to the X server.
class HookedApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* e) override {
    const bool update = e->type() == QEvent::UpdateRequest;
    const bool result = QApplication::notify(receiver, e);
    if (update && after_update) after_update();
    return result;
  }
  std::function<void()> after_update;
};

}  // namespace

int main(int argc, char** argv) {
  HookedApp app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  int port = 0, tiles = 16;
  double seconds = 20, warmup = 3;
  QString trace, shown_path, wav;
  QStringList urls;
  QSize window(1280, 800);
  settings::PictureLimit limit;  // --max-picture WxH: the menu's "Largest picture"
  for (int i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--port") port = args[i + 1].toInt();
    else if (args[i] == "--tiles") tiles = args[i + 1].toInt();
    else if (args[i] == "--seconds") seconds = args[i + 1].toDouble();
    else if (args[i] == "--warmup") warmup = args[i + 1].toDouble();
    else if (args[i] == "--trace") trace = args[i + 1];
    else if (args[i] == "--shown") shown_path = args[i + 1];
    else if (args[i] == "--wav") wav = args[i + 1];
    else if (args[i] == "--urls") urls = args[i + 1].split(',', Qt::SkipEmptyParts);
    else if (args[i] == "--max-picture") {
      const QStringList wh = args[i + 1].split('x');
      if (wh.size() == 2) limit = {wh[0].toInt(), wh[1].toInt()};
    } else if (args[i] == "--window") {
      const QStringList wh = args[i + 1].split('x');
      if (wh.size() == 2) window = QSize(wh[0].toInt(), wh[1].toInt());
    }
  }
  const bool single = tiles == 0;
  if (port <= 0 || (!single && grid::ValidTileCount(tiles) != tiles) || seconds <= 0 ||
      urls.size() > (single ? 0 : tiles)) {
    std::printf("usage: bench_grid_window --port P [--tiles 0|1|4|9|16] [--seconds S]\n");
    return 2;
  }
  ScreenChoice choice;
  choice.kind = ScreenChoice::Kind::Window;
  choice.window = window;
  AppScreen::Choose(choice);
  SkinFrame::SetScreenScale(skin::ScreenScale(window.width(), window.height()));
  session::DeviceClient client;
  NetLoginHandle login = 0;
  NetDeviceInfo info{};
  if (session::LoginDevice("127.0.0.1", port, "admin", "pelvo", &login, &info) != 0) {
    std::printf("login to the simulator failed\n");
    return 1;
  }
  int status = 0;
  {
    CLiveViewDlg main("127.0.0.1", port, "admin", "pelvo", login, info);
    main.SetPictureLimit(limit);
    CTarvoApp::Instance().SetMainWindow(&main);
    main.show();
    GridView* grid = main.Grid();
    // Without a sound card the sound still goes the whole way, into a file.
    const QByteArray sound = ("wav:" + wav).toLocal8Bit();
    if (single) {
      if (!wav.isEmpty()) Player_SetAudioDevice(sound.constData());
      main.SwitchMode(core::ViewMode::Video);
      main.PlayChannel(0);
    } else {
      grid::Assignment layout;
      layout.tiles = tiles;
      std::vector<session::DeviceLink*> sources;
      const int recorder_tiles = tiles - static_cast<int>(urls.size());
      for (int i = 0; i < recorder_tiles; ++i) {
        layout.channels.push_back(i < info.channelCount ? i : -1);
        sources.push_back(nullptr);
      }
      // Each camera is a device of its own beside the recorder, logged in as the login
      // dialog does.
      for (const QString& url : urls) {
        session::CameraAddress address;
        std::string why;
        if (!session::ParseCameraUrl(url.toStdString(), &address, &why)) {
          std::printf("%s\n", why.c_str());
          std::fflush(stdout);
          std::_Exit(2);
        }
        DeviceLogin camera;
        camera.address = QString::fromStdString(address.Shown());
        camera.port = address.Port();
        camera.camera = MakeCameraLink(address, {}, {});
        std::string reason;
        if (camera.camera->Login(&camera.camera_info, &reason) != 0) {
          std::printf("the camera %s: %s\n", address.Shown().c_str(), reason.c_str());
          std::fflush(stdout);
          std::_Exit(1);
        }
        const int device = main.AddDevice(camera);
        layout.channels.push_back(0);
        sources.push_back(device >= 0 ? main.LinkOf(device) : nullptr);
      }
      grid->SetLayout(layout, sources);
      main.ToggleGrid();
      main.SwitchMode(core::ViewMode::Video);  // the largest tiles short of full screen
      if (!wav.isEmpty())
        for (int i = 0; i < tiles; ++i) grid->Tile(i)->Player()->SetAudioDevice(sound.constData());
    }
    TraceWindow traced(grid->Tile(0));
    if (!single && !trace.isEmpty()) grid->Tile(0)->Player()->Start(0, &traced);
    struct Shown {
      long long us;
      uint64_t number;  // of the tile's or the view's pictures
      int position;     // the single view's, read at once; the tile's come from the trace
    };
    std::vector<Shown> shown;
    shown.reserve(1 << 16);
    if (!shown_path.isEmpty())
      app.after_update = [&] {
        const uint64_t n = single ? main.Video()->PicturePainted() : grid->Tile(0)->PicturePainted();
        if (!n || (!shown.empty() && shown.back().number == n) || shown.size() == shown.capacity()) return;
        int position = -1;
        if (single) {
          uint64_t newest = 0;
          const QImage picture = main.Video()->LastPicture(&newest);
          if (newest == n)  // else a newer one came since the paint
            position = LoopPosition(picture.width(), picture.height(), [&](int x, int y) {
              const QRgb c = picture.pixel(x, y);
              return qRed(c) + qGreen(c) + qBlue(c);
            });
        }
        shown.push_back({NowUs(), n, position});
      };

    std::vector<std::vector<int>> per_second(static_cast<size_t>(tiles));
    std::vector<uint64_t> last(static_cast<size_t>(tiles), 0);
    QElapsedTimer clock;
    clock.start();
    QTimer sampler;
    bool placed = false;
    QObject::connect(&sampler, &QTimer::timeout, &app, [&] {
      const bool counting = clock.elapsed() >= warmup * 1000;
      if (single && !placed) {
        uint64_t newest = 0;
        const QImage picture = main.Video()->LastPicture(&newest);
        if (newest) {
          const skin::Rect r = mainwin::FitPicture(main.Video()->width(), main.Video()->height(),
                                                   picture.width(), picture.height());
          const QPoint at = main.Video()->mapToGlobal(QPoint(r.x, r.y));
          std::printf("picture at %d %d %d %d\n", at.x(), at.y(), r.w, r.h);
          std::fflush(stdout);
          placed = true;
        }
      }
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
    app.after_update = nullptr;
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
    if (!(single ? main.PicturesShown() : main.GridPicturesShown())) status = 1;
    if (!single && !trace.isEmpty()) {
      grid->Tile(0)->Player()->Stop();
      traced.Write(trace.toLocal8Bit().constData());
    }
    if (FILE* f = shown_path.isEmpty() ? nullptr : std::fopen(shown_path.toLocal8Bit().constData(), "w")) {
      for (const Shown& s : shown)
        std::fprintf(f, "%lld %d\n", s.us, single ? s.position : traced.PositionOf(s.number));
      std::fclose(f);
    }
    main.close();
    CTarvoApp::Instance().SetMainWindow(nullptr);
  }
  return status;
}
