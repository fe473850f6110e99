/*
 * Computes the desktop layout's rectangles from the window's size and mode alone, with no widgets
 * involved.
 */
#include "app/liveview/DesktopLayout.h"

#include <algorithm>

namespace mainwin {

using core::ViewMode;
using skin::Rect;

bool UseDesktopLayout(int width, int height) { return width >= kDesktopMinWidth && height >= kDesktopMinHeight; }

// 1280 gives 256, while 800 would give 160 and is raised to 200.
int DesktopPanelWidth(int window_width) { return std::clamp(window_width / 5, 200, 320); }

DesktopRects LayoutDesktop(const DesktopInput& in) {
  DesktopRects out;
  if (in.mode == ViewMode::FullScreen) {
    out.picture = {0, 0, in.width, in.height};
    return out;
  }
  out.menu = {0, 0, in.width, in.menuHeight};
  out.status = {0, in.height - in.statusHeight, in.width, in.statusHeight};
  const int top = in.menuHeight, bottom = in.height - in.statusHeight;
  const bool ptz = in.mode == ViewMode::Ptz;
  const bool list = in.panelShown || in.mode == ViewMode::ChannelList;
  out.panel = list || ptz;
  int left = 0;
  if (out.panel) {
    const int w = DesktopPanelWidth(in.width);
    // The pad takes its height first, at most all the room between the bars, and the list gets
    // what is left. In full screen the early return leaves all but the picture empty.
    const int pad_h = ptz ? std::min(in.padHeight, bottom - top) : 0;
    if (ptz) out.pad = {0, bottom - pad_h, w, pad_h};
    if (list) out.list = {0, top, w, std::max(0, bottom - top - pad_h)};
    left = w + 1;  // a line between the panel and the picture
  }
  out.picture = {left, top, std::max(0, in.width - left), std::max(0, bottom - top)};
  return out;
}

}  // namespace mainwin
