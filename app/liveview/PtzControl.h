// Pan/tilt/zoom from the main window: a pad button or an arrow key held down moves the
// camera of the channel that plays, its release stops it. The commands go out on the
// hold's own thread.
//
// A release can go astray: into a menu or a dialog that took the keyboard and the mouse,
// to another window, or to a button hidden meanwhile. So a release anywhere in the
// program counts, a menu or a dialog opening stops the motion, the window stops it on
// everything else that ends a hold (focus lost, mode, window state, channel, end), and
// the hold itself stops a motion that has had no sign of its press for its bound: a key's
// auto-repeat, or the pad button still down while the program saw the mouse stay down.
#pragma once

#include <QObject>
#include <QTimer>

#include "app/liveview/MainLayout.h"
#include "session/PtzHold.h"
#include "session/ViewMode.h"

class QAbstractButton;
class QKeyEvent;
class QWidget;

class PtzControl : public QObject {
 public:
  enum class HoldBy { Nothing, Key, Pointer };

  // window: the main window; menus and dialogs are the other windows.
  explicit PtzControl(QWidget* window);
  ~PtzControl() override;

  // A press starts the motion of a command (a pad button's or an arrow key's); button is
  // the pad button pressed.
  void Press(int command, HoldBy by = HoldBy::Key, const QAbstractButton* button = nullptr);
  void Release();
  HoldBy HeldBy() const { return held_by_; }
  // Returns once every command asked for so far has gone out.
  void Flush() { hold_.Flush(); }
  // An arrow key pressed or released in a view mode of a window of that size; false when
  // it is not an arrow key or steers nothing there. The key's auto-repeat sends nothing
  // but renews the hold.
  bool HandleArrowKey(QKeyEvent* e, core::ViewMode mode, int width, int height);

 protected:
  // Every event of the program, for the releases and the windows that open.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CheckPointer();

  QWidget* window_;
  core::PtzHold hold_;
  HoldBy held_by_ = HoldBy::Nothing;
  const QAbstractButton* button_ = nullptr;
  QTimer watch_;
  bool mouse_down_ = false, touch_down_ = false;  // as the program saw them last
};
