// The window's sound keys and its "No sound" note, against the simulator.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/shell/AppScreen.h"
#include "app/liveview/LiveViewDlg.h"
#include "app/skin/SkinBitmaps.h"
#include "app/skin/SkinButton.h"
#include "app/shell/TarvoApp.h"
#include "session/DeviceSession.h"
#include "player/Player.h"
#include "player/PlayerInstance.h"
#include "tests/app/GuiSupport.h"
#include "tests/support/Devsim.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint32_t PlayerVolume() { return player::ThePlayer().Sound().Volume(); }

void UseSmallScreen() {
  ScreenChoice c;
  c.kind = ScreenChoice::Kind::Window;
  c.window = QSize(240, 320);
  AppScreen::Choose(c);
  SkinFrame::SetScreenScale(1.0f);
}

}  // namespace

TEST(SoundKeys, MuteAndVolumeReachThePlayerAndTheSettingsFile) {
  guitest::ConfigHome home;
  UseSmallScreen();
  {
    CLiveViewDlg w("127.0.0.1", 1, "admin", "pelvo");
    w.show();
    EXPECT_EQ(PlayerVolume(), 0xFFFFFFFFu);  // nothing remembered: full
    QTest::keyClick(&w, Qt::Key_M);
    EXPECT_EQ(w.StatusText(), "Sound off");
    EXPECT_EQ(PlayerVolume(), 0u);
    EXPECT_NE(ReadFile(home.SettingsFile()).find("<mute>1</mute>"), std::string::npos);
    // A volume key turns the sound back on, one step softer.
    QTest::keyClick(&w, Qt::Key_VolumeDown);
    EXPECT_EQ(w.StatusText(), "Volume 90%");
    const uint32_t v = PlayerVolume();
    EXPECT_GT(v & 0xFFFF, 0u);
    EXPECT_LT(v & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(v & 0xFFFF, v >> 16);  // both channels
    QTest::keyClick(&w, Qt::Key_Minus);
    EXPECT_EQ(w.StatusText(), "Volume 80%");
    QTest::keyClick(&w, Qt::Key_VolumeUp);
    EXPECT_EQ(w.StatusText(), "Volume 90%");
    // + of the main keyboard (Shift and =) and of the keypad, then - of the keypad.
    QTest::keyClick(&w, Qt::Key_Plus, Qt::ShiftModifier);
    EXPECT_EQ(w.StatusText(), "Volume 100%");
    QTest::keyClick(&w, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(w.StatusText(), "Volume 90%");
    QTest::keyClick(&w, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(w.StatusText(), "Volume 100%");
    QTest::keyClick(&w, Qt::Key_Minus);
    EXPECT_EQ(w.StatusText(), "Volume 90%");
    // The title bar's button mutes too, and shows the state; it stays clear of the close button.
    for (skin::BitmapId id : {skin::kSoundOn, skin::kSoundMuted}) EXPECT_FALSE(skin::LoadBitmap(id, 1).isNull()) << id;
    SkinButton* button = w.SoundButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_FALSE(button->geometry().intersects(w.Skin().CloseButton()->geometry()));
    EXPECT_FALSE(button->geometry().intersects(w.Skin().SnapshotButton()->geometry()));
    EXPECT_EQ(button->toolTip(), "Volume 90% (M; + and - for the volume)");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(w.StatusText(), "Sound off");
    EXPECT_TRUE(button->toolTip().startsWith("Sound off (M")) << button->toolTip().toStdString();
    EXPECT_EQ(PlayerVolume(), 0u);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(w.StatusText(), "Volume 90%");
  }
  Player_SetVolume(0xFFFFFFFFu);
  // The next window starts with what was chosen.
  CLiveViewDlg again("127.0.0.1", 1, "admin", "pelvo");
  EXPECT_FALSE(again.Sound().muted);
  EXPECT_EQ(again.Sound().level, 9);
  EXPECT_EQ(PlayerVolume(), again.Sound().WaveVolume());
  Player_SetVolume(0xFFFFFFFFu);
}

// A sound device that cannot be opened is said once; the figures follow, and the note
// stays for a moment before them.
TEST(SoundKeys, NoSoundDeviceIsSaidOnce) {
  guitest::ConfigHome home;
  devsim_test::DevsimProcess sim({"--channels", "1"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  UseSmallScreen();
  Player_SetAudioDevice("hw:CARD=TarvoNoSuchCard");
  ASSERT_EQ(core::DeviceSession::Instance()->Login("127.0.0.1", sim.Port(), "admin", "pelvo"), 0);
  {
    CLiveViewDlg w("127.0.0.1", sim.Port(), "admin", "pelvo");
    CTarvoApp::Instance().SetMainWindow(&w);
    w.show();
    QStringList texts;
    QObject::connect(w.findChild<QPlainTextEdit*>("statusLine"), &QPlainTextEdit::textChanged,
                     [&] {
                       if (texts.isEmpty() || texts.last() != w.StatusText()) texts << w.StatusText();
                     });
    ASSERT_TRUE(w.PlayChannel(0));
    ASSERT_TRUE(guitest::PumpUntil([&] { return texts.contains("No sound"); }, 8000)) << texts.join("|").toStdString();
    ASSERT_TRUE(guitest::PumpUntil([&] { return texts.last().contains("Kbps"); }, 8000));
    guitest::Pump(2500);
    EXPECT_EQ(texts.count("No sound"), 1) << texts.join("|").toStdString();
    CTarvoApp::Instance().SetMainWindow(nullptr);
  }
  core::DeviceSession::Instance()->Logout();
  Player_SetAudioDevice("default");
}
