// Pure geometry and rules of the main window: view modes, the 4:3 video view, the
// pan/tilt/zoom area and pad, the arrow keys and the full-screen click.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "app/skin/SkinLayout.h"
#include "session/ViewMode.h"

namespace mainwin {

using core::ViewMode;

struct Layout {
  skin::Rect statusLine, videoView, channelList;
};
// ptz_area_height counts in Ptz only.
Layout LayoutMain(ViewMode mode, int width, int height, float s, int ptz_area_height);

// Where a picture of pic_w x pic_h is drawn in a view so that it keeps its shape, with
// black bars where the shapes differ. Broadcast sizes (CIF, D1 and their kin, whose
// pixels are not square) are shown 4:3, or 3:4 when turned; others as their pixels are.
skin::Rect FitPicture(int view_w, int view_h, int pic_w, int pic_h);

// Control identifiers of the pan/tilt/zoom panel, in creation order.
enum PtzId : int {
  kPanLeft = 3000, kTiltUp, kPanRight, kTiltDown,
  kZoomMinus, kIrisMinus, kFocusMinus, kZoomPlus, kIrisPlus, kFocusPlus,
};
// The device command each button sends; -1 for an unknown identifier.
int PtzCommandFor(int id);

struct PtzSizes {
  skin::Rect left, up, right, down, minus, plus, label;  // sizes only
  int padHeight() const { return left.h + up.h + down.h; }
  int padWidth() const { return up.w; }
  int rowWidth() const { return 2 * minus.w + label.w + 2; }
};
PtzSizes PtzSizesFor(float s);

struct PtzArea {
  int top = 0, bottom = 0;  // Y0, Y1
  int Height() const { return bottom - top; }
};
PtzArea PtzAreaFor(int client_height, int bottom_bar, int pad_height);

struct PtzPlacement {
  skin::Rect up, left, right, down;
  std::array<skin::Rect, 3> minus, labels, plus;  // zoom, iris, focus
};
PtzPlacement PlacePtz(int panel_width, const PtzArea& area, const PtzSizes& sz);

// The part of the up and down bars that reacts to presses, in button coordinates.
skin::Rect TiltBarHitRect(float s);

enum class ArrowKey { Left, Up, Right, Down };
// The command an arrow key sends in a mode; nothing outside Ptz and FullScreen.
std::optional<int> ArrowKeyCommand(ViewMode mode, int width, int height, ArrowKey key);

enum class ToolButton { Video, Camera, Ptz, Full };
ViewMode ModeAfterButton(ViewMode mode, ToolButton button, bool playing);

// Clicks in the video view closer than 1300 ms to the last one acted upon are ignored.
class ClickGate {
 public:
  static constexpr uint32_t kMinGapMs = 1300;
  bool Accept(uint32_t now_ms);

 private:
  bool any_ = false;
  uint32_t last_ = 0;
};

}  // namespace mainwin
