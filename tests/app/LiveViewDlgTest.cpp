#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QMessageBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <map>

#include "app/grid/GridLayout.h"
#include "app/grid/GridView.h"
#include "app/shell/AppScreen.h"
#include "app/liveview/DesktopPad.h"
#include "app/liveview/LiveViewDlg.h"
#include "app/settings/LoginHistory.h"
#include "app/skin/SkinButton.h"
#include "app/shell/TarvoApp.h"
#include "app/liveview/VideoView.h"
#include "session/StatusText.h"
#include "tests/app/GuiSupport.h"
#include "tests/support/Devsim.h"

using core::ViewMode;
using devsim_test::DevsimProcess;
using devsim_test::LogEntry;
using guitest::Pump;
using guitest::PumpUntil;

namespace {

constexpr const char* kRate = "^\\d+Kbps--\\d+F/s$";

void UseScreen(int w, int h) {
  ScreenChoice c;
  c.kind = ScreenChoice::Kind::Window;
  c.window = QSize(w, h);
  AppScreen::Choose(c);
  SkinFrame::SetScreenScale(skin::ScreenScale(w, h));
}

// Logs in to the simulator and opens the main window as the start-up does.
class MainWindow {
 public:
  explicit MainWindow(const DevsimProcess& sim, int w = 240, int h = 320) {
    UseScreen(w, h);
    // A remembered record of this simulator has to come from the test itself.
    if (!qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) home_ = std::make_unique<guitest::ConfigHome>();
    const guitest::Login login = guitest::LoginTo(sim.Port());
    EXPECT_EQ(login.result, 0);
    dlg_ = std::make_unique<CLiveViewDlg>("127.0.0.1", sim.Port(), "admin", "pelvo", login.handle,
                                          login.info);
    CTarvoApp::Instance().SetMainWindow(dlg_.get());
    dlg_->show();
    QObject::connect(dlg_->findChild<QPlainTextEdit*>("statusLine"), &QPlainTextEdit::textChanged,
                     [this] { texts_ << dlg_->StatusText(); });
  }
  ~MainWindow() {
    CTarvoApp::Instance().SetMainWindow(nullptr);
    dlg_.reset();  // its link logs out
  }
  CLiveViewDlg* operator->() { return dlg_.get(); }
  CLiveViewDlg& operator*() { return *dlg_; }
  const QStringList& Texts() const { return texts_; }
  bool WaitForStatus(const QString& pattern, int ms) {
    QRegularExpression re(pattern);
    return PumpUntil([&] { return re.match(dlg_->StatusText()).hasMatch(); }, ms);
  }

 private:
  std::unique_ptr<guitest::ConfigHome> home_;
  std::unique_ptr<CLiveViewDlg> dlg_;
  QStringList texts_;
};

size_t Count(const DevsimProcess& sim, const std::string& event) {
  size_t n = 0;
  for (const LogEntry& e : sim.ReadLog())
    if (e.direction == "ev" && e.event == event) ++n;
  return n;
}

}  // namespace

TEST(LiveViewDlg, ModesButtonsAndClicks) {
  DevsimProcess sim({"--channels", "3"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim);
  // A new window: Ptz, no status line until a channel is chosen.
  EXPECT_EQ(w->Mode(), ViewMode::Ptz);
  EXPECT_FALSE(w->StatusVisible());
  EXPECT_TRUE(w->Skin().PtzButton(3000)->isVisible());
  EXPECT_EQ(w->Video()->geometry(), QRect(14, 55, 212, 159));
  // Each button answers to its own control id.
  std::map<int, QString> ids;
  for (SkinButton* b : w->findChildren<SkinButton*>()) {
    auto [at, fresh] = ids.emplace(b->Id(), b->toolTip());
    EXPECT_TRUE(fresh) << b->Id() << " twice: " << at->second.toStdString() << ", " << b->toolTip().toStdString();
  }
  EXPECT_EQ(ids.count(CLiveViewDlg::kGridButtonId), 1u);
  EXPECT_EQ(ids.count(CLiveViewDlg::kSoundButtonId), 1u);

  w->OnCommand(MainSkin::kFullId);  // nothing plays
  EXPECT_EQ(w->Mode(), ViewMode::Ptz);
  w->OnVideoClicked(10000);
  EXPECT_EQ(w->Mode(), ViewMode::Ptz);
  w->OnCommand(MainSkin::kPtzId);
  EXPECT_EQ(w->Mode(), ViewMode::Video);
  EXPECT_EQ(w->Video()->geometry(), QRect(10, 88, 220, 165));
  EXPECT_FALSE(w->Skin().PtzButton(3000)->isVisible());
  w->OnCommand(MainSkin::kPtzId);
  EXPECT_EQ(w->Mode(), ViewMode::Ptz);

  w->OnCommand(MainSkin::kCameraId);
  EXPECT_EQ(w->Mode(), ViewMode::ChannelList);
  QTreeWidget* tree = w->ChannelTree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), "camera");
  EXPECT_TRUE(root->isExpanded());
  ASSERT_EQ(root->childCount(), 1);
  QTreeWidgetItem* dvr = root->child(0);
  EXPECT_EQ(dvr->text(0), "DVR");
  EXPECT_TRUE(dvr->isExpanded());  // the channels at once
  ASSERT_EQ(dvr->childCount(), 3);
  EXPECT_EQ(dvr->child(0)->text(0), "ChannelNo1");
  EXPECT_EQ(dvr->child(2)->text(0), "ChannelNo3");
  // An entry shows the same picture whether selected or not.
  for (QTreeWidgetItem* item : {root, dvr, dvr->child(0)}) {
    const QIcon icon = item->icon(0);
    EXPECT_EQ(icon.pixmap(16, QIcon::Selected).toImage(), icon.pixmap(16, QIcon::Normal).toImage())
        << item->text(0).toStdString();
  }
  tree->setCurrentItem(dvr);  // Video on "DVR" plays nothing
  w->OnCommand(MainSkin::kVideoId);
  EXPECT_EQ(w->Mode(), ViewMode::Video);
  EXPECT_FALSE(w->Playing());

  // Clicks 1 s and 1.5 s after the first while a channel plays.
  ASSERT_TRUE(w->PlayChannel(0));
  EXPECT_EQ(w->Mode(), ViewMode::Video);
  w->OnVideoClicked(20000);
  EXPECT_EQ(w->Mode(), ViewMode::FullScreen);
  EXPECT_EQ(w->Video()->geometry(), QRect(0, 0, 240, 320));
  w->OnVideoClicked(21000);
  EXPECT_EQ(w->Mode(), ViewMode::FullScreen);
  w->OnVideoClicked(21500);
  EXPECT_EQ(w->Mode(), ViewMode::Video);
  w->OnCommand(MainSkin::kFullId);
  EXPECT_EQ(w->Mode(), ViewMode::FullScreen);
  EXPECT_FALSE(w->Skin().ToolButton(0)->isVisible());
  QTest::mouseClick(w->Video(), Qt::LeftButton);  // a tap on the picture itself
  EXPECT_EQ(w->Mode(), ViewMode::Video);
}

TEST(LiveViewDlg, PlaysAChannelAndShowsItsFigures) {
  DevsimProcess sim({"--channels", "2", "--per-channel", "2:size=704x576"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim);
  // A double click on the first channel of the list, as the user chooses it.
  w->OnCommand(MainSkin::kCameraId);
  QTreeWidgetItem* dvr = w->ChannelTree()->topLevelItem(0)->child(0);
  Pump(50);  // the list lays out its rows
  const QRect first = w->ChannelTree()->visualItemRect(dvr->child(0));
  ASSERT_FALSE(first.isEmpty());
  // A double click reaches a widget as a click followed by a double-click event.
  QTest::mouseClick(w->ChannelTree()->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_FALSE(w->Playing());  // a single click only highlights
  QTest::mouseDClick(w->ChannelTree()->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_EQ(w->Mode(), ViewMode::Video);
  EXPECT_TRUE(w->Playing());
  EXPECT_EQ(w->StatusText(), core::kTextBuffering);
  EXPECT_TRUE(w->StatusVisible());
  EXPECT_TRUE(w.WaitForStatus(kRate, 8000)) << w->StatusText().toStdString();
  EXPECT_TRUE(PumpUntil([&] { return w->PicturesShown(); }, 4000));
  QImage picture = w->Video()->LastPicture();
  ASSERT_FALSE(picture.isNull());
  // The simulator's pattern, not a black picture.
  int lit = 0;
  for (int y = 0; y < picture.height(); y += 16)
    for (int x = 0; x < picture.width(); x += 16) lit += qGray(picture.pixel(x, y)) > 40;
  EXPECT_GT(lit, 10);

  // Choosing the playing channel again does not restart it.
  const size_t opened = Count(sim, "channel_open");
  w->OnCommand(MainSkin::kCameraId);
  ASSERT_TRUE(w->PlayChannel(0));
  EXPECT_EQ(w->Mode(), ViewMode::Video);
  Pump(300);
  EXPECT_EQ(Count(sim, "channel_open"), opened);

  // The D1 channel is refused with the CIF message, over a black view; the refusal also
  // brings the window out of full screen.
  ASSERT_TRUE(w->PlayChannel(1));
  w->OnCommand(MainSkin::kFullId);
  ASSERT_EQ(w->Mode(), ViewMode::FullScreen);
  EXPECT_TRUE(w.WaitForStatus(QRegularExpression::escape(core::kTextAboveCif), 10000))
      << w->StatusText().toStdString();
  EXPECT_EQ(w->Mode(), ViewMode::Video);
  EXPECT_TRUE(w->StatusVisible());
  EXPECT_TRUE(w->Video()->LastPicture().isNull());

  // The menu's "Largest picture" raised to D1: the same channel plays, and the choice is
  // remembered.
  const uint64_t before = w->Video()->PicturesPresented();
  w->SetPictureLimit({704, 576});
  EXPECT_TRUE(PumpUntil([&] { return w->Video()->PicturesPresented() > before + 10; }, 10000));
  EXPECT_TRUE(w.WaitForStatus(kRate, 8000)) << w->StatusText().toStdString();
  settings::LoginHistory history;
  history.Load();
  EXPECT_TRUE((history.Pictures() == settings::PictureLimit{704, 576}));
  w->SetPictureLimit({});
}

TEST(LiveViewDlg, DroppedConnectionWhilePlayingPlaysAgainUpright) {
  DevsimProcess sim({"--channels", "2", "--drop-control-after", "3"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim);
  ASSERT_TRUE(w->PlayChannel(1));
  // Full screen on a portrait screen turns the picture.
  w->OnCommand(MainSkin::kFullId);
  ASSERT_EQ(w->Mode(), ViewMode::FullScreen);
  auto shape = [&](bool turned) {
    QImage p = w->Video()->LastPicture();
    return !p.isNull() && (p.height() > p.width()) == turned;
  };
  // Every login is dropped 3 s after it came up. On a slow machine the first picture can
  // come after the first drop, which left full screen: full screen again, and the next drop
  // is the one looked at.
  EXPECT_TRUE(PumpUntil([&] {
    if (w->Mode() != ViewMode::FullScreen && w->Playing()) w->OnCommand(MainSkin::kFullId);
    return w->Mode() == ViewMode::FullScreen && shape(true);
  }, 20000));
  // The silent re-login: another login and the same channel requested again.
  const size_t logins = Count(sim, "login");
  ASSERT_TRUE(PumpUntil([&] { return Count(sim, "login") > logins && Count(sim, "channel_open") > logins; }, 20000));
  EXPECT_TRUE(w->Playing());
  EXPECT_EQ(w->Mode(), ViewMode::Video);
  EXPECT_FALSE(w.Texts().contains(core::kTextDisconnected));
  QTreeWidgetItem* dvr = w->ChannelTree()->topLevelItem(0)->child(0);
  EXPECT_NE(dvr->child(1)->icon(0).cacheKey(), dvr->child(0)->icon(0).cacheKey());
  EXPECT_TRUE(PumpUntil([&] { return shape(false); }, 2500));
}

TEST(LiveViewDlg, DroppedConnectionWhileIdleThenChoosingLogsIn) {
  DevsimProcess sim({"--channels", "2", "--drop-control-after", "1"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim);
  ASSERT_TRUE(w.WaitForStatus(QRegularExpression::escape(core::kTextDisconnected), 8000));
  EXPECT_FALSE(w->LoggedIn());
  ASSERT_TRUE(w->PlayChannel(0));
  EXPECT_TRUE(w.Texts().contains(core::kTextConnecting));
  EXPECT_TRUE(w.WaitForStatus(QRegularExpression::escape(core::kTextBuffering), 8000));
  EXPECT_GE(Count(sim, "login"), 2u);
}

// The device goes away while a channel plays and comes back on the same address: the
// window keeps trying with a growing pause, says so, and plays the channel again; a lost
// stream of a login that still works comes back by itself.
TEST(LiveViewDlg, ALostStreamOrDeviceIsPlayedAgainWhenItIsBack) {
  auto sim = std::make_unique<DevsimProcess>(std::vector<std::string>{"--drop-media-after", "2"});
  ASSERT_TRUE(sim->Running()) << sim->Error();
  const std::string port = std::to_string(sim->Port());
  MainWindow w(*sim);
  ASSERT_TRUE(w->PlayChannel(0));
  ASSERT_TRUE(w.WaitForStatus(kRate, 8000));
  ASSERT_TRUE(sim->WaitForLog(devsim_test::EventNamed("fault_drop"), 5000));
  QElapsedTimer since;
  since.start();
  EXPECT_TRUE(PumpUntil([&] { return Count(*sim, "stream_start") >= 2; }, 3000))
      << "the stream is opened again";
  const qint64 reopened_ms = since.elapsed();

  sim.reset();
  ASSERT_TRUE(w.WaitForStatus("Reconnecting in \\d+ s\\.\\.\\.", 8000))
      << w->StatusLine().toStdString();
  EXPECT_FALSE(w->Playing());
  DevsimProcess back({"--port", port});
  ASSERT_TRUE(back.Running()) << back.Error();
  since.restart();
  EXPECT_TRUE(w.WaitForStatus(kRate, 20000)) << w->StatusLine().toStdString();
  EXPECT_TRUE(w->Playing());
  std::printf("media drop -> stream open again %lld ms; device back -> figures shown %lld ms\n",
              static_cast<long long>(reopened_ms), static_cast<long long>(since.elapsed()));
}

TEST(LiveViewDlg, PtzButtonAndArrowKeySendStepsToTheLastChannel) {
  DevsimProcess sim({"--channels", "3"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim);
  ASSERT_EQ(w->Mode(), ViewMode::Ptz);
  auto ptz = [](const LogEntry& e) { return e.direction == "rx" && e.command == 0x12; };
  // Each tap is let out before the next (taps of one motion closer than a step join).
  size_t steps = 0;
  auto tapped = [&] { sim.WaitForCount(ptz, 2 * ++steps, 3000); };
  QTest::mouseClick(w->Skin().PtzButton(3003), Qt::LeftButton);  // nothing chosen yet: channel 0
  tapped();
  ASSERT_TRUE(w->PlayChannel(2));
  w->OnCommand(MainSkin::kPtzId);
  ASSERT_EQ(w->Mode(), ViewMode::Ptz);
  SkinButton* up = w->Skin().PtzButton(3001);
  QTest::mouseClick(up, Qt::LeftButton, {}, QPoint(10, 5));  // the outer end: nothing
  QTest::mouseClick(up, Qt::LeftButton, {}, QPoint(up->width() / 2, 5));
  tapped();
  auto tap = [&](Qt::Key key) {
    QTest::keyClick(&*w, key);
    tapped();
  };
  tap(Qt::Key_Left);
  tap(Qt::Key_Right);
  // Full screen on a portrait screen turns the keys with the picture.
  w->OnCommand(MainSkin::kFullId);
  ASSERT_EQ(w->Mode(), ViewMode::FullScreen);
  tap(Qt::Key_Up);
  tap(Qt::Key_Left);
  const struct {
    int64_t channel, code;
  } want[] = {{0, 1}, {2, 0}, {2, 2}, {2, 3}, {2, 3}, {2, 0}};
  const size_t n = std::size(want) * 2;
  std::vector<LogEntry> got = sim.WaitForCount(ptz, n, 5000);
  ASSERT_EQ(got.size(), n);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].GetInt("stop"), static_cast<int64_t>(i % 2));
    EXPECT_EQ(got[i].GetInt("channel"), want[i / 2].channel);
    EXPECT_EQ(got[i].GetInt("code"), want[i / 2].code);
  }
  Pump(200);
  EXPECT_EQ(sim.WaitForCount(ptz, n + 1, 1).size(), n);
}

// The copies a test starts meet only each other: the one-copy mark lives in the runtime
// directory, here a fresh one per test, so tests running side by side (or a tarvo the
// developer has open) do not count.
class TarvoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    had_runtime_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    saved_runtime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(home_.Path()));
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("QT_QPA_PLATFORM", "offscreen");
  }
  void TearDown() override {
    if (had_runtime_) qputenv("XDG_RUNTIME_DIR", saved_runtime_);
    else qunsetenv("XDG_RUNTIME_DIR");
  }
  std::unique_ptr<QProcess> Start() {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env_);
    p->start(program_, {"--window", "240x320"});
    return p;
  }

  const QString program_ = TARVO_BINARY_DIR "/app/tarvo";
  guitest::ConfigHome home_;
  QProcessEnvironment env_;
  bool had_runtime_ = false;
  QByteArray saved_runtime_;
};

TEST_F(TarvoProgram, SecondStartRaisesTheFirstAndExitsTermEndsCleanly) {
  std::unique_ptr<QProcess> first = Start();
  ASSERT_TRUE(first->waitForStarted(5000));
  const QString name = CTarvoApp::InstanceName(QFileInfo(program_).canonicalFilePath());
  ASSERT_TRUE(PumpUntil([&] {
    QLocalSocket probe;
    probe.connectToServer(name);
    bool up = probe.waitForConnected(100);
    probe.abort();
    return up;
  }, 10000));
  std::unique_ptr<QProcess> second = Start();
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitCode(), 255);
  EXPECT_TRUE(second->readAllStandardError().contains("already running; the running copy was brought to the front"));
  EXPECT_EQ(first->state(), QProcess::Running);
  first->terminate();  // SIGTERM closes the login dialog: the ordinary end
  ASSERT_TRUE(first->waitForFinished(5000));
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);
}

// Copies started at the same moment: one runs, every other one exits with -1.
// A FIFO where the settings file belongs once hung the start in open(), deaf to SIGTERM:
// now the program says so and runs, and SIGTERM ends it as usual.
TEST_F(TarvoProgram, AFifoInPlaceOfTheSettingsFileIsRefusedWithAMessage) {
  const std::string conf = home_.SettingsFile();
  std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
  ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0);
  std::unique_ptr<QProcess> p = Start();
  ASSERT_TRUE(p->waitForStarted(5000));
  QByteArray err;
  ASSERT_TRUE(PumpUntil([&] {
    err += p->readAllStandardError();
    return err.contains("not a regular file");
  }, 20000)) << err.constData();
  p->terminate();
  ASSERT_TRUE(p->waitForFinished(10000));
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_TRUE(std::filesystem::is_fifo(conf));
}

TEST_F(TarvoProgram, CopiesStartedTogetherLeaveOneRunning) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<QProcess>> copies;
    for (int i = 0; i < 4; ++i) copies.push_back(Start());
    auto ended = [&] {
      int n = 0;
      for (auto& c : copies) n += c->state() == QProcess::NotRunning;
      return n;
    };
    EXPECT_TRUE(PumpUntil([&] { return ended() == 3; }, 10000));
    Pump(300);  // a second survivor would have shown by now
    int running = 0;
    for (auto& c : copies) {
      if (c->state() == QProcess::NotRunning) EXPECT_EQ(c->exitCode(), 255);
      else ++running;
    }
    EXPECT_EQ(running, 1);
    for (auto& c : copies) {
      c->terminate();
      c->waitForFinished(5000);
    }
  }
}

namespace {

// Where a key goes in a mode: the list has the focus while it is shown.
QWidget* KeyTarget(CLiveViewDlg& w) {
  return w.Mode() == ViewMode::ChannelList ? static_cast<QWidget*>(w.ChannelTree())
                                           : static_cast<QWidget*>(&w);
}

void SendKey(QWidget* target, int key, Qt::KeyboardModifiers mods, QEvent::Type type,
             bool auto_repeat = false) {
  QKeyEvent e(type, key, mods, QString(), auto_repeat);
  QApplication::sendEvent(target, &e);
}

bool IsPtz(const LogEntry& e) { return e.direction == "rx" && e.command == 0x12; }

}  // namespace

// What every key does in every mode: nothing ends the program but Ctrl+Q.
TEST(LiveViewDlg, KeysPerMode) {
  DevsimProcess sim({"--channels", "3"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  struct Case {
    ViewMode mode;
    int key;
    Qt::KeyboardModifiers mods;
    ViewMode after;
    int playing_channel;  // -1: the first channel still plays
    bool open;
  } cases[] = {
      {ViewMode::FullScreen, Qt::Key_Escape, Qt::NoModifier, ViewMode::Video, -1, true},
      {ViewMode::Video, Qt::Key_Escape, Qt::NoModifier, ViewMode::Video, -1, true},
      {ViewMode::Ptz, Qt::Key_Escape, Qt::NoModifier, ViewMode::Ptz, -1, true},
      {ViewMode::ChannelList, Qt::Key_Escape, Qt::NoModifier, ViewMode::ChannelList, -1, true},
      {ViewMode::ChannelList, Qt::Key_Return, Qt::NoModifier, ViewMode::Video, 2, true},
      {ViewMode::ChannelList, Qt::Key_Enter, Qt::KeypadModifier, ViewMode::Video, 2, true},
      {ViewMode::Video, Qt::Key_Return, Qt::NoModifier, ViewMode::Video, -1, true},
      {ViewMode::Ptz, Qt::Key_Enter, Qt::KeypadModifier, ViewMode::Ptz, -1, true},
      {ViewMode::FullScreen, Qt::Key_Return, Qt::NoModifier, ViewMode::FullScreen, -1, true},
      {ViewMode::Video, Qt::Key_F11, Qt::NoModifier, ViewMode::FullScreen, -1, true},
      {ViewMode::FullScreen, Qt::Key_F11, Qt::NoModifier, ViewMode::Video, -1, true},
      {ViewMode::Video, Qt::Key_Q, Qt::NoModifier, ViewMode::Video, -1, true},
      {ViewMode::Video, Qt::Key_Q, Qt::ControlModifier, ViewMode::Video, -1, false},
      {ViewMode::ChannelList, Qt::Key_Q, Qt::ControlModifier, ViewMode::ChannelList, -1, false},
      {ViewMode::FullScreen, Qt::Key_Q, Qt::ControlModifier, ViewMode::FullScreen, -1, false},
      // The tool bar's modes from the keyboard; V in the list is the Video button.
      {ViewMode::Video, Qt::Key_C, Qt::NoModifier, ViewMode::ChannelList, -1, true},
      {ViewMode::ChannelList, Qt::Key_V, Qt::NoModifier, ViewMode::Video, 2, true},
      {ViewMode::Video, Qt::Key_P, Qt::NoModifier, ViewMode::Ptz, -1, true},
      {ViewMode::Ptz, Qt::Key_P, Qt::NoModifier, ViewMode::Video, -1, true},
      {ViewMode::FullScreen, Qt::Key_V, Qt::NoModifier, ViewMode::Video, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " key " << c.key
                                    << " mods " << c.mods.toInt());
    MainWindow w(sim);
    ASSERT_TRUE(w->PlayChannel(0));
    if (c.mode == ViewMode::ChannelList) {
      w->ShowChannelList();
      QTreeWidgetItem* dvr = w->ChannelTree()->topLevelItem(0)->child(0);
      w->ChannelTree()->setCurrentItem(dvr->child(2));
    } else if (c.mode != ViewMode::Video) {
      w->SwitchMode(c.mode);
    }
    ASSERT_EQ(w->Mode(), c.mode);
    QTest::keyClick(KeyTarget(*w), static_cast<Qt::Key>(c.key), c.mods);
    EXPECT_EQ(w->isVisible(), c.open);
    if (!c.open) {
      EXPECT_EQ(w->result(), QDialog::Rejected);
      continue;
    }
    EXPECT_EQ(w->Mode(), c.after);
    EXPECT_TRUE(w->Playing());
    EXPECT_EQ(w->PtzChannel(), c.playing_channel < 0 ? 0 : c.playing_channel);
  }
}

// A held arrow key with its auto-repeats: one start, and the stop soon after the release;
// the window goes on painting meanwhile.
TEST(LiveViewDlg, HeldArrowKeyAndButtonMoveUntilReleased) {
  DevsimProcess sim({"--channels", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim);
  ASSERT_TRUE(w->PlayChannel(1));
  w->SwitchMode(ViewMode::Ptz);
  ASSERT_TRUE(PumpUntil([&] { return w->PicturesShown(); }, 8000));

  int64_t code = -1;
  auto hold = [&](const std::function<void()>& press, const std::function<void()>& repeat,
                  const std::function<void()>& release) {
    const size_t before = sim.WaitForCount(IsPtz, 0, 0).size();
    press();
    const uint64_t pictures = w->Video()->PicturesPresented();
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 1200) {
      repeat();
      Pump(33);  // the X server's auto-repeat rate
    }
    // Pictures kept coming while the key was held: nothing waited on the GUI thread.
    EXPECT_GT(w->Video()->PicturesPresented(), pictures + 5);
    release();
    const int64_t released_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
    std::vector<LogEntry> got = sim.WaitForCount(IsPtz, before + 2, 3000);
    Pump(500);
    got = sim.WaitForCount(IsPtz, before + 3, 1);
    ASSERT_EQ(got.size(), before + 2) << "one start and one stop per hold";
    EXPECT_EQ(got[before].GetInt("stop"), 0);
    EXPECT_EQ(got[before + 1].GetInt("stop"), 1);
    EXPECT_EQ(got[before + 1].GetInt("channel"), 1);
    EXPECT_LE(got[before + 1].time_ms - released_ms, 300);
    EXPECT_GE(got[before + 1].time_ms - got[before].time_ms, 1000);
    code = got[before].GetInt("code");
  };
  QWidget* target = &*w;
  hold([&] { SendKey(target, Qt::Key_Left, {}, QEvent::KeyPress); },
                      [&] {
                        SendKey(target, Qt::Key_Left, {}, QEvent::KeyRelease, true);
                        SendKey(target, Qt::Key_Left, {}, QEvent::KeyPress, true);
                      },
                      [&] { SendKey(target, Qt::Key_Left, {}, QEvent::KeyRelease); });
  EXPECT_EQ(code, 2);
  // The same with the mouse on the zoom-plus button, and with a finger on the focus-plus
  // button of a touch screen.
  SkinButton* zoom_in = w->Skin().PtzButton(3007);
  hold([&] { QTest::mousePress(zoom_in, Qt::LeftButton); }, [] {},
              [&] { QTest::mouseRelease(zoom_in, Qt::LeftButton); });
  EXPECT_EQ(code, 4);
  static QPointingDevice* screen = QTest::createTouchDevice();
  SkinButton* focus_in = w->Skin().PtzButton(3009);
  const QPoint at = focus_in->rect().center();
  hold([&] { QTest::touchEvent(focus_in, screen).press(0, at, focus_in); },
       [&] { QTest::touchEvent(focus_in, screen).move(0, at + QPoint(1, 0), focus_in); },
       [&] { QTest::touchEvent(focus_in, screen).release(0, at, focus_in); });
  EXPECT_EQ(code, 7);  // focus plus, command 6, is 7 on the wire
}

// On a screen of another shape than the picture, full screen shows it whole with black
// bars; a portrait handheld still turns it to fill the panel.
TEST(LiveViewDlg, FullScreenKeepsThePictureShape) {
  DevsimProcess sim({"--channels", "1"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const struct {
    int w, h;
    int bar;  // width of each side bar
  } screens[] = {{1280, 800, 106}, {240, 320, 0}};
  for (const auto& sc : screens) {
    SCOPED_TRACE(sc.w);
    MainWindow w(sim, sc.w, sc.h);
    ASSERT_TRUE(w->PlayChannel(0));
    w->SwitchMode(ViewMode::FullScreen);
    ASSERT_TRUE(PumpUntil([&] { return w->PicturesShown(); }, 8000));
    Pump(300);
    const QImage shot = w->Video()->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(sc.w, sc.h));
    auto column_lit = [&](int x) {
      int lit = 0;
      for (int y = 0; y < shot.height(); y += 8) lit += qGray(shot.pixel(x, y)) > 40;
      return lit;
    };
    if (sc.bar > 0) {
      EXPECT_EQ(column_lit(sc.bar - 3), 0);
      EXPECT_EQ(column_lit(sc.w - sc.bar + 2), 0);
    }
    EXPECT_GT(column_lit(sc.bar + 4), 5);
    EXPECT_GT(column_lit(sc.w - sc.bar - 5), 5);
  }
}

// The window names what it shows; the channel played last on a device plays again on the
// next start, on that device only.
TEST(LiveViewDlg, NamesTheChannelAndRemembersItPerDevice) {
  DevsimProcess sim({"--channels", "3"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const QString device = QString("127.0.0.1:%1").arg(sim.Port());
  const QString dash = QString::fromUtf8(" \u2014 ");
  guitest::ConfigHome home;
  settings::LoginHistory history;
  history.Remember(u"127.0.0.1", sim.Port(), u"admin", u"pelvo");
  history.Remember(u"127.0.0.1", sim.Port() + 1, u"admin", u"pelvo");  // another one, same address
  ASSERT_TRUE(history.Save());
  {
    MainWindow w(sim);
    EXPECT_EQ(w->windowTitle(), "Tarvo" + dash + device);
    EXPECT_FALSE(w->PlayRememberedChannel());
    ASSERT_TRUE(w->PlayChannel(1));
    EXPECT_EQ(w->windowTitle(), "Tarvo" + dash + device + dash + "Channel 2");
    EXPECT_EQ(w->StatusText(), core::kTextBuffering);
    EXPECT_TRUE(w->StatusLine().contains(device + dash + "Channel 2"));
    // Only for a while: then the line is the status alone.
    EXPECT_TRUE(PumpUntil([&] { return w->StatusLine() == w->StatusText(); }, 5000));
  }
  settings::LoginHistory again;
  again.Load();
  ASSERT_NE(again.Find(u"127.0.0.1", sim.Port()), nullptr);
  EXPECT_EQ(again.Find(u"127.0.0.1", sim.Port())->channel, 1);
  EXPECT_EQ(again.Find(u"127.0.0.1", sim.Port() + 1)->channel, -1);
  {
    MainWindow w(sim);
    ASSERT_TRUE(w->PlayRememberedChannel());
    EXPECT_TRUE(w->Playing());
    EXPECT_EQ(w->Mode(), ViewMode::Video);
    EXPECT_EQ(w->PtzChannel(), 1);
    EXPECT_TRUE(w->windowTitle().endsWith("Channel 2"));
  }
}

// S writes the picture shown as a PNG, R records the channel's bytes in a form that
// tarvo-cli play shows again, with a mark on the picture meanwhile.
TEST(LiveViewDlg, SnapshotAndRecordWriteFilesThatReadBack) {
  DevsimProcess sim({"--channels", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  guitest::ConfigHome media;
  const QString pictures = QString::fromStdString(media.Path()) + "/Pics";
  const QString videos = QString::fromStdString(media.Path()) + "/Vids";
  qputenv("XDG_PICTURES_DIR", pictures.toUtf8());
  qputenv("XDG_VIDEOS_DIR", videos.toUtf8());
  MainWindow w(sim);
  QTest::keyClick(&*w, Qt::Key_S);  // nothing plays
  EXPECT_EQ(w->StatusLine(), "No picture to save");
  ASSERT_TRUE(w->PlayChannel(1));
  ASSERT_TRUE(PumpUntil([&] { return w->PicturesShown(); }, 8000));

  QTest::keyClick(&*w, Qt::Key_S);
  QStringList shots = QDir(pictures + "/Tarvo").entryList({"*.png"}, QDir::Files);
  ASSERT_EQ(shots.size(), 1);
  const QString prefix = QString("tarvo-127.0.0.1-%1-ch2-").arg(sim.Port());
  EXPECT_TRUE(shots[0].startsWith(prefix)) << shots[0].toStdString();
  QImage shot(pictures + "/Tarvo/" + shots[0]);
  EXPECT_EQ(shot.size(), w->Video()->LastPicture().size());
  EXPECT_TRUE(w->StatusLine().startsWith("Snapshot saved in " + pictures + "/Tarvo")) << w->StatusLine().toStdString();
  QTest::mouseClick(w->Skin().SnapshotButton(), Qt::LeftButton);  // the button in the title bar
  EXPECT_EQ(QDir(pictures + "/Tarvo").entryList({"*.png"}, QDir::Files).size(), 2);

  QTest::keyClick(&*w, Qt::Key_R);
  ASSERT_TRUE(w->Recording());
  EXPECT_TRUE(w->Video()->RecordingMark());
  const QString path = w->RecordingPath();
  EXPECT_TRUE(QFileInfo(path).fileName().startsWith(prefix));
  EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
  Pump(2000);
  QTest::keyClick(&*w, Qt::Key_R);
  EXPECT_FALSE(w->Recording());
  EXPECT_FALSE(w->Video()->RecordingMark());
  EXPECT_TRUE(w->StatusLine().startsWith("Recording saved in " + videos + "/Tarvo"));
  EXPECT_GT(QFileInfo(path).size(), 10000);
  qunsetenv("XDG_PICTURES_DIR");
  qunsetenv("XDG_VIDEOS_DIR");

  // A Matroska file other players read: its pictures counted, and every one decodes.
  EXPECT_TRUE(path.endsWith(".mkv")) << path.toStdString();
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                          "stream=codec_name,nb_read_packets", "-of", "csv=p=0", path});
  ASSERT_TRUE(probe.waitForFinished(20000));
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  const QString out = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
  QRegularExpressionMatch m = QRegularExpression("^h264,(\\d+)$").match(out);
  ASSERT_TRUE(m.hasMatch()) << out.toStdString();
  // From the last key frame before R on: the picture on the screen, then the 2 s recorded.
  EXPECT_GE(m.captured(1).toInt(), 45);
  QProcess decode;
  decode.start("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
  ASSERT_TRUE(decode.waitForFinished(20000));
  EXPECT_EQ(decode.exitCode(), 0);
  EXPECT_EQ(decode.readAllStandardError().toStdString(), "");
}

// Log out ends the stream and the login and closes the window with its own result, on
// which the program shows the login dialog again.
TEST(LiveViewDlg, LogOutStopsAndLogsOut) {
  DevsimProcess sim({"--channels", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim);
  ASSERT_TRUE(w->PlayChannel(0));
  QAction* log_out = nullptr;
  for (QAction* a : w->actions())
    if (a->text() == "Log out") log_out = a;
  ASSERT_NE(log_out, nullptr);
  log_out->trigger();
  EXPECT_EQ(w->result(), CLiveViewDlg::kLoggedOut);
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(w->Playing());
  EXPECT_FALSE(w->LoggedIn());
  EXPECT_TRUE(PumpUntil([&] { return Count(sim, "close") >= 2; }, 5000));
}

// The tool bar at every scale: the bar runs on under the buttons without an edge, a bar
// stands between each two words, and the channel list draws lines from its root down.
// (From 1024 pixels wide the desktop layout has no skin: 1000 x 800 is the widest here.)
TEST(LiveViewDlg, ToolBarWithoutSeamsAndListWithLines) {
  DevsimProcess sim({"--channels", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  for (QSize size : {QSize(240, 320), QSize(480, 640), QSize(1000, 800), QSize(960, 1280)}) {
    SCOPED_TRACE(size.width());
    MainWindow w(sim, size.width(), size.height());
    w->SwitchMode(ViewMode::Video);
    Pump(50);
    const QImage shot = w->grab().toImage();
    auto diff = [](QRgb a, QRgb b) {
      return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                       std::abs(qBlue(a) - qBlue(b))});
    };
    const QRect grid = w->GridButton()->geometry();  // a control of its own in one gap
    for (int i = 0; i < 5; ++i) {
      const QRect b = i < 4 ? w->Skin().ToolButton(i)->geometry() : grid;
      for (int y : {b.top() + 1, b.bottom() - 1}) {
        EXPECT_LE(diff(shot.pixel(b.left() - 1, y), shot.pixel(b.left(), y)), 3) << i << " left, y " << y;
        EXPECT_LE(diff(shot.pixel(b.right(), y), shot.pixel(b.right() + 1, y)), 3) << i << " right, y " << y;
      }
      if (i >= 3) continue;
      const QRect next = w->Skin().ToolButton(i + 1)->geometry();
      if (grid.left() >= b.right() && grid.right() <= next.left()) continue;
      int darkest = 255;
      for (int x = b.right() + 1; x < next.left(); ++x) darkest = std::min(darkest, qGray(shot.pixel(x, b.center().y())));
      EXPECT_LT(darkest, qGray(shot.pixel(b.right() + 1, b.center().y())) - 20) << "a bar after " << i;
    }
    w->ShowChannelList();
    Pump(50);
    QTreeWidget* tree = w->ChannelTree();
    const QImage list = tree->viewport()->grab().toImage();
    QTreeWidgetItem* dvr = tree->topLevelItem(0)->child(0);
    const QRect last = tree->visualItemRect(dvr->child(1));
    // Left of the last channel's icon, on its row: the line that joins it to "DVR".
    int grey = 0;
    for (int y = last.center().y() - 2; y <= last.center().y() + 2; ++y) {
      for (int x = 0; x < last.left(); ++x) {
        const QRgb p = list.pixel(x, y);
        grey += qGray(p) < 230 && std::abs(qRed(p) - qBlue(p)) < 10;
      }
    }
    EXPECT_GT(grey, 2);
  }
}

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Every way a held motion can lose its release, on the real widgets: the simulator's log
// must show the stop soon after what happened (or at the bound when nothing happened),
// and a late release sends nothing more.
TEST(LiveViewDlg, AHeldMotionStopsWhateverBecomesOfItsRelease) {
  DevsimProcess sim({"--channels", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  enum class By { Key, Mouse };
  struct Row {
    const char* what;
    By by;
    // What happens while the motion is held; returns false when the window is gone.
    std::function<bool(CLiveViewDlg&)> meanwhile;
    // The stop comes after `meanwhile` began and at most this long after it ended, or
    // (the bound) between these two times after the start.
    int64_t stop_after_min_ms, stop_after_max_ms;
    int stop_channel;
    bool from_start = false;
  };
  auto key = [](CLiveViewDlg& w, int k, QEvent::Type type, bool repeat = false) {
    SendKey(&w, k, {}, type, repeat);
  };
  const int kSoon = 700;  // a loaded machine's delay, well short of the bound
  // Another window of the program, open before the press: only its activation is new.
  QWidget other;
  other.setAttribute(Qt::WA_ShowWithoutActivating);
  other.show();
  const Row rows[] = {
      {"right-click menu opens, key released inside it", By::Key,
       [&](CLiveViewDlg& w) {
         QTimer::singleShot(300, [&] {
           QWidget* menu = QApplication::activePopupWidget();
           if (!menu) return;
           SendKey(menu, Qt::Key_Left, {}, QEvent::KeyRelease);
           menu->close();
         });
         emit w.customContextMenuRequested(QPoint(10, 10));  // returns once the menu closed
         return true;
       },
       0, kSoon, 1},
      {"F11 while the pad button is held, the mouse released after", By::Mouse,
       [&](CLiveViewDlg& w) {
         QTest::keyClick(&w, Qt::Key_F11);
         return true;
       },
       0, kSoon, 1},
      {"the window loses the keyboard", By::Key,
       [&](CLiveViewDlg&) {
         other.activateWindow();
         PumpUntil([&] { return QApplication::activeWindow() == &other; }, 3000);
         return true;
       },
       0, kSoon, 1},
      {"the mode changes (Camera button)", By::Key,
       [&](CLiveViewDlg& w) {
         QTest::mouseClick(w.Skin().ToolButton(1), Qt::LeftButton);
         return true;
       },
       0, kSoon, 1},
      {"a dialog opens", By::Mouse,
       [&](CLiveViewDlg& w) {
         auto* box = new QMessageBox(QMessageBox::Information, "Tarvo", "note", QMessageBox::Ok, &w);
         box->setAttribute(Qt::WA_DeleteOnClose);
         box->open();
         Pump(50);
         box->close();
         return true;
       },
       0, kSoon, 1},
      {"the mouse is released over another part of the window", By::Mouse,
       [&](CLiveViewDlg& w) {
         QTest::mouseRelease(w.Video(), Qt::LeftButton);
         return true;
       },
       0, kSoon, 1},
      {"the channel stops (another one chosen)", By::Mouse,
       [&](CLiveViewDlg& w) { return w.PlayChannel(0); }, 0, kSoon, 1},
      {"the program ends (Ctrl+Q)", By::Key,
       [&](CLiveViewDlg& w) {
         QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
         return false;
       },
       0, kSoon, 1},
      {"no release and no auto-repeat: the bound", By::Key, [&](CLiveViewDlg&) { return true; },
       static_cast<int64_t>(core::PtzHold::kHoldBound.count()) - 100,
       static_cast<int64_t>(core::PtzHold::kHoldBound.count()) + 1500, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MainWindow w(sim);
    ASSERT_TRUE(w->PlayChannel(1));
    w->SwitchMode(ViewMode::Ptz);
    w->activateWindow();
    PumpUntil([&] { return w->isActiveWindow(); }, 3000);
    const size_t before = sim.ReadLog().size();
    auto ptz_since = [&] {
      std::vector<LogEntry> got;
      std::vector<LogEntry> log = sim.ReadLog();
      for (size_t i = before; i < log.size(); ++i)
        if (IsPtz(log[i])) got.push_back(log[i]);
      return got;
    };
    SkinButton* zoom_in = w->Skin().PtzButton(3007);
    if (row.by == By::Key) key(*w, Qt::Key_Left, QEvent::KeyPress);
    else QTest::mousePress(zoom_in, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return ptz_since().size() >= 1; }, 5000));
    Pump(300);  // past the shortest move
    ASSERT_EQ(ptz_since().size(), 1u) << "held, not yet stopped";
    const int64_t began_ms = NowMs();
    const bool open = row.meanwhile(*w);
    const int64_t done_ms = NowMs();
    ASSERT_TRUE(PumpUntil([&] { return ptz_since().size() >= 2; }, 6000)) << "no stop";
    std::vector<LogEntry> got = ptz_since();
    EXPECT_EQ(got[0].GetInt("stop"), 0);
    EXPECT_EQ(got[1].GetInt("stop"), 1);
    EXPECT_EQ(got[1].GetInt("channel"), row.stop_channel);
    if (row.from_start) {
      EXPECT_GE(got[1].time_ms - got[0].time_ms, row.stop_after_min_ms);
      EXPECT_LE(got[1].time_ms - got[0].time_ms, row.stop_after_max_ms);
    } else {
      EXPECT_GE(got[1].time_ms, began_ms) << "no stop before what ends the hold";
      EXPECT_LE(got[1].time_ms - done_ms, row.stop_after_max_ms);
    }
    if (open) {
      // The release that comes late finds nothing held.
      if (row.by == By::Key) key(*w, Qt::Key_Left, QEvent::KeyRelease);
      else QTest::mouseRelease(zoom_in, Qt::LeftButton);
      Pump(400);
      EXPECT_EQ(ptz_since().size(), 2u) << "one start and one stop";
    }
  }
}

// A press that lasts is never cut by the bound: a key with its auto-repeats, and the
// mouse held still on a pad button, both well past it.
TEST(LiveViewDlg, AHeldMotionThatStillLastsOutlivesTheBound) {
  DevsimProcess sim({"--channels", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim);
  ASSERT_TRUE(w->PlayChannel(1));
  w->SwitchMode(ViewMode::Ptz);
  SkinButton* zoom_in = w->Skin().PtzButton(3007);
  const int hold_ms = static_cast<int>(core::PtzHold::kHoldBound.count()) + 1000;
  for (bool mouse : {false, true}) {
    SCOPED_TRACE(mouse ? "mouse" : "key");
    const size_t before = sim.WaitForCount(IsPtz, 0, 0).size();
    if (mouse) QTest::mousePress(zoom_in, Qt::LeftButton);
    else SendKey(&*w, Qt::Key_Left, {}, QEvent::KeyPress);
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < hold_ms) {
      if (!mouse) {
        SendKey(&*w, Qt::Key_Left, {}, QEvent::KeyRelease, true);
        SendKey(&*w, Qt::Key_Left, {}, QEvent::KeyPress, true);
      }
      Pump(33);
    }
    EXPECT_EQ(sim.WaitForCount(IsPtz, before + 2, 1).size(), before + 1) << "stopped while held";
    const int64_t released_ms = NowMs();
    if (mouse) QTest::mouseRelease(zoom_in, Qt::LeftButton);
    else SendKey(&*w, Qt::Key_Left, {}, QEvent::KeyRelease);
    std::vector<LogEntry> got = sim.WaitForCount(IsPtz, before + 2, 3000);
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got[before + 1].GetInt("stop"), 1);
    EXPECT_GE(got[before + 1].time_ms - got[before].time_ms, hold_ms - 100);
    EXPECT_LE(got[before + 1].time_ms - released_ms, 700);
  }
}

// Every mode and action from the keyboard: the menu names each one's key, the buttons'
// tips name theirs, Tab walks the list, the picture and the buttons, and Enter on a
// button presses it.
TEST(LiveViewDlg, EverythingFromTheKeyboard) {
  DevsimProcess sim({"--channels", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim, 480, 640);
  QStringList menu;
  for (QAction* a : w->actions())
    if (!a->isSeparator()) menu << a->text();
  for (const char* entry : {"Video\tV", "Camera\tC", "PTZ\tP", "Grid\tG", "Full screen\tF11", "Snapshot\tS",
                            "Record\tR", "Sound on/off\tM", "Louder\t+", "Softer\t-", "Exit\tCtrl+Q"})
    EXPECT_TRUE(menu.contains(entry)) << entry;
  // Each key of the menu is in the key table, for Video at least.
  for (const QString& entry : menu) {
    const QString key = entry.section('\t', 1);
    if (key.isEmpty()) continue;
    const QKeySequence seq(key == "+" ? QString("+") : key);
    bool found = false;
    for (const CLiveViewDlg::KeyRow& row : CLiveViewDlg::KeyTable())
      found |= (row.modes & CLiveViewDlg::ModeBit(ViewMode::Video)) && QKeySequence(row.key | row.modifiers.toInt()) == seq;
    EXPECT_TRUE(found || key == "+") << entry.toStdString();
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(w->Skin().ToolButton(i)->toolTip().contains(QRegularExpression("\\((V|C|P|F11)\\)")))
        << w->Skin().ToolButton(i)->toolTip().toStdString();
  EXPECT_EQ(w->Skin().SnapshotButton()->toolTip(), "Snapshot (S)");
  EXPECT_EQ(w->GridButton()->toolTip(), "Grid (G)");

  w->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return w->isActiveWindow(); }, 3000));
  w->Video()->setFocus();
  std::vector<QWidget*> visited;
  for (int i = 0; i < 12; ++i) {
    visited.push_back(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  auto index_of = [&](QWidget* x) {
    return static_cast<int>(std::find(visited.begin(), visited.end(), x) - visited.begin());
  };
  const QWidget* order[] = {w->Video(), w->Skin().ToolButton(0), w->Skin().ToolButton(1), w->Skin().ToolButton(2),
                            w->GridButton(), w->Skin().ToolButton(3), w->Skin().SnapshotButton(), w->SoundButton(),
                            w->Skin().CloseButton()};
  for (size_t i = 0; i < std::size(order); ++i)
    EXPECT_EQ(index_of(const_cast<QWidget*>(order[i])), static_cast<int>(i)) << "Tab stop " << i;
  // Enter on the Camera button: the list, with the keyboard in it; keys act from a button.
  w->Skin().ToolButton(1)->setFocus();
  QTest::keyClick(w->Skin().ToolButton(1), Qt::Key_Return);
  EXPECT_EQ(w->Mode(), ViewMode::ChannelList);
  EXPECT_EQ(QApplication::focusWidget(), w->ChannelTree());
  w->Skin().ToolButton(2)->setFocus();
  QTest::keyClick(w->Skin().ToolButton(2), Qt::Key_S);
  EXPECT_EQ(w->StatusText(), "No picture to save");
}

// The device's entry: a double click (or Enter) fills the grid with every channel, and
// the entry stays open.
TEST(LiveViewDlg, DoubleClickOnTheDeviceFillsTheGrid) {
  DevsimProcess sim({"--channels", "3"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim, 480, 640);
  w->ShowChannelList();
  QTreeWidget* tree = w->ChannelTree();
  QTreeWidgetItem* dvr = tree->topLevelItem(0)->child(0);
  Pump(50);  // the list laid out
  const QPoint at = tree->visualItemRect(dvr).center();
  ASSERT_EQ(tree->itemAt(at), dvr);
  // As a mouse does it: a click, then the second press that is the double click.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
  EXPECT_TRUE(dvr->isExpanded());
  ASSERT_TRUE(w->GridShown());
  EXPECT_EQ(w->Mode(), ViewMode::Video);
  EXPECT_EQ(grid::Format(w->Grid()->Layout()), "4:0,1,2,-1");
  w->ToggleGrid();
  w->ShowChannelList();
  tree->setCurrentItem(dvr);
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_TRUE(w->GridShown());
}

// F11 on a desktop window: the window manager's full screen with the picture alone;
// Escape or F11 give the window back, and so does the window manager leaving it. The
// tool bar's Full stays inside the window.
TEST(LiveViewDlg, F11TakesTheDesktopsFullScreen) {
  DevsimProcess sim({"--channels", "1"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  MainWindow w(sim, 480, 640);
  ASSERT_FALSE(AppScreen::FullScreen());
  ASSERT_TRUE(w->PlayChannel(0));
  for (int leave : {int{Qt::Key_Escape}, int{Qt::Key_F11}, 0}) {
    SCOPED_TRACE(leave);
    QTest::keyClick(&*w, Qt::Key_F11);
    EXPECT_EQ(w->Mode(), ViewMode::FullScreen);
    EXPECT_TRUE(w->windowState() & Qt::WindowFullScreen);
    if (leave) QTest::keyClick(&*w, static_cast<Qt::Key>(leave));
    else w->setWindowState(w->windowState() & ~Qt::WindowFullScreen);  // as the window manager does
    EXPECT_EQ(w->Mode(), ViewMode::Video);
    EXPECT_FALSE(w->windowState() & Qt::WindowFullScreen);
  }
  w->OnCommand(MainSkin::kFullId);
  EXPECT_EQ(w->Mode(), ViewMode::FullScreen);
  EXPECT_FALSE(w->windowState() & Qt::WindowFullScreen);
}

// A wide window takes the desktop layout: the menu bar holds the window's own actions, the
// device list stands beside the picture (L hides it), the status bar names device,
// channel, figures and recording, the pad in the side panel steers through the same hold
// as the skin's, and a window made narrow goes back to the skin.
TEST(LiveViewDlg, DesktopLayoutOnAWideWindow) {
  DevsimProcess sim({"--channels", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  guitest::ConfigHome media;
  qputenv("XDG_VIDEOS_DIR", (QString::fromStdString(media.Path()) + "/Vids").toUtf8());
  for (QSize size : {QSize(1280, 800), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    MainWindow w(sim, size.width(), size.height());
    ASSERT_TRUE(w->DesktopLayout());
    ASSERT_TRUE(w->PlayChannel(1));
    Pump(50);
    // One set of actions: every entry of the menu bar is one of the window's.
    ASSERT_NE(w->MenuBar(), nullptr);
    EXPECT_TRUE(w->MenuBar()->isVisible());
    QStringList entries;
    for (QAction* menu : w->MenuBar()->actions())
      for (QAction* a : menu->menu()->actions()) {
        EXPECT_TRUE(w->actions().contains(a)) << a->text().toStdString();
        entries << a->text();
      }
    for (const char* e : {"Video\tV", "Camera\tC", "PTZ\tP", "Grid\tG", "Full screen\tF11", "Device list\tL",
                          "Snapshot\tS", "Record\tR", "Sound on/off\tM", "Largest picture", "Log out", "Exit\tCtrl+Q"})
      EXPECT_TRUE(entries.contains(e)) << e;
    // No skin: the tool bar and the title bar's buttons are gone.
    EXPECT_FALSE(w->Skin().ToolButton(0)->isVisible());
    EXPECT_FALSE(w->Skin().CloseButton()->isVisible());
    EXPECT_FALSE(w->GridButton()->isVisible());
    // The list beside the picture, both in Video.
    QTreeWidget* tree = w->ChannelTree();
    EXPECT_EQ(w->Mode(), ViewMode::Video);
    ASSERT_TRUE(tree->isVisible());
    ASSERT_TRUE(w->Video()->isVisible());
    EXPECT_FALSE(tree->geometry().intersects(w->Video()->geometry()));
    EXPECT_LE(tree->geometry().right(), w->Video()->geometry().left());
    EXPECT_GT(w->Video()->width(), size.width() * 2 / 3);
    EXPECT_LT(tree->font().pixelSize() > 0 ? tree->font().pixelSize() : QFontMetrics(tree->font()).height(), 20)
        << "the desktop's small type";
    // The status bar: device and channel, the figures once a second, REC while recording.
    ASSERT_TRUE(PumpUntil([&] { return w->Facts().contains("fps"); }, 8000)) << w->Facts().toStdString();
    EXPECT_TRUE(w->Facts().startsWith(QString("127.0.0.1:%1 \u00b7 Channel 2 \u00b7 ").arg(sim.Port())))
        << w->Facts().toStdString();
    QTest::keyClick(&*w, Qt::Key_R);
    EXPECT_TRUE(w->Facts().endsWith("REC")) << w->Facts().toStdString();
    QTest::keyClick(&*w, Qt::Key_R);
    EXPECT_FALSE(w->Facts().contains("REC"));
    // L: the panel away and back; the picture takes the room.
    const int with_panel = w->Video()->width();
    QTest::keyClick(&*w, Qt::Key_L);
    EXPECT_FALSE(tree->isVisible());
    EXPECT_GT(w->Video()->width(), with_panel);
    QTest::keyClick(&*w, Qt::Key_L);
    EXPECT_TRUE(tree->isVisible());
    // PTZ: the pad in the panel, steering the channel that plays.
    QTest::keyClick(&*w, Qt::Key_P);
    ASSERT_EQ(w->Mode(), ViewMode::Ptz);
    ASSERT_TRUE(w->Pad()->isVisible());
    EXPECT_FALSE(w->Pad()->geometry().intersects(w->Video()->geometry()));
    EXPECT_FALSE(w->Skin().PtzButton(3000)->isVisible());
    const size_t before = sim.WaitForCount(IsPtz, 0, 0).size();
    QToolButton* left = w->Pad()->Button(3000);
    QTest::mousePress(left, Qt::LeftButton);
    Pump(400);
    QTest::mouseRelease(left, Qt::LeftButton);
    std::vector<LogEntry> got = sim.WaitForCount(IsPtz, before + 2, 3000);
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got[before].GetInt("stop"), 0);
    EXPECT_EQ(got[before].GetInt("code"), 2);  // pan left, as the Left key sends it
    EXPECT_EQ(got[before + 1].GetInt("stop"), 1);
    EXPECT_EQ(got[before + 1].GetInt("channel"), 1);
    // The grid in the picture's place.
    QTest::keyClick(&*w, Qt::Key_V);
    QTest::keyClick(&*w, Qt::Key_G);
    ASSERT_TRUE(w->GridShown());
    EXPECT_TRUE(w->Grid()->isVisible());
    EXPECT_FALSE(w->Grid()->geometry().intersects(tree->geometry()));
    EXPECT_GT(w->Grid()->width(), size.width() * 2 / 3);
    QTest::keyClick(&*w, Qt::Key_G);
    // Narrow: the skin again, with its tool bar; wide again: the desktop layout.
    w->resize(800, 600);
    Pump(20);
    EXPECT_FALSE(w->DesktopLayout());
    EXPECT_FALSE(w->MenuBar()->isVisible());
    EXPECT_TRUE(w->Skin().ToolButton(0)->isVisible());
    w->resize(size);
    Pump(20);
    EXPECT_TRUE(w->DesktopLayout());
    EXPECT_TRUE(w->MenuBar()->isVisible());
  }
}
