#include "app/liveview/MainLayout.h"

namespace mainwin {

using skin::Rect;
using skin::Scaled;

Layout LayoutMain(ViewMode mode, int width, int height, float s, int ptz_area_height) {
  const skin::FrameMetrics m = skin::FrameMetricsFor(s);
  Layout out;
  if (mode == ViewMode::FullScreen) {
    out.videoView = {0, 0, width, height};
    return out;
  }
  out.channelList = {m.side, m.title, width - 2 * m.side, height - m.title - m.bottom};
  const int h = Scaled(30, s);
  out.statusLine = {m.side + 10, m.title + 1, width - 2 * m.side - 15, h};
  int w = width - 2 * (m.side + 6);
  int avail = height - m.title - m.bottom - h - 3;
  if (mode == ViewMode::Ptz) avail -= ptz_area_height + 3;
  int v = 3 * w / 4;
  if (v > avail) {
    v = avail;
    w = 4 * v / 3;
  }
  out.videoView = {(width - w) / 2, m.title + (avail - v) / 2 + h, w, v};
  return out;
}

Rect FitPicture(int view_w, int view_h, int pic_w, int pic_h) {
  if (view_w <= 0 || view_h <= 0 || pic_w <= 0 || pic_h <= 0) return {0, 0, view_w, view_h};
  int64_t aw = pic_w, ah = pic_h;
  const double r = static_cast<double>(pic_w) / pic_h;
  auto near = [r](double shape) { return r / shape > 0.88 && r / shape < 1.12; };
  if (near(4.0 / 3.0)) aw = 4, ah = 3;
  else if (near(3.0 / 4.0)) aw = 3, ah = 4;
  int w = view_w, h = view_h;
  if (view_w * ah > view_h * aw) w = static_cast<int>(view_h * aw / ah);
  else h = static_cast<int>(view_w * ah / aw);
  // A bar of a pixel or two is rounding, not a different shape.
  if (view_w - w <= 2) w = view_w;
  if (view_h - h <= 2) h = view_h;
  return {(view_w - w) / 2, (view_h - h) / 2, w, h};
}

int PtzCommandFor(int id) {
  static constexpr int kCommands[10] = {2, 0, 3, 1, 5, 9, 7, 4, 8, 6};
  if (id < kPanLeft || id > kFocusPlus) return -1;
  return kCommands[id - kPanLeft];
}

PtzSizes PtzSizesFor(float s) {
  auto size = [s](int w, int h) { return Rect{0, 0, Scaled(w, s), Scaled(h, s)}; };
  PtzSizes sz;
  sz.left = size(45, 25);
  sz.up = size(90, 20);
  sz.right = size(45, 25);
  sz.down = size(90, 20);
  sz.minus = size(24, 18);
  sz.plus = size(24, 18);
  sz.label = size(45, 18);
  return sz;
}

PtzArea PtzAreaFor(int client_height, int bottom_bar, int pad_height) {
  PtzArea a;
  a.bottom = client_height - bottom_bar;
  a.top = client_height - client_height / 5 - bottom_bar;
  if (a.bottom - a.top < pad_height + 4) a.top = a.bottom - pad_height - 4;
  return a;
}

PtzPlacement PlacePtz(int panel_width, const PtzArea& area, const PtzSizes& sz) {
  PtzPlacement p;
  const int pad_w = sz.padWidth();
  const int pad_h = sz.padHeight();
  const int g = (panel_width - sz.rowWidth() - pad_w) / 3;
  const int y = area.top + (area.Height() - pad_h) / 2;
  auto at = [](const Rect& size, int x, int yy) { return Rect{x, yy, size.w, size.h}; };
  p.up = at(sz.up, g, y);
  p.left = at(sz.left, g, y + sz.up.h);
  p.right = at(sz.right, g + pad_w / 2, y + sz.up.h);
  p.down = at(sz.down, g, y + sz.up.h + sz.left.h);
  const int rows_x = pad_w + 2 * g;
  const int q = (pad_h - 3 * sz.minus.h) / 3;
  for (int k = 1; k <= 3; ++k) {
    int top = y + k * q + (k - 1) * sz.minus.h;
    p.minus[k - 1] = at(sz.minus, rows_x, top);
    p.labels[k - 1] = at(sz.label, rows_x + sz.minus.w, top + 2);
    p.plus[k - 1] = at(sz.plus, rows_x + sz.minus.w + sz.label.w, top);
  }
  return p;
}

Rect TiltBarHitRect(float s) {
  int x1 = Scaled(24, s), x2 = Scaled(65, s);
  return {x1, 0, x2 - x1, Scaled(20, s)};
}

std::optional<int> ArrowKeyCommand(ViewMode mode, int width, int height, ArrowKey key) {
  static constexpr int kUpright[4] = {2, 0, 3, 1};  // left, up, right, down
  static constexpr int kTurned[4] = {0, 3, 1, 2};
  const int k = static_cast<int>(key);
  if (mode == ViewMode::Ptz) return kUpright[k];
  if (mode == ViewMode::FullScreen) return width >= height ? kUpright[k] : kTurned[k];
  return std::nullopt;
}

ViewMode ModeAfterButton(ViewMode mode, ToolButton button, bool playing) {
  switch (button) {
    case ToolButton::Video: return ViewMode::Video;
    case ToolButton::Camera: return ViewMode::ChannelList;
    case ToolButton::Ptz: return mode == ViewMode::Ptz ? ViewMode::Video : ViewMode::Ptz;
    case ToolButton::Full: return playing ? ViewMode::FullScreen : mode;
  }
  return mode;
}

bool ClickGate::Accept(uint32_t now_ms) {
  if (any_ && now_ms - last_ < kMinGapMs) return false;
  any_ = true;
  last_ = now_ms;
  return true;
}

}  // namespace mainwin
