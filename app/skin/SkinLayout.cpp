/*
 * Works out bar, button and form rectangles from a window size and a scale. The scale comes from
 * the shorter side, so turning the screen keeps it.
 */
#include "app/skin/SkinLayout.h"

#include <algorithm>

namespace skin {

float ScreenScale(int screen_width, int screen_height) {
  return static_cast<float>(std::min(screen_width, screen_height)) * 0.004166667f;
}

int Scaled(int size, float s) { return static_cast<int>(static_cast<float>(size) * s); }

FrameMetrics FrameMetricsFor(float s) { return {Scaled(25, s), Scaled(31, s), Scaled(4, s)}; }

Rect CloseButtonRect(int width, float s) {
  int w = Scaled(20 + 2, s);
  return {width - w - 2, 0, w, Scaled(16, s)};
}

LoginButtons LoginButtonRects(int width, int height, float s) {
  int b = FrameMetricsFor(s).bottom;
  return {{0, height - b, 60, b}, {width - 60, height - b, 60, b}};
}

ToolBar ToolBarRects(int width, int height, float s) {
  const Cut cuts[4] = {kCutVideo, kCutCamera, kCutPtz, kCutFull};
  ToolBar bar;
  int total = 0;
  for (int i = 0; i < 4; ++i) {
    bar.buttons[i].w = Scaled(cuts[i].Width(), s);
    bar.buttons[i].h = Scaled(cuts[i].Height(), s);
    bar.buttons[i].y = height - FrameMetricsFor(s).bottom + 3;
    total += bar.buttons[i].w;
  }
  // At width 240 and scale 1 the buttons take 182, so the gap is (240 - 182 - 10) / 3 = 16. The
  // last button is set from the right edge, so any remainder falls in the last gap.
  int g = (width - total - 10) / 3;
  auto& b = bar.buttons;
  b[0].x = 5;
  b[1].x = 5 + b[0].w + g;
  b[2].x = 5 + b[0].w + b[1].w + 2 * g;
  b[3].x = width - b[3].w - 5;
  return bar;
}

FormRows LayoutLoginForm(const FormInput& in) {
  FormRows rows;
  const int h = in.labelHeight;
  const int block = in.fieldOffset + in.fieldWidth;
  const int left = (in.width - block) / 2;
  int gap = 15;
  // The 45 is three gaps of 15. Four rows of 30 in 140 of free height leave 20, so the gap becomes
  // 6; with no room left it is 0.
  if (4 * h + 45 > in.height - in.title) gap = std::max(0, (in.height - in.title - 4 * h) / 3);
  rows.gap = gap;
  const int y0 = (in.height - (4 * h + 45)) / 2;
  for (int i = 0; i < 4; ++i) {
    int y = y0 + i * (h + gap);
    rows.fields[i] = {left + in.fieldOffset, y, in.fieldWidth, in.fieldHeight};
    rows.labels[i] = {left, y + 4, in.labelWidth, in.labelHeight};
  }
  return rows;
}

}  // namespace skin
