// Pure geometry of the skinned windows: scale, frame bars, button cuts and places,
// and the login form. The widgets only apply these numbers.
#pragma once

#include <array>

namespace skin {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
  bool Empty() const { return w <= 0 || h <= 0; }
  // Left and top edges inside, right and bottom outside.
  bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// A part (x1, y1, x2, y2) of a source bitmap, in the bitmap's own pixels.
struct Cut {
  int x1, y1, x2, y2;
  int Width() const { return x2 - x1; }
  int Height() const { return y2 - y1; }
};

// min(width, height) / 240 in single precision: 1 on 240 x 320, 2 on 480 x 640.
float ScreenScale(int screen_width, int screen_height);
// A bitmap size times the scale, truncated toward zero.
int Scaled(int size, float s);

struct FrameMetrics {
  int title = 0;   // T
  int bottom = 0;  // B
  int side = 0;    // S
};
FrameMetrics FrameMetricsFor(float s);

// Cut rectangles of the buttons in their source bitmaps.
inline constexpr Cut kCutLogin{0, 0, 60, 31};       // of 160
inline constexpr Cut kCutExit{180, 0, 240, 31};     // of 160
inline constexpr Cut kCutVideo{5, 3, 51, 30};       // of 179 / 180
inline constexpr Cut kCutCamera{66, 3, 126, 30};
inline constexpr Cut kCutPtz{143, 3, 177, 30};
inline constexpr Cut kCutFull{195, 3, 237, 30};

// The close button: (20 + 2)s x 16s at the right end of the title bar.
Rect CloseButtonRect(int width, float s);

struct LoginButtons {
  Rect login, exit;
};
// The soft buttons keep a width of 60 at every scale.
LoginButtons LoginButtonRects(int width, int height, float s);

struct ToolBar {
  std::array<Rect, 4> buttons;  // Video, Camera, PTZ, Full
};
ToolBar ToolBarRects(int width, int height, float s);

// The four rows of the login form. Label and field keep their created sizes and their
// horizontal offset (field.x - label.x).
struct FormInput {
  int width = 0, height = 0, title = 0;
  int labelWidth = 0, labelHeight = 0;
  int fieldWidth = 0, fieldHeight = 0;
  int fieldOffset = 0;
};
struct FormRows {
  std::array<Rect, 4> labels, fields;
  int gap = 0;
};
FormRows LayoutLoginForm(const FormInput& in);

}  // namespace skin
