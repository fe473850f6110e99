// Cameras by URL in the window program, against GStreamer's RTSP server on 127.0.0.1: the
// login dialog's address box takes the URL, a missing or wrong password is said in words,
// the camera plays in the single view as a recorder's channel does, and it is remembered
// with its password sealed and forgotten again.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <fstream>
#include <sstream>

#include "app/liveview/LiveViewDlg.h"
#include "app/liveview/VideoView.h"
#include "app/login/LoginDlg.h"
#include "app/settings/LoginHistory.h"
#include "app/shell/AppScreen.h"
#include "app/shell/TarvoApp.h"
#include "tests/app/GuiSupport.h"
#include "tests/rtsp/RtspServer.h"

using guitest::ConfigHome;
using guitest::MessageCatcher;
using guitest::PumpUntil;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void UseScreen(int w, int h) {
  ScreenChoice c;
  c.kind = ScreenChoice::Kind::Window;
  c.window = QSize(w, h);
  AppScreen::Choose(c);
}

// What the dialog said after a login attempt, "" when it logged in.
QString TryLogin(CLoginDlg& dlg, const QString& address, const QString& user, const QString& password) {
  MessageCatcher messages;
  dlg.AddressBox()->setEditText(address);
  dlg.UserBox()->setText(user);
  dlg.PasswordBox()->setText(password);
  dlg.OnLogin();
  const bool ended = PumpUntil([&] { return dlg.result() == QDialog::Accepted || !messages.Texts().isEmpty(); }, 30000);
  if (!ended) return QStringLiteral("(no answer)");
  return messages.Texts().isEmpty() ? QString() : messages.Texts().join('|');
}

class UrlCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!rtsptest::ServerAvailable(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(server_.Start({"--user", "viewer", "--password", "s3cret pass"})) << server_.Error();
    UseScreen(480, 640);
  }
  QString Url(const char* path = "/h264") const { return QString::fromStdString(server_.Url()) + path; }
  ConfigHome home_;
  rtsptest::RtspServer server_;
};

TEST_F(UrlCamera, APasswordMissingOrWrongIsSaidInWords) {
  const struct {
    const char* user;
    const char* password;
    const char* said;
  } cases[] = {
      {"", "", "The camera asks for a user name and password."},
      {"viewer", "", "The camera asks for a user name and password."},
      {"viewer", "wrong", "The camera refused the user name or password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    CLoginDlg dlg;
    dlg.show();
    EXPECT_EQ(TryLogin(dlg, Url(), c.user, c.password), QString::fromUtf8(c.said));
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.Busy());
  }
  // A path the camera does not have, and an address that is no usable URL.
  CLoginDlg dlg;
  dlg.show();
  EXPECT_EQ(TryLogin(dlg, Url("/nothing"), "viewer", "s3cret pass"), "The camera has no stream at that path.");
  EXPECT_TRUE(TryLogin(dlg, "rtsp://", "", "").startsWith("This camera address cannot be used"));
  // Nothing of a failed login is remembered.
  EXPECT_EQ(ReadFile(home_.SettingsFile()).find("rtsp://"), std::string::npos);
}

TEST_F(UrlCamera, LogsInFromTheDialogPlaysAndIsRememberedSealed) {
  // The credentials written inside the URL move into their boxes.
  QString typed = Url();
  typed.replace("rtsp://", "rtsp://viewer:s3cret%20pass@");
  {
    // Already when the address box is left.
    CLoginDlg dlg;
    dlg.show();
    dlg.AddressBox()->setEditText(typed);
    emit dlg.AddressBox()->lineEdit()->editingFinished();
    EXPECT_EQ(dlg.AddressBox()->currentText(), Url());
    EXPECT_EQ(dlg.PasswordBox()->text(), "s3cret pass");
  }
  DeviceLogin taken;
  {
    CLoginDlg dlg;
    dlg.show();
    ASSERT_EQ(TryLogin(dlg, typed, "", ""), QString());
    EXPECT_EQ(dlg.AddressBox()->currentText(), Url());
    EXPECT_EQ(dlg.UserBox()->text(), "viewer");
    EXPECT_EQ(dlg.PasswordBox()->text(), "s3cret pass");
    EXPECT_FALSE(dlg.PortBox()->isEnabled());
    EXPECT_EQ(dlg.PortBox()->text().toInt(), server_.Port());
    taken = dlg.Taken();
  }
  ASSERT_TRUE(taken.Camera());
  EXPECT_EQ(taken.address, Url());

  // Remembered, the password sealed: neither in the clear nor percent-encoded in the file.
  const std::string file = ReadFile(home_.SettingsFile());
  EXPECT_NE(file.find(Url().toStdString()), std::string::npos) << file;
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
  EXPECT_EQ(file.find("%20pass"), std::string::npos) << file;
  EXPECT_NE(file.find("sbox1:"), std::string::npos) << file;

  {
    CLiveViewDlg w(taken);
    CTarvoApp::Instance().SetMainWindow(&w);
    w.show();
    ASSERT_TRUE(w.PlayChannel(0));
    EXPECT_TRUE(w.windowTitle().contains(Url())) << w.windowTitle().toStdString();
    // The status line's figures, as for a recorder's channel.
    const QRegularExpression rate("^\\d+Kbps--\\d+F/s$");
    EXPECT_TRUE(PumpUntil([&] { return rate.match(w.StatusText()).hasMatch(); }, 20000))
        << w.StatusText().toStdString();
    EXPECT_TRUE(PumpUntil([&] { return w.PicturesShown(); }, 20000));
    CTarvoApp::Instance().SetMainWindow(nullptr);
  }

  // The next dialog offers the camera with its password; forgetting it leaves nothing.
  CLoginDlg again;
  again.show();
  EXPECT_EQ(again.AddressBox()->currentText(), Url());
  EXPECT_EQ(again.UserBox()->text(), "viewer");
  EXPECT_EQ(again.PasswordBox()->text(), "s3cret pass");
  EXPECT_FALSE(again.PortBox()->isEnabled());
  ASSERT_EQ(again.AddressBox()->count(), 1);
  EXPECT_EQ(again.AddressBox()->itemText(0), Url());
  again.ForgetDevice();
  EXPECT_EQ(again.AddressBox()->count(), 0);
  EXPECT_EQ(ReadFile(home_.SettingsFile()).find("rtsp://"), std::string::npos);
}

}  // namespace
