// The pan/tilt/zoom pad of the desktop layout: plain buttons in the desktop's style, the
// same commands as the skin's pad (the same identifiers), pressed and released through
// the window's PtzPress and PtzRelease like every other way of steering.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

class QToolButton;

class DesktopPad : public QWidget {
 public:
  // hold(id, down): a button of a mainwin::PtzId pressed or let go.
  DesktopPad(QWidget* parent, std::function<void(int, bool)> hold);
  QToolButton* Button(int id) const;
  int PreferredHeight() const;

 private:
  std::array<QToolButton*, 10> buttons_{};
};
