// Several devices in one main window: a simulated recorder and a camera by URL (GStreamer's
// RTSP server), both on 127.0.0.1. "Add device" logs in to the second without leaving the
// first, the list shows both with their channels, the grid takes tiles from both and
// remembers them per device, and the camera lost and back heals on its own while the
// recorder's tiles keep playing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "app/grid/GridView.h"
#include "app/liveview/LiveViewDlg.h"
#include "app/liveview/VideoView.h"
#include "app/login/LoginDlg.h"
#include "app/shell/AppScreen.h"
#include "app/shell/TarvoApp.h"
#include "session/LiveChannel.h"
#include "session/StatusText.h"
#include "tests/app/GuiSupport.h"
#include "tests/rtsp/RtspServer.h"
#include "tests/support/Devsim.h"

using devsim_test::DevsimProcess;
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

// Fills the login dialog that opens over the window (Add device) and logs in, once.
class AddDeviceDialogDriver {
 public:
  AddDeviceDialogDriver(QWidget* window, QString address) : address_(std::move(address)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this, window] {
      auto* dlg = qobject_cast<CLoginDlg*>(QApplication::activeModalWidget());
      if (!dlg || dlg->parentWidget() != window || done_) return;
      done_ = true;
      dlg->AddressBox()->setEditText(address_);
      dlg->UserBox()->setText(QString());
      dlg->PasswordBox()->setText(QString());
      dlg->OnLogin();
    });
    timer_.start();
  }
  bool Done() const { return done_; }

 private:
  QString address_;
  QTimer timer_;
  bool done_ = false;
};

bool PicturesGrow(GridTile* tile, uint64_t by, int ms) {
  const uint64_t from = tile->PicturesPresented();
  return PumpUntil([&] { return tile->PicturesPresented() >= from + by; }, ms);
}

TEST(SeveralDevices, ARecorderAndACameraInOneGridEachHealingOnItsOwn) {
  std::string why;
  if (!rtsptest::ServerAvailable(&why)) GTEST_SKIP() << why;
  rtsptest::RtspServer camera;
  ASSERT_TRUE(camera.Start({})) << camera.Error();
  DevsimProcess sim({"--channels", "2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  guitest::ConfigHome home;
  UseScreen(480, 640);
  const QString url = QString::fromStdString(camera.Url()) + "/h264";
  const QString recorder = QStringLiteral("127.0.0.1:%1").arg(sim.Port());

  const guitest::Login login = guitest::LoginTo(sim.Port());
  ASSERT_EQ(login.result, 0);
  {
    CLiveViewDlg w("127.0.0.1", sim.Port(), "admin", "pelvo", login.handle, login.info);
    CTarvoApp::Instance().SetMainWindow(&w);
    w.show();
    w.ShowChannelList();
    ASSERT_EQ(w.ChannelTree()->topLevelItem(0)->child(0)->text(0), "DVR");

    // Add device, as the menu does it: the login dialog over the window.
    {
      AddDeviceDialogDriver driver(&w, url);
      w.AddDevice();
      EXPECT_TRUE(driver.Done());
    }
    ASSERT_EQ(w.DeviceCount(), 2);
    const int cam = w.Devices()[1];
    EXPECT_TRUE(w.Link().Online());  // the first device stayed logged in
    // The list names each device by its address, with its channels.
    QTreeWidgetItem* root = w.ChannelTree()->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0), recorder);
    EXPECT_EQ(root->child(0)->childCount(), 2);
    EXPECT_EQ(root->child(1)->text(0), url);
    EXPECT_EQ(root->child(1)->childCount(), 1);
    // The same device again is refused, and the window keeps two.
    EXPECT_EQ(w.AddDevice(DeviceLogin{url, camera.Port(), {}, {}, 0, {}, MakeCameraLink({}, {}, {}), {}}), -1);
    EXPECT_EQ(w.DeviceCount(), 2);

    // The single view plays the camera, then the recorder.
    ASSERT_TRUE(w.PlayChannel(0, cam));
    EXPECT_EQ(w.ViewDevice(), cam);
    EXPECT_TRUE(w.windowTitle().contains(url)) << w.windowTitle().toStdString();
    EXPECT_TRUE(PumpUntil([&] { return w.PicturesShown(); }, 20000));
    ASSERT_TRUE(w.PlayChannel(1));
    EXPECT_EQ(w.ViewDevice(), 0);

    // The grid: the recorder's two channels, the camera in the third tile.
    w.ToggleGrid();
    ASSERT_TRUE(w.GridShown());
    w.FillGridWithAllChannels();
    GridView* grid = w.Grid();
    ASSERT_EQ(grid->TileCount(), 4);
    grid->Select(2);
    ASSERT_TRUE(w.PlayChannel(0, cam));
    EXPECT_EQ(w.TileDevice(0), 0);
    EXPECT_EQ(w.TileDevice(1), 0);
    EXPECT_EQ(w.TileDevice(2), cam);
    EXPECT_EQ(w.TileDevice(3), -1);
    EXPECT_EQ(grid->Tile(2)->Name(), QString(url).remove("rtsp://"));
    EXPECT_TRUE(PumpUntil([&] { return w.GridPicturesShown(); }, 20000));
    EXPECT_TRUE(PicturesGrow(grid->Tile(2), 10, 20000));

    // Remembered per device, each with its own tiles.
    const std::string memory = ReadFile(home.Path() + "/tarvo/grid.conf");
    EXPECT_NE(memory.find("4:0,1,-1,-1\t" + recorder.toStdString() + "\n"), std::string::npos) << memory;
    EXPECT_NE(memory.find("4:-1,-1,0,-1\t" + url.toStdString() + "\n"), std::string::npos) << memory;

    // The camera goes away: its tile waits for it, the recorder's keep playing.
    camera.Kill();
    const auto cam_waits = [&] {
      session::LiveChannel* c = grid->Tile(2)->Player();
      return c && (c->GetState() == session::LiveChannel::State::kNoLink ||
                   c->GetState() == session::LiveChannel::State::kWaiting);
    };
    EXPECT_TRUE(PumpUntil(cam_waits, 30000));
    EXPECT_TRUE(PicturesGrow(grid->Tile(0), 25, 20000));
    EXPECT_TRUE(PicturesGrow(grid->Tile(1), 25, 20000));
    EXPECT_TRUE(w.Link().Online());
    // Back on its port: the camera's tile plays again by itself.
    ASSERT_TRUE(camera.Start({}, camera.Port())) << camera.Error();
    EXPECT_TRUE(PicturesGrow(grid->Tile(2), 10, 60000)) << grid->Tile(2)->Status().toStdString();
    EXPECT_TRUE(PicturesGrow(grid->Tile(0), 10, 20000));

    // The camera removed: its tile is empty, the recorder plays on, alone again in the list.
    w.RemoveDevice(cam);
    EXPECT_EQ(w.DeviceCount(), 1);
    EXPECT_EQ(grid->Tile(2)->channel, -1);
    EXPECT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), "DVR");
    EXPECT_TRUE(PicturesGrow(grid->Tile(1), 10, 20000));
    CTarvoApp::Instance().SetMainWindow(nullptr);
  }

  // Next time: the recorder's tiles come back at once, the camera's when it is added.
  const guitest::Login again = guitest::LoginTo(sim.Port());
  ASSERT_EQ(again.result, 0);
  CLiveViewDlg w("127.0.0.1", sim.Port(), "admin", "pelvo", again.handle, again.info);
  w.show();
  const std::vector<int> recorders = {0, 1, -1, -1};
  EXPECT_EQ(w.Grid()->Layout().channels, recorders);
  DeviceLogin cam_login;
  {
    CLoginDlg dlg;
    dlg.AddressBox()->setEditText(url);
    dlg.OnLogin();
    ASSERT_TRUE(PumpUntil([&] { return dlg.result() == QDialog::Accepted; }, 30000));
    cam_login = dlg.Taken();
  }
  const int cam = w.AddDevice(cam_login);
  ASSERT_GE(cam, 0);
  const std::vector<int> both = {0, 1, 0, -1};
  EXPECT_EQ(w.Grid()->Layout().channels, both);
  EXPECT_EQ(w.TileDevice(2), cam);
}

// The device that is not shown goes away and comes back: the camera in the single view
// plays on untouched (no loss said, no pause shown), the recorder logs in again by itself.
TEST(SeveralDevices, ARecorderLostWhileTheCameraPlaysLeavesTheCameraBe) {
  std::string why;
  if (!rtsptest::ServerAvailable(&why)) GTEST_SKIP() << why;
  rtsptest::RtspServer camera;
  ASSERT_TRUE(camera.Start({})) << camera.Error();
  auto sim = std::make_unique<DevsimProcess>(std::vector<std::string>{"--channels", "2"});
  ASSERT_TRUE(sim->Running()) << sim->Error();
  const std::string port = std::to_string(sim->Port());
  guitest::ConfigHome home;
  UseScreen(480, 640);
  const guitest::Login login = guitest::LoginTo(sim->Port());
  ASSERT_EQ(login.result, 0);
  CLiveViewDlg w("127.0.0.1", sim->Port(), "admin", "pelvo", login.handle, login.info);
  w.show();
  DeviceLogin cam_login;
  {
    CLoginDlg dlg;
    dlg.AddressBox()->setEditText(QString::fromStdString(camera.Url()) + "/h264");
    dlg.OnLogin();
    ASSERT_TRUE(PumpUntil([&] { return dlg.result() == QDialog::Accepted; }, 30000));
    cam_login = dlg.Taken();
  }
  const int cam = w.AddDevice(cam_login);
  ASSERT_GE(cam, 0);
  ASSERT_TRUE(w.PlayChannel(0, cam));
  ASSERT_TRUE(PumpUntil([&] { return w.PicturesShown(); }, 20000));
  QStringList said;
  QObject::connect(w.findChild<QPlainTextEdit*>("statusLine"), &QPlainTextEdit::textChanged,
                   [&] { said << w.StatusText(); });

  sim.reset();
  ASSERT_TRUE(PumpUntil([&] { return !w.Link().Online(); }, 20000));
  const uint64_t shown = w.Video()->PicturesPresented();
  EXPECT_TRUE(PumpUntil([&] { return w.Video()->PicturesPresented() > shown + 25; }, 20000));
  EXPECT_TRUE(w.Playing());
  EXPECT_EQ(w.ViewDevice(), cam);
  for (const QString& text : said) {
    EXPECT_FALSE(text.contains(core::kTextDisconnected)) << text.toStdString();
    EXPECT_FALSE(text.contains("Reconnecting in")) << text.toStdString();
  }
  DevsimProcess back({"--channels", "2", "--port", port});
  ASSERT_TRUE(back.Running()) << back.Error();
  EXPECT_TRUE(PumpUntil([&] { return w.Link().Online(); }, 40000));
  // Its channel plays again when chosen; the camera's stops for it.
  ASSERT_TRUE(w.PlayChannel(1));
  EXPECT_EQ(w.ViewDevice(), w.Devices()[0]);
  const QRegularExpression rate("^\\d+Kbps--\\d+F/s$");
  EXPECT_TRUE(PumpUntil([&] { return rate.match(w.StatusText()).hasMatch(); }, 20000)) << w.StatusText().toStdString();

  // The camera's entry's menu removes it; the recorder's channel plays on.
  w.ShowChannelList();
  QTreeWidgetItem* entry = w.ChannelTree()->topLevelItem(0)->child(1);
  ASSERT_NE(entry, nullptr);
  guitest::Pump(50);
  QStringList offered;
  QTimer menu_driver;
  menu_driver.setInterval(20);
  QObject::connect(&menu_driver, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) offered << a->text();
    for (QAction* a : menu->actions())
      if (a->text() == "Remove this device") {
        menu->setActiveAction(a);
        a->trigger();
      }
    menu->close();
  });
  menu_driver.start();
  emit w.ChannelTree()->customContextMenuRequested(w.ChannelTree()->visualItemRect(entry).center());
  menu_driver.stop();
  EXPECT_TRUE(offered.contains("All channels of this device")) << offered.join('|').toStdString();
  EXPECT_TRUE(offered.contains("Add device")) << offered.join('|').toStdString();
  EXPECT_EQ(w.DeviceCount(), 1);
  EXPECT_EQ(w.ChannelTree()->topLevelItem(0)->childCount(), 1);
  EXPECT_TRUE(w.Playing());
  EXPECT_EQ(w.ViewDevice(), w.Devices()[0]);
}

}  // namespace
