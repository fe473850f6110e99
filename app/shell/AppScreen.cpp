/*
 * Settles once, at start-up, whether windows cover the panel or take a fixed size, and applies
 * that to each window. ParseScreenArgs makes a choice from the arguments, Choose stores it in a
 * file-wide variable with Auto resolved, and Size, FullScreen and Cover read it from there. Choose
 * needs the QGuiApplication to exist, as it asks for the primary screen.
 */
#include "app/shell/AppScreen.h"

#include <QGuiApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

namespace {
ScreenChoice g_choice;
}

std::optional<ScreenChoice> ParseScreenArgs(const QStringList& args, QString* error) {
  ScreenChoice c;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--fullscreen") {
      c.kind = ScreenChoice::Kind::FullScreen;
    } else if (a == "--window" || a.startsWith("--window=")) {
      // The separate form consumes the next argument; a missing one leaves an empty text, which
      // fails the match and ends as 0 x 0, below the 120 minimum.
      QString v = a == "--window" ? (i + 1 < args.size() ? args[++i] : QString()) : a.mid(9);
      QRegularExpressionMatch m = QRegularExpression("^(\\d{2,5})x(\\d{2,5})$").match(v);
      int w = m.hasMatch() ? m.captured(1).toInt() : 0, h = m.hasMatch() ? m.captured(2).toInt() : 0;
      if (w < 120 || h < 120 || w > 8192 || h > 8192) {
        if (error) *error = QString("--window wants WIDTHxHEIGHT, each 120 to 8192, not \"%1\"").arg(v);
        return std::nullopt;
      }
      // The last option decides the kind: a later --fullscreen overrides this but leaves the size
      // stored.
      c.kind = ScreenChoice::Kind::Window;
      c.window = QSize(w, h);
    } else {
      if (error) *error = QString("unknown argument \"%1\"").arg(a);
      return std::nullopt;
    }
  }
  return c;
}

void AppScreen::Choose(const ScreenChoice& choice) {
  g_choice = choice;
  if (g_choice.kind == ScreenChoice::Kind::Auto) {
    QScreen* screen = QGuiApplication::primaryScreen();
    QSize panel = screen ? screen->size() : QSize(480, 640);
    // The shorter side decides, so turning the panel changes nothing: 800 x 1280 goes full screen,
    // 1920 x 1080 gets a window.
    if (std::min(panel.width(), panel.height()) <= 800) {
      g_choice.kind = ScreenChoice::Kind::FullScreen;
    } else {
      g_choice.kind = ScreenChoice::Kind::Window;
      g_choice.window = QSize(480, 640);
    }
  }
}

bool AppScreen::FullScreen() { return g_choice.kind == ScreenChoice::Kind::FullScreen; }

QSize AppScreen::Size() {
  if (FullScreen()) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize(480, 640);
  }
  return g_choice.window;
}

void AppScreen::Cover(QWidget* window) {
  if (FullScreen()) {
    window->setGeometry(QRect(QPoint(0, 0), Size()));
    window->setWindowState(window->windowState() | Qt::WindowFullScreen);
  } else {
    window->resize(Size());
  }
}

void AppScreen::ActionMenu(QWidget* window) {
  window->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(window, &QWidget::customContextMenuRequested, window, [window](const QPoint& at) {
    QMenu menu(window);
    menu.setFont(window->font());
    // The actions are read at each click, so ones added later appear too; the menu does not own
    // them.
    menu.addActions(window->actions());
    menu.exec(window->mapToGlobal(at));
  });
}
