// What "the screen" is for the windows: the whole panel on a handheld-sized display,
// else a resizable window whose size every layout rule takes as the screen.
#pragma once

#include <QSize>
#include <QStringList>
#include <optional>

class QWidget;

struct ScreenChoice {
  enum class Kind { Auto, Window, FullScreen } kind = Kind::Auto;
  QSize window{480, 640};
};

// "--window WxH" and "--fullscreen"; nothing for an unknown or malformed argument list.
std::optional<ScreenChoice> ParseScreenArgs(const QStringList& args, QString* error);

class AppScreen {
 public:
  static void Choose(const ScreenChoice& choice);
  // True when the windows cover the panel.
  static bool FullScreen();
  // The screen size before any window exists.
  static QSize Size();
  // Makes a window cover the screen: full screen, or the window size at (0, 0) of the
  // desktop's free area.
  static void Cover(QWidget* window);
  // A right click (or the Menu key) opens a menu of the window's actions in the window's
  // own text size (a menu of its own would keep the desktop's small one).
  static void ActionMenu(QWidget* window);
};
