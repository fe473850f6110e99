// GoogleTest main for the window tests: a QApplication on the offscreen platform and
// the device session with its poll thread, as the program has them.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "app/shell/TarvoApp.h"
#include "session/DeviceSession.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  core::DeviceSession::Instance()->Init(core::OnDeviceDisconnected,
                                        core::DisconnectContext(&CTarvoApp::Instance()));
  int rc = RUN_ALL_TESTS();
  core::DeviceSession::Destroy();
  return rc;
}
