#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/shell/AppScreen.h"
#include "app/login/LoginDlg.h"
#include "app/settings/LoginHistory.h"
#include "app/skin/SkinButton.h"
#include "session/DeviceSession.h"
#include "tests/app/GuiSupport.h"
#include "tests/support/Devsim.h"

using guitest::ConfigHome;
using guitest::MessageCatcher;

namespace {

// The static starts the simulator on the first call and keeps it, with its port and growing log,
// for all later tests. Whoever counts log entries must therefore measure from a starting point.
devsim_test::DevsimProcess& Sim() {
  // One simulator for the suite: the factory account and a user that exists only under
  // the altered form of "abc".
  static devsim_test::DevsimProcess sim({"--channels", "2", "--user", "admin:pelvo", "--user", "def:pw"});
  return sim;
}

// A file that cannot be opened gives an empty string, not an error, so a check that some text is
// absent proves something only beside a check that other text is present.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The choice is global and stays in force after the call, so tests make it before they build a
// dialog.
void UseScreen(int w, int h) {
  ScreenChoice c;
  c.kind = ScreenChoice::Kind::Window;
  c.window = QSize(w, h);
  AppScreen::Choose(c);
}

// Sets the widgets directly, without key events. Setting the edit text does not emit the box's
// activated signal, so no remembered entry is picked on the way.
void Fill(CLoginDlg& dlg, const QString& address, const QString& port, const QString& user,
          const QString& password) {
  dlg.AddressBox()->setEditText(address);
  dlg.PortBox()->setText(port);
  dlg.UserBox()->setText(user);
  dlg.PasswordBox()->setText(password);
}

// GoogleTest builds a new fixture for each test, so every test gets its own home_, and it exists
// before SetUp runs.
class LoginDlgTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so a simulator that did not start is
  // reported once with its error instead of as a string of failed logins.
  void SetUp() override {
    ASSERT_TRUE(Sim().Running()) << Sim().Error();
    UseScreen(240, 320);
  }
  // The session is a single instance shared by the whole process; without the logout, one test's
  // login would carry over into the next.
  void TearDown() override { core::DeviceSession::Instance()->Logout(); }
  QString Port() const { return QString::number(Sim().Port()); }
  // Two remembered devices, the second used last.
  void RememberTwoDevices() {
    settings::LoginHistory history(home_.SettingsFile(), home_.Path() + "/tarvo/tarvo.key");
    history.Remember(u"10.1.1.10", 8000, u"op", u"one");
    history.Remember(u"Cam.local", 9000, u"viewer", u"two");
    ASSERT_TRUE(history.Save());
  }
  ConfigHome home_;
};

}  // namespace

TEST_F(LoginDlgTest, DefaultsWithoutASettingsFile) {
  CLoginDlg dlg;
  EXPECT_EQ(dlg.AddressBox()->currentText(), "");  // no made-up address, a hint instead
  EXPECT_FALSE(dlg.AddressBox()->lineEdit()->placeholderText().isEmpty());
  EXPECT_EQ(dlg.AddressBox()->count(), 0);
  EXPECT_EQ(dlg.PortBox()->text(), "37777");
  EXPECT_EQ(dlg.UserBox()->text(), "admin");
  EXPECT_EQ(dlg.PasswordBox()->text(), "pelvo");
  EXPECT_EQ(dlg.PasswordBox()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dlg.size(), QSize(240, 320));
}

TEST_F(LoginDlgTest, SuccessClosesWithOkRemembersAndOffersItAgain) {
  {
    CLoginDlg dlg;
    dlg.show();
    Fill(dlg, "127.0.0.1", Port(), "admin", "pelvo");
    QTest::keyClick(dlg.PasswordBox(), Qt::Key_Return);  // Enter acts as Login
    EXPECT_TRUE(guitest::PumpUntil([&] { return !dlg.Busy(); }, 15000));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(core::DeviceSession::Instance()->LoggedIn());
    EXPECT_EQ(core::DeviceSession::Instance()->ChannelCount(), 2);
  }
  const std::string text = ReadFile(home_.SettingsFile());
  EXPECT_NE(text.find("<ip>127.0.0.1</ip>"), std::string::npos);
  EXPECT_NE(text.find("<logined>1</logined>"), std::string::npos);
  // The password must not stand in the file as plain text, yet the second dialog below has to get
  // it back from there.
  EXPECT_EQ(text.find("pelvo"), std::string::npos);

  core::DeviceSession::Instance()->Logout();
  CLoginDlg again;
  EXPECT_EQ(again.AddressBox()->count(), 1);
  EXPECT_EQ(again.AddressBox()->currentText(), "127.0.0.1");
  EXPECT_EQ(again.PortBox()->text(), Port());
  EXPECT_EQ(again.PasswordBox()->text(), "pelvo");
}

TEST_F(LoginDlgTest, EnterPressedDuringTheLoginIsSwallowed) {
  // The simulator's log already holds the logins of earlier tests, so only entries from this index
  // on are counted.
  const size_t logins_before = Sim().ReadLog().size();
  {
    CLoginDlg dlg;
    dlg.show();
    dlg.PasswordBox()->setFocus();
    Fill(dlg, "127.0.0.1", Port(), "admin", "pelvo");
    // A second Enter waiting in the queue while the first login blocks.
    QCoreApplication::postEvent(dlg.PasswordBox(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    dlg.OnLogin();
    EXPECT_TRUE(guitest::PumpUntil([&] { return !dlg.Busy(); }, 15000));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // Leaves time for a wrongly started second login to reach the simulator before its log is
    // read.
    guitest::Pump(200);
  }
  size_t logins = 0;
  const auto log = Sim().ReadLog();
  for (size_t i = logins_before; i < log.size(); ++i)
    logins += log[i].direction == "ev" && log[i].event == "login";
  EXPECT_EQ(logins, 1u);
}

// "PORT" in the table is replaced in the loop by the simulator's port, which is known only at run
// time. The cases share one home_, so a settings file written by any refusal would also fail the
// cases after it.
TEST_F(LoginDlgTest, RefusalsShowTheirMessageAndStay) {
  struct Case {
    QString port, user, password, message;
  } cases[] = {
      {"", "admin", "pelvo", "Please input the device port."},
      {"PORT", "admin", "wrong", "Invalid password."},
      {"PORT", "nobody", "pelvo", "The user does not exist."},
      {QString::number(devsim_test::UnusedLocalPort()), "admin", "pelvo", "Can't find the device."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    CLoginDlg dlg;
    dlg.show();
    Fill(dlg, "127.0.0.1", c.port == "PORT" ? Port() : c.port, c.user, c.password);
    MessageCatcher messages;
    dlg.OnLogin();
    EXPECT_TRUE(guitest::PumpUntil([&] { return !dlg.Busy(); }, 15000));
    ASSERT_EQ(messages.Texts(), QStringList{c.message});
    EXPECT_EQ(messages.Titles(), QStringList{"Tarvo"});
    // Zero is also the value of QDialog::Rejected, so the result alone cannot tell a waiting
    // dialog from a dismissed one; the visibility check settles it.
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.PasswordBox()->text(), c.password);  // the fields stay as they were
    EXPECT_FALSE(std::ifstream(home_.SettingsFile()).good());
  }
}

TEST_F(LoginDlgTest, PickingAnAddressFillsTheFields) {
  RememberTwoDevices();
  CLoginDlg dlg;
  ASSERT_EQ(dlg.AddressBox()->count(), 2);
  EXPECT_EQ(dlg.AddressBox()->currentText(), "Cam.local");  // the last used
  dlg.PasswordBox()->setText("typed");
  // Emitting the signal does not move the combo box's own selection, so the new address and the
  // replaced "typed" password must come from the dialog's handler.
  emit dlg.AddressBox()->activated(0);  // as when the user picks the first entry
  EXPECT_EQ(dlg.AddressBox()->currentText(), "10.1.1.10");
  EXPECT_EQ(dlg.PortBox()->text(), "8000");
  EXPECT_EQ(dlg.UserBox()->text(), "op");
  EXPECT_EQ(dlg.PasswordBox()->text(), "one");
}

// What is typed is the address: a remembered one that it begins like, in any letter
// case, is not filled in behind it.
TEST_F(LoginDlgTest, TypedAddressIsNotCompletedFromTheList) {
  RememberTwoDevices();
  CLoginDlg dlg;
  dlg.show();
  // Keyboard focus takes effect only in the active window, so this has to come before setFocus.
  QApplication::setActiveWindow(&dlg);
  QLineEdit* edit = dlg.AddressBox()->lineEdit();
  ASSERT_NE(edit, nullptr);
  for (const QString& typed : {QString("10.1.1.1"), QString("cam")}) {
    edit->clear();
    edit->setFocus();
    QTest::keyClicks(edit, typed);
    EXPECT_EQ(dlg.AddressBox()->currentText().toStdString(), typed.toStdString());
  }
}

// The simulator knows "def" but not "abc", so the login can succeed only through the altered name.
// The first refusal must raise no message, and the history must hold "abc", not the name that
// worked.
TEST_F(LoginDlgTest, AlteredNameRetryKeepsTheNameAsTyped) {
  {
    CLoginDlg dlg;
    dlg.show();
    Fill(dlg, "127.0.0.1", Port(), "abc", "pw");
    MessageCatcher messages;
    dlg.OnLogin();
    EXPECT_TRUE(guitest::PumpUntil([&] { return !dlg.Busy(); }, 15000));
    EXPECT_TRUE(messages.Texts().isEmpty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  settings::LoginHistory history(home_.SettingsFile(), home_.Path() + "/tarvo/tarvo.key");
  history.Load();
  ASSERT_NE(history.Find(u"127.0.0.1"), nullptr);
  EXPECT_EQ(history.Find(u"127.0.0.1")->userName, u"abc");
  EXPECT_EQ(history.Find(u"127.0.0.1")->password, u"pw");
}

// A device that never answers: the window stays responsive, and each way out ends the
// login at once instead of after the ten seconds of waiting.
TEST_F(LoginDlgTest, ExitEscapeAndTheCrossGiveUpALoginUnderWay) {
  // Needs its own process, because the shared simulator answers logins.
  devsim_test::DevsimProcess silent({"--no-login-reply"});
  ASSERT_TRUE(silent.Running()) << silent.Error();
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    CLoginDlg dlg;
    dlg.show();
    Fill(dlg, "127.0.0.1", QString::number(silent.Port()), "admin", "pelvo");
    MessageCatcher messages;
    dlg.OnLogin();
    // OnLogin has to return while the login is still pending; otherwise there would be nothing to
    // give up.
    ASSERT_TRUE(dlg.Busy());
    guitest::Pump(300);  // the window answers meanwhile
    QElapsedTimer t;
    t.start();
    if (way == 0) QTest::mouseClick(dlg.Skin().ExitButton(), Qt::LeftButton);
    if (way == 1) QTest::keyClick(dlg.UserBox(), Qt::Key_Escape);
    if (way == 2) dlg.close();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(dlg.Busy());
    // Gives a late result of the abandoned login the chance to raise a message, which would fail
    // the next check.
    guitest::Pump(100);
    EXPECT_TRUE(messages.Texts().isEmpty()) << "nothing is told after giving up";
  }
  // Override cursors stack, so a single round that failed to restore its own would leave one here.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// At 240x320 the soft buttons sit flush in the bottom corners: 289 + 31 = 320 and 180 + 60 = 240.
TEST_F(LoginDlgTest, SoftButtonsAndEscape) {
  CLoginDlg dlg;
  dlg.show();
  const LoginSkin& skin = dlg.Skin();
  EXPECT_EQ(skin.LoginButton()->geometry(), QRect(0, 289, 60, 31));
  EXPECT_EQ(skin.ExitButton()->geometry(), QRect(180, 289, 60, 31));
  EXPECT_EQ(skin.CloseButton()->geometry(), QRect(216, 0, 22, 16));
  QTest::mouseClick(skin.ExitButton(), Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  CLoginDlg other;
  other.show();
  QTest::keyClick(other.UserBox(), Qt::Key_Escape);
  EXPECT_EQ(other.result(), QDialog::Rejected);
}

TEST(SkinButton, PressedLookFallsBackAfterTwoSecondsAndClickStillArrives) {
  QWidget parent;
  parent.resize(100, 100);
  SkinButton button(1, &parent);
  button.setGeometry(0, 0, 90, 20);
  // The hit part starts at x = 24, so the press at 10 misses it and the one at 40 lands, though
  // both are on the widget.
  button.SetHitRect({24, 0, 41, 20});
  parent.show();
  int clicks = 0;
  QObject::connect(&button, &SkinButton::clicked, [&] { ++clicks; });

  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));  // outside the hit part
  EXPECT_FALSE(button.PressedLook());
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks, 0);

  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(40, 10));
  EXPECT_TRUE(button.PressedLook());
  // The mouse button is still held while the look times out; the release afterwards must count as
  // a click all the same.
  guitest::Pump(SkinButton::kPressedLookMs + 200);
  EXPECT_FALSE(button.PressedLook());
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(40, 10));
  EXPECT_EQ(clicks, 1);
}

// The soft buttons keep their width while the text grows with the screen: the captions
// must still fit whole, at every scale.
TEST(LoginDlg, CaptionsFitTheirButtonsAtEveryScale) {
  guitest::ConfigHome home;
  for (QSize screen : {QSize(240, 320), QSize(480, 640), QSize(1280, 800), QSize(960, 1280)}) {
    SCOPED_TRACE(screen.width());
    UseScreen(screen.width(), screen.height());
    CLoginDlg dlg;
    dlg.show();
    for (SkinButton* b : {dlg.Skin().LoginButton(), dlg.Skin().ExitButton()}) {
      SCOPED_TRACE(b->Caption().toStdString());
      const QFontMetrics fm(b->CaptionFont());
      // Keeps four pixels free across the width: a button 60 wide allows a caption of at most 56.
      EXPECT_LE(fm.horizontalAdvance(b->Caption()), b->width() - 4);
      EXPECT_LE(fm.height(), b->height());
    }
    // One size for both, no smaller than the longer caption needs: as large as the rest
    // of the window's text, or "Login" nearly filling its button.
    SkinButton* login = dlg.Skin().LoginButton();
    EXPECT_EQ(login->CaptionFont().pixelSize(), dlg.Skin().ExitButton()->CaptionFont().pixelSize());
    // Guards against shrinking too far. A font smaller than the window's passes only if "Login"
    // takes more than two thirds of the button, so over 40 pixels when it is 60 wide.
    EXPECT_TRUE(login->CaptionFont().pixelSize() == dlg.font().pixelSize() ||
                QFontMetrics(login->CaptionFont()).horizontalAdvance("Login") > login->width() * 2 / 3);
  }
}

// Two recorders behind one address show as two entries, each filling its own port; the
// list forgets an entry from the menu and with Shift+Delete, and the file with it.
TEST_F(LoginDlgTest, AddressListKeepsPortsApartAndForgets) {
  {
    settings::LoginHistory history(home_.SettingsFile(), home_.Path() + "/tarvo/tarvo.key");
    history.Remember(u"10.1.1.10", 8001, u"second", u"two");
    history.Remember(u"10.1.1.10", 8000, u"first", u"one");
    history.Remember(u"Cam.local", 9000, u"viewer", u"three");
    ASSERT_TRUE(history.Save());
  }
  CLoginDlg dlg;
  QStringList items;
  for (int i = 0; i < dlg.AddressBox()->count(); ++i) items << dlg.AddressBox()->itemText(i);
  // Port 8001 was remembered first but is listed second, so the list does not follow the order of
  // use. The port is shown only where an address occurs twice; Cam.local goes without.
  EXPECT_EQ(items, (QStringList{"10.1.1.10:8000", "10.1.1.10:8001", "Cam.local"}));
  EXPECT_EQ(dlg.AddressBox()->currentText(), "Cam.local");
  emit dlg.AddressBox()->activated(1);
  EXPECT_EQ(dlg.AddressBox()->currentText(), "10.1.1.10");
  EXPECT_EQ(dlg.PortBox()->text(), "8001");
  EXPECT_EQ(dlg.UserBox()->text(), "second");
  // Besides checking the first entry, this leaves port 8000 in the boxes for the Forget step
  // below.
  emit dlg.AddressBox()->activated(0);
  EXPECT_EQ(dlg.PortBox()->text(), "8000");
  EXPECT_EQ(dlg.PasswordBox()->text(), "one");

  // The menu's Forget takes the device in the boxes: 10.1.1.10 port 8000.
  QAction* forget = nullptr;
  for (QAction* a : dlg.actions())
    if (a->text() == "Forget this device") forget = a;
  ASSERT_NE(forget, nullptr);
  forget->trigger();
  items.clear();
  for (int i = 0; i < dlg.AddressBox()->count(); ++i) items << dlg.AddressBox()->itemText(i);
  EXPECT_EQ(items, (QStringList{"10.1.1.10", "Cam.local"}));
  EXPECT_EQ(dlg.AddressBox()->currentText(), "10.1.1.10");  // what was typed stays

  // Shift+Delete on the highlighted entry of the open list.
  QAbstractItemView* view = dlg.AddressBox()->view();
  // Row 1 is now Cam.local. The key goes straight to the list's view, so the popup need not be
  // open.
  view->setCurrentIndex(view->model()->index(1, 0));
  QTest::keyClick(view, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(dlg.AddressBox()->count(), 1);

  // A fresh history reads the file again, which shows that both removals reached the disk and that
  // port 8001 survived the forgetting of its neighbour at the same address.
  settings::LoginHistory saved(home_.SettingsFile(), home_.Path() + "/tarvo/tarvo.key");
  saved.Load();
  ASSERT_EQ(saved.Records().size(), 1u);
  EXPECT_NE(saved.Find(u"10.1.1.10", 8001), nullptr);
}

// A settings file cut short by a bad write: the dialog tells once where the cut file was
// kept and offers the devices of the copy before it.
TEST_F(LoginDlgTest, ACutSettingsFileIsToldOnceAndTheBackupOffered) {
  RememberTwoDevices();
  {
    settings::LoginHistory history(home_.SettingsFile(), home_.Path() + "/tarvo/tarvo.key");
    history.Load();
    history.Remember(u"10.9.9.9", 1234, u"u", u"p");
    ASSERT_TRUE(history.Save());
  }
  const std::string full = ReadFile(home_.SettingsFile());
  std::ofstream(home_.SettingsFile(), std::ios::trunc) << full.substr(0, full.size() / 3);
  MessageCatcher messages;
  {
    CLoginDlg dlg;
    dlg.show();
    ASSERT_TRUE(guitest::PumpUntil([&] { return !messages.Texts().isEmpty(); }, 5000));
    EXPECT_TRUE(messages.Texts()[0].contains("tarvo.conf.broken-")) << messages.Texts()[0].toStdString();
    EXPECT_EQ(dlg.AddressBox()->count(), 2);
    EXPECT_EQ(dlg.AddressBox()->currentText(), "Cam.local");
  }
  CLoginDlg again;
  again.show();
  guitest::Pump(200);
  EXPECT_EQ(messages.Texts().size(), 1);
  EXPECT_TRUE(again.SettingsProblem().isEmpty());
}

// The port is 1 to 65535 and an address is needed: refused with a message before any
// login goes out. Ctrl+Q leaves the dialog as Exit does, from any field.
TEST_F(LoginDlgTest, PortRangeAddressAndCtrlQ) {
  const struct {
    const char* address;
    const char* port;
    const char* message;  // nullptr: the login goes ahead
  } cases[] = {
      {"127.0.0.1", "0", "The port is a number from 1 to 65535."},
      {"127.0.0.1", "65536", "The port is a number from 1 to 65535."},
      {"", "37777", "Please enter the device's address."},
      {"  ", "37777", "Please enter the device's address."},
      {"127.0.0.1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + (c.port ? c.port : "sim"));
    MessageCatcher messages;
    CLoginDlg dlg;
    dlg.show();
    Fill(dlg, c.address, c.port ? QString(c.port) : Port(), "admin", "pelvo");
    dlg.OnLogin();
    if (c.message) {
      EXPECT_FALSE(dlg.Busy());
      ASSERT_EQ(messages.Texts().size(), 1);
      EXPECT_EQ(messages.Texts()[0], c.message);
      EXPECT_TRUE(dlg.isVisible());
    } else {
      EXPECT_TRUE(guitest::PumpUntil([&] { return !dlg.Busy(); }, 15000));
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      core::DeviceSession::Instance()->Logout();
    }
  }
  // The field takes no sixth digit.
  CLoginDlg typed;
  typed.PortBox()->clear();
  QTest::keyClicks(typed.PortBox(), "999999");
  EXPECT_EQ(typed.PortBox()->text(), "99999");
  for (QWidget* field : {static_cast<QWidget*>(typed.UserBox()), static_cast<QWidget*>(typed.PortBox())}) {
    CLoginDlg dlg;
    dlg.show();
    QWidget* target = field == typed.UserBox() ? static_cast<QWidget*>(dlg.UserBox()) : dlg.PortBox();
    ASSERT_TRUE(dlg.isVisible());
    QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
  }
}

// A login that takes long shows what is going on with a Cancel; Cancel gives it up and
// leaves the dialog open for another try.
TEST_F(LoginDlgTest, ABusySignWithCancelWhileLoggingIn) {
  devsim_test::DevsimProcess silent({"--no-login-reply"});
  ASSERT_TRUE(silent.Running()) << silent.Error();
  CLoginDlg dlg;
  dlg.show();
  EXPECT_FALSE(dlg.BusySign()->isVisible());
  Fill(dlg, "127.0.0.1", QString::number(silent.Port()), "admin", "pelvo");
  MessageCatcher messages;
  dlg.OnLogin();
  ASSERT_TRUE(dlg.Busy());
  EXPECT_TRUE(dlg.BusySign()->isVisible());
  const QLabel* text = dlg.BusySign()->findChild<QLabel*>();
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text().contains("127.0.0.1")) << text->text().toStdString();
  // Inside the window, clear of the fields and the soft buttons.
  EXPECT_TRUE(dlg.rect().contains(dlg.BusySign()->geometry()));
  EXPECT_FALSE(dlg.BusySign()->geometry().intersects(dlg.PasswordBox()->geometry()));
  EXPECT_FALSE(dlg.BusySign()->geometry().intersects(dlg.Skin().LoginButton()->geometry()));
  guitest::Pump(200);
  QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
  EXPECT_FALSE(dlg.Busy());
  EXPECT_FALSE(dlg.BusySign()->isVisible());
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  guitest::Pump(100);
  EXPECT_TRUE(messages.Texts().isEmpty());
  // Another try, to a device that answers.
  Fill(dlg, "127.0.0.1", Port(), "admin", "pelvo");
  dlg.OnLogin();
  EXPECT_TRUE(guitest::PumpUntil([&] { return !dlg.Busy(); }, 15000));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}
