// The window program's steady-state costs: handing one decoded picture to the video view
// (next to a plain copy of the same bytes), and a paint of the main window's frame from
// its cache (next to composing the frame from the skin bitmaps, what every paint would
// cost without the cache).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/skin/MainSkin.h"
#include "app/liveview/VideoView.h"

namespace {

struct Picture {
  int w, h, stride;
  std::vector<uint8_t> bytes;
  Picture(int width, int height) : w(width), h(height), stride((width * 3 + 3) & ~3) {
    bytes.resize(static_cast<size_t>(stride) * h);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  }
};

void BM_PresentToVideoView(benchmark::State& state) {
  Picture pic(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  QWidget parent;
  VideoView view(&parent);
  view.resize(220, 165);
  for (auto _ : state) {
    view.Present(pic.bytes.data(), pic.w, pic.h, pic.stride);
    QCoreApplication::processEvents();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pic.bytes.size()));
}
BENCHMARK(BM_PresentToVideoView)->Args({352, 288})->Args({704, 576});

// What a paint of the video view costs: the presented picture scaled smoothly over a
// 480 x 360 view, in the stored form (32-bit RGB) next to 24-bit BGR, which Qt would
// first convert on every paint.
void PaintScaled(benchmark::State& state, QImage::Format format) {
  QImage picture(352, 288, format);
  picture.fill(QColor(40, 160, 60));
  QImage target(480, 360, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target.rect(), picture);
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
}
void BM_PaintVideoRgb32(benchmark::State& state) { PaintScaled(state, QImage::Format_RGB32); }
void BM_PaintVideoBgr24Peer(benchmark::State& state) { PaintScaled(state, QImage::Format_BGR888); }
BENCHMARK(BM_PaintVideoRgb32);
BENCHMARK(BM_PaintVideoBgr24Peer);

void BM_MemcpyPeer(benchmark::State& state) {
  Picture pic(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<uint8_t> out(pic.bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), pic.bytes.data(), pic.bytes.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pic.bytes.size()));
}
BENCHMARK(BM_MemcpyPeer)->Args({352, 288})->Args({704, 576});

struct SkinWindow {
  QWidget window;
  MainSkin skin;
  explicit SkinWindow(int w, int h) {
    SkinFrame::SetScreenScale(std::min(w, h) / 240.0f);
    window.resize(w, h);
    skin.Init(&window);
    skin.Layout(w, h);
  }
};

void BM_PaintCachedFrame(benchmark::State& state) {
  SkinWindow sw(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  sw.skin.DrawFrame(&sw.window, sw.window.rect());
  QImage target(sw.window.size(), QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&target);
    sw.skin.PaintCached(&sw.window, p, true);
  }
}
BENCHMARK(BM_PaintCachedFrame)->Args({240, 320})->Args({480, 640});

void BM_ComposeFramePeer(benchmark::State& state) {
  SkinWindow sw(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  QRect a = sw.window.rect(), b = a.adjusted(0, 0, 0, -1);
  bool flip = false;
  for (auto _ : state) {
    // Alternating client rectangles drop the cache, so each round composes anew.
    sw.skin.DrawFrame(&sw.window, (flip = !flip) ? a : b);
  }
}
BENCHMARK(BM_ComposeFramePeer)->Args({240, 320})->Args({480, 640});

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
