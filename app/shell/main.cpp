// tarvo: live video from networked video recorders and IP cameras.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "app/shell/AppScreen.h"
#include "app/shell/TarvoApp.h"

// Answers the command line and then hands the process to the application object. Help, version and
// argument errors are settled before any Qt application exists, so they work on a machine with no
// display. The exit status is 0 for help and version, 2 for bad arguments and 1 for no display;
// otherwise it is whatever Run returns.
int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (args.contains("--help") || args.contains("-h")) {
    std::printf(
        "Usage: tarvo [--window WIDTHxHEIGHT | --fullscreen]\n"
        "Live video from networked video recorders and IP cameras.\n\n"
        "  --window WxH   a window of that size, taken as the screen by every layout\n"
        "  --fullscreen   cover the whole screen\n"
        "Without either, Tarvo covers a screen up to 800 pixels on its shorter side and\n"
        "opens a 480x640 window on a larger one. Remembered logins are kept in\n"
        "$XDG_CONFIG_HOME/tarvo/tarvo.conf (default ~/.config/tarvo/tarvo.conf).\n");
    return 0;
  }
  if (args.contains("--version")) {
    std::printf("tarvo %s\n", TARVO_VERSION);
    return 0;
  }
  QString error;
  auto screen = ParseScreenArgs(args, &error);
  if (!screen) {
    std::fprintf(stderr, "tarvo: %s (see --help)\n", qPrintable(error));
    return 2;
  }
  // Qt aborts the process when it can open no display, so this is tested before QApplication is
  // built. QT_QPA_PLATFORM counts too, since a platform such as offscreen needs neither display.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "tarvo: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("tarvo");
  QApplication::setApplicationVersion(TARVO_VERSION);
  QApplication::setWindowIcon(QIcon(":/icons/tarvo-256.png"));
  return CTarvoApp::Instance().Run(*screen);
}
