// GoogleTest main for the window tests: a QApplication on the offscreen platform and
// the device client with its poll thread, as the program has them.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "app/shell/TarvoApp.h"
#include "session/RecorderLink.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  session::DeviceClient client;
  return RUN_ALL_TESTS();
}
