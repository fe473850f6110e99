// Pan/tilt/zoom from the main window: a pad button or an arrow key held down moves the
// camera of the channel that plays, its release stops it. The commands go out on the
// hold's own thread.
#pragma once

#include "app/liveview/MainLayout.h"
#include "session/PtzHold.h"
#include "session/ViewMode.h"

class QKeyEvent;

class PtzControl {
 public:
  // A press starts the motion of a command (a pad button's or an arrow key's).
  void Press(int command);
  void Release() { hold_.Release(); }
  // Returns once every command asked for so far has gone out.
  void Flush() { hold_.Flush(); }
  // An arrow key pressed or released in a view mode of a window of that size; false when
  // it is not an arrow key or steers nothing there. The key's auto-repeat sends nothing.
  bool HandleArrowKey(QKeyEvent* e, core::ViewMode mode, int width, int height);

 private:
  core::PtzHold hold_;
};
