#include "app/liveview/PtzControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "session/DeviceSession.h"

namespace {

bool IsArrow(int key) {
  return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

}  // namespace

PtzControl::PtzControl(QWidget* window) : window_(window) {
  // Four looks per bound: one late timer still renews the hold in time.
  watch_.setInterval(core::PtzHold::kHoldBound / 4);
  connect(&watch_, &QTimer::timeout, this, &PtzControl::CheckPointer);
  qApp->installEventFilter(this);
}

PtzControl::~PtzControl() { qApp->removeEventFilter(this); }

void PtzControl::Press(int command, HoldBy by, const QAbstractButton* button) {
  core::DeviceSession* session = core::DeviceSession::Current();
  if (!session || !session->LoggedIn()) return;
  hold_.Press(session->LoginHandle(), session->Channel(), command);
  held_by_ = by;
  button_ = button;
  if (by == HoldBy::Pointer) watch_.start();
}

void PtzControl::Release() {
  held_by_ = HoldBy::Nothing;
  button_ = nullptr;
  watch_.stop();
  hold_.Release();
}

void PtzControl::CheckPointer() {
  if (held_by_ != HoldBy::Pointer || !hold_.Held()) {
    Release();  // released, or run out at the bound
    return;
  }
  // A button that missed its release stays down while the program saw the mouse come up.
  if (button_ && button_->isDown() && button_->isVisible() && (mouse_down_ || touch_down_)) hold_.Renew();
  else Release();
}

bool PtzControl::HandleArrowKey(QKeyEvent* e, core::ViewMode mode, int width, int height) {
  mainwin::ArrowKey arrow;
  switch (e->key()) {
    case Qt::Key_Left: arrow = mainwin::ArrowKey::Left; break;
    case Qt::Key_Up: arrow = mainwin::ArrowKey::Up; break;
    case Qt::Key_Right: arrow = mainwin::ArrowKey::Right; break;
    case Qt::Key_Down: arrow = mainwin::ArrowKey::Down; break;
    default: return false;
  }
  // Auto-repeats come as releases and presses while the key stays down: the hold goes on,
  // and each press is the sign that it still lasts.
  if (e->isAutoRepeat()) {
    if (e->type() == QEvent::KeyPress && held_by_ == HoldBy::Key) hold_.Renew();
    return true;
  }
  if (e->type() == QEvent::KeyRelease) {
    Release();
    return true;
  }
  auto command = mainwin::ArrowKeyCommand(mode, width, height, arrow);
  if (!command) return false;
  Press(*command);
  return true;
}

bool PtzControl::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: mouse_down_ = true; break;
    case QEvent::MouseButtonRelease:
      mouse_down_ = static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
      if (!mouse_down_ && held_by_ == HoldBy::Pointer) Release();
      break;
    case QEvent::TouchBegin: touch_down_ = true; break;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      touch_down_ = false;
      if (held_by_ == HoldBy::Pointer) Release();
      break;
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (held_by_ == HoldBy::Key && !key->isAutoRepeat() && IsArrow(key->key())) Release();
      break;
    }
    case QEvent::Show: {
      // A menu or a dialog takes the keyboard and the mouse: the release would be lost.
      auto* w = qobject_cast<QWidget*>(watched);
      if (held_by_ == HoldBy::Nothing || !w || !w->isWindow() || w == window_) break;
      const Qt::WindowType type = w->windowType();
      if (type == Qt::Popup || type == Qt::Dialog || type == Qt::Window || type == Qt::Sheet || type == Qt::Tool)
        Release();
      break;
    }
    default: break;
  }
  return false;
}
