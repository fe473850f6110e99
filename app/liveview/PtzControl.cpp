#include "app/liveview/PtzControl.h"

#include <QKeyEvent>

#include "session/DeviceSession.h"

void PtzControl::Press(int command) {
  core::DeviceSession* session = core::DeviceSession::Current();
  if (!session || !session->LoggedIn()) return;
  hold_.Press(session->LoginHandle(), session->Channel(), command);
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
  // Auto-repeats come as releases and presses while the key stays down: the hold goes on.
  if (e->isAutoRepeat()) return true;
  if (e->type() == QEvent::KeyRelease) {
    Release();
    return true;
  }
  auto command = mainwin::ArrowKeyCommand(mode, width, height, arrow);
  if (!command) return false;
  Press(*command);
  return true;
}
