// Pure geometry of the main window's desktop layout: from kDesktopMinWidth logical pixels
// on, a menu bar at the top, the device list in a side panel that can be hidden (with the
// pan/tilt/zoom pad below it in PTZ), the picture or the grid in the rest, a status bar at
// the bottom. Narrower windows keep the skinned handheld layout (MainLayout).
#pragma once

#include "app/skin/SkinLayout.h"
#include "session/ViewMode.h"

namespace mainwin {

inline constexpr int kDesktopMinWidth = 1024;
inline constexpr int kDesktopMinHeight = 600;

// Whether a window of this logical size takes the desktop layout.
bool UseDesktopLayout(int width, int height);

struct DesktopInput {
  core::ViewMode mode = core::ViewMode::Video;
  int width = 0, height = 0;
  int menuHeight = 0, statusHeight = 0;
  bool panelShown = true;  // the user's choice; Camera shows it, PTZ shows the pad in it
  int padHeight = 0;       // the pad's own height
};

struct DesktopRects {
  skin::Rect menu, list, pad, picture, status;  // empty when not shown
  bool panel = false;                           // the side panel is shown
};

// The side panel's width for a window width: a fifth, within 200 and 320 pixels.
int DesktopPanelWidth(int window_width);
DesktopRects LayoutDesktop(const DesktopInput& in);

}  // namespace mainwin
