// The grid in the main window, against the simulator: each tile paints its own channel
// (read back from the "CH n" caption the simulator draws into its pictures), selection,
// a tile alone and back, the remembered layout, key G and a lost login.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QTest>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "app/shell/AppScreen.h"
#include "app/grid/GridView.h"
#include "app/liveview/LiveViewDlg.h"
#include "app/skin/SkinButton.h"
#include "app/shell/TarvoApp.h"
#include "app/liveview/VideoView.h"
#include "session/DeviceSession.h"
#include "tests/app/GuiSupport.h"
#include "tests/support/Devsim.h"
#include "tools/devsim/Glyphs.h"

using core::ViewMode;
using devsim_test::DevsimProcess;
using guitest::Pump;
using guitest::PumpUntil;

namespace {

// The digit in character cell `cell` of the caption "CH n" of a 352 x 288 picture painted
// over the whole image (scale 4, from 8, 8), or -1.
int ReadDigit(const QImage& image, int cell) {
  const double fx = image.width() / 352.0, fy = image.height() / 288.0;
  uint8_t rows[7] = {};
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 5; ++col) {
      const int x = static_cast<int>((8 + (cell * 6 + col) * 4 + 2) * fx);
      const int y = static_cast<int>((8 + row * 4 + 2) * fy);
      if (qGray(image.pixel(x, y)) > 128) rows[row] |= 0x10 >> col;
    }
  for (int d = 0; d < 10; ++d)
    if (std::equal(rows, rows + 7, devsim::kDigitGlyphs[d])) return d;
  return -1;
}

// Channel number (from 1) painted in a tile, or -1.
int PaintedChannel(GridTile* tile) {
  const QImage image = tile->grab().toImage();
  const int first = ReadDigit(image, 3);
  if (first < 0) return -1;
  const int second = ReadDigit(image, 4);
  return second < 0 ? first : first * 10 + second;
}

// Counts a widget's paints.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

class GridWindow {
 public:
  GridWindow(const DevsimProcess& sim, int w, int h) {
    ScreenChoice c;
    c.kind = ScreenChoice::Kind::Window;
    c.window = QSize(w, h);
    AppScreen::Choose(c);
    SkinFrame::SetScreenScale(skin::ScreenScale(w, h));
    EXPECT_EQ(core::DeviceSession::Instance()->Login("127.0.0.1", sim.Port(), "admin", "pelvo"), 0);
    dlg_ = std::make_unique<CLiveViewDlg>("127.0.0.1", sim.Port(), "admin", "pelvo");
    CTarvoApp::Instance().SetMainWindow(dlg_.get());
    dlg_->show();
  }
  ~GridWindow() {
    CTarvoApp::Instance().SetMainWindow(nullptr);
    dlg_.reset();
    core::DeviceSession::Instance()->Logout();
  }
  CLiveViewDlg* operator->() { return dlg_.get(); }
  GridView* Grid() { return dlg_->Grid(); }
  QString GridNote() const { return dlg_->GridNote(); }
  bool AllTilesPlay(int ms) { return PumpUntil([&] { return dlg_->GridPicturesShown(); }, ms); }

 private:
  std::unique_ptr<CLiveViewDlg> dlg_;
};

// A tile shows a new picture by itself, with no grid around it to trigger the paint, and
// pictures that come faster than the window paints collapse into one paint of the newest.
TEST(GridTile, PaintsItsNewPictureByItselfAndQuickOnesCollapse) {
  QWidget top;
  top.resize(160, 120);
  GridTile tile(&top);
  tile.setGeometry(0, 0, 160, 120);
  top.show();
  ASSERT_TRUE(PumpUntil([&] { return tile.Visible(); }, 5000));
  Pump(50);
  PaintCounter counter;
  tile.installEventFilter(&counter);
  const int w = 32, h = 24, stride = w * 3;
  std::vector<uint8_t> bgr(static_cast<size_t>(stride) * h);
  std::thread display([&] {  // as the player's display thread does
    for (int i = 1; i <= 5; ++i) {
      for (size_t p = 0; p < bgr.size(); p += 3) bgr[p] = bgr[p + 1] = 0, bgr[p + 2] = static_cast<uint8_t>(i * 50);
      tile.Present(bgr.data(), w, h, stride);
    }
  });
  display.join();
  EXPECT_EQ(tile.PicturesPresented(), 5u);
  ASSERT_TRUE(PumpUntil([&] { return tile.PicturePainted() == 5; }, 5000));
  Pump(100);
  EXPECT_GE(counter.paints, 1);
  EXPECT_LE(counter.paints, 2);
  EXPECT_EQ(tile.grab().toImage().pixelColor(80, 40), QColor(250, 0, 0));
  tile.removeEventFilter(&counter);
}

TEST(GridView, FourTilesPaintFourChannelsAndTheLayoutIsRemembered) {
  guitest::ConfigHome home;
  DevsimProcess sim({"--channels", "4"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  {
    GridWindow w(sim, 960, 720);
    w->ToggleGrid();
    ASSERT_TRUE(w->GridShown());
    EXPECT_EQ(w->Mode(), ViewMode::Ptz);
    EXPECT_FALSE(w->Video()->isVisible());
    ASSERT_EQ(w.Grid()->TileCount(), 4);
    ASSERT_TRUE(w.AllTilesPlay(15000));
    Pump(600);
    std::set<int> seen;
    for (int i = 0; i < 4; ++i) {
      const int painted = PaintedChannel(w.Grid()->Tile(i));
      EXPECT_EQ(painted, i + 1) << "tile " << i;
      seen.insert(painted);
      EXPECT_EQ(w.Grid()->Tile(i)->Name(), QString::asprintf("ChannelNo%d", i + 1));
    }
    EXPECT_EQ(seen.size(), 4u);
    ASSERT_TRUE(PumpUntil([&] { return w.Grid()->Tile(3)->Status().contains("F/s"); }, 4000))
        << w.Grid()->Tile(3)->Status().toStdString();

    // A click selects: the frame and the camera steered move there.
    QTest::mouseClick(w.Grid()->Tile(2), Qt::LeftButton);
    EXPECT_EQ(w.Grid()->Selected(), 2);
    EXPECT_TRUE(w.Grid()->Tile(2)->Selected());
    EXPECT_FALSE(w.Grid()->Tile(0)->Selected());
    EXPECT_EQ(core::DeviceSession::Current()->Channel(), 2);
    // Alone and back.
    QTest::mouseDClick(w.Grid()->Tile(2), Qt::LeftButton);
    EXPECT_EQ(w.Grid()->Solo(), 2);
    EXPECT_FALSE(w.Grid()->Tile(0)->isVisible());
    EXPECT_EQ(w.Grid()->Tile(2)->width() * 3, w.Grid()->Tile(2)->height() * 4);
    EXPECT_TRUE(w.Grid()->Tile(2)->width() * 10 >= w.Grid()->width() * 9 ||
                w.Grid()->Tile(2)->height() * 10 >= w.Grid()->height() * 9);
    QTest::mouseDClick(w.Grid()->Tile(2), Qt::LeftButton);
    EXPECT_EQ(w.Grid()->Solo(), -1);
    EXPECT_TRUE(w.Grid()->Tile(0)->isVisible());

    // A channel chosen in the list goes into the selected tile.
    w.Grid()->Select(0);
    w->ShowChannelList();
    EXPECT_FALSE(w.Grid()->isVisible());
    ASSERT_TRUE(w->PlayChannel(3));
    EXPECT_EQ(w->Mode(), ViewMode::Video);
    EXPECT_TRUE(w.Grid()->isVisible());
    EXPECT_EQ(w.Grid()->Tile(0)->channel, 3);
    ASSERT_TRUE(PumpUntil([&] { return PaintedChannel(w.Grid()->Tile(0)) == 4; }, 8000))
        << PaintedChannel(w.Grid()->Tile(0)) << " " << w.Grid()->Tile(0)->Status().toStdString() << " "
        << w.Grid()->Tile(0)->PicturesPresented();
  }
  {
    GridWindow w(sim, 480, 640);
    EXPECT_EQ(grid::Format(w.Grid()->Layout()), "4:3,1,2,3");
    // Key G: the grid, and G again back to what was shown before it, whichever tile is
    // selected meanwhile: nothing, then channel 3.
    QTest::keyClick(w.operator->(), Qt::Key_G);
    ASSERT_TRUE(w->GridShown());
    w.Grid()->Select(1);
    QTest::keyClick(w.operator->(), Qt::Key_G);
    EXPECT_FALSE(w->GridShown());
    EXPECT_FALSE(w.Grid()->isVisible());
    EXPECT_FALSE(w->Playing());
    ASSERT_TRUE(w->PlayChannel(2));
    QTest::keyClick(w.operator->(), Qt::Key_G);
    ASSERT_TRUE(w->GridShown());
    w.Grid()->Select(1);
    QTest::keyClick(w.operator->(), Qt::Key_G);
    EXPECT_FALSE(w->GridShown());
    EXPECT_TRUE(w->Playing());
    EXPECT_EQ(core::DeviceSession::Current()->Channel(), 2);
    EXPECT_TRUE(w->Video()->isVisible());
    EXPECT_TRUE(w->GridButton()->isVisible());
    // The grid button, then every channel of the device.
    QTest::mouseClick(w->GridButton(), Qt::LeftButton);
    EXPECT_TRUE(w->GridShown());
    EXPECT_FALSE(w->Playing()) << "the single view stops while the grid plays";
    w->FillGridWithAllChannels();
    EXPECT_EQ(grid::Format(w.Grid()->Layout()), "4:0,1,2,3");
  }
}

// In the grid, S, the title bar's camera button and the menu's Snapshot save the selected
// tile's picture under its channel's name; R and a tile without a channel say at once,
// over the grid, why nothing happens.
TEST(GridView, ActionsGoToTheSelectedTile) {
  guitest::ConfigHome home;
  const QString pictures = QString::fromStdString(home.Path()) + "/Pics";
  qputenv("XDG_PICTURES_DIR", pictures.toUtf8());
  DevsimProcess sim({"--channels", "4"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  GridWindow w(sim, 960, 720);
  w->ToggleGrid();
  ASSERT_TRUE(w.AllTilesPlay(15000));
  QAction* menu_snapshot = nullptr;
  for (QAction* a : w->actions())
    if (a->text().startsWith("Snapshot")) menu_snapshot = a;
  ASSERT_NE(menu_snapshot, nullptr);
  const struct {
    const char* what;
    std::function<void()> act;
  } ways[] = {
      {"S", [&] { QTest::keyClick(w.operator->(), Qt::Key_S); }},
      {"camera button", [&] { QTest::mouseClick(w->Skin().SnapshotButton(), Qt::LeftButton); }},
      {"menu", [&] { menu_snapshot->trigger(); }},
  };
  int tile = 1;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    QTest::mouseClick(w.Grid()->Tile(tile), Qt::LeftButton);
    ASSERT_EQ(w.Grid()->Selected(), tile);
    const QStringList before = QDir(pictures + "/Tarvo").entryList({"*.png"}, QDir::Files);
    way.act();
    QStringList after = QDir(pictures + "/Tarvo").entryList({"*.png"}, QDir::Files);
    ASSERT_EQ(after.size(), before.size() + 1);
    for (const QString& f : before) after.removeAll(f);
    EXPECT_TRUE(after[0].contains(QString("-ch%1-").arg(tile + 1))) << after[0].toStdString();
    EXPECT_EQ(ReadDigit(QImage(pictures + "/Tarvo/" + after[0]), 3), tile + 1) << "the tile's own picture";
    EXPECT_TRUE(w->Grid()->isVisible());
    EXPECT_TRUE(w->Grid()->Tile(0)->isVisible());
    tile = (tile + 1) % 4;
  }
  QTest::keyClick(w.operator->(), Qt::Key_R);
  EXPECT_FALSE(w->Recording());
  EXPECT_TRUE(w.GridNote().startsWith("Record works on one channel")) << w.GridNote().toStdString();
  grid::Assignment empty_last;
  ASSERT_TRUE(grid::Parse("4:0,1,2,-1", &empty_last));
  w.Grid()->SetLayout(empty_last);
  w.Grid()->Select(3);
  const int files = QDir(pictures + "/Tarvo").entryList({"*.png"}, QDir::Files).size();
  QTest::keyClick(w.operator->(), Qt::Key_S);
  EXPECT_EQ(w.GridNote(), "The selected tile shows no channel");
  EXPECT_EQ(QDir(pictures + "/Tarvo").entryList({"*.png"}, QDir::Files).size(), files);
  // The note is over the grid, inside it, and goes after a moment.
  ASSERT_TRUE(PumpUntil([&] { return w.GridNote().isEmpty(); }, 5000));
}

// The tiles from the keyboard: PgDown and PgUp walk the selection round, Enter shows the
// selected tile alone and back (PgDown then shows the next alone), T steps the tile count.
TEST(GridView, TilesFromTheKeyboard) {
  guitest::ConfigHome home;
  DevsimProcess sim({"--channels", "4"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  GridWindow w(sim, 480, 640);
  QWidget* window = w.operator->();
  QTest::keyClick(window, Qt::Key_T);  // no grid yet: said, nothing changes
  EXPECT_FALSE(w->GridShown());
  QTest::keyClick(window, Qt::Key_G);
  ASSERT_TRUE(w->GridShown());
  ASSERT_EQ(w.Grid()->TileCount(), 4);
  w.Grid()->Select(0);
  const struct {
    int key;
    int selected, solo;
  } steps[] = {
      {Qt::Key_PageDown, 1, -1}, {Qt::Key_PageUp, 0, -1}, {Qt::Key_PageUp, 3, -1}, {Qt::Key_Return, 3, 3},
      {Qt::Key_PageDown, 0, 0},  {Qt::Key_Enter, 0, -1},  {Qt::Key_PageDown, 1, -1},
  };
  for (const auto& s : steps) {
    QTest::keyClick(window, static_cast<Qt::Key>(s.key));
    EXPECT_EQ(w.Grid()->Selected(), s.selected) << s.key;
    EXPECT_EQ(w.Grid()->Solo(), s.solo) << s.key;
  }
  EXPECT_EQ(core::DeviceSession::Current()->Channel(), 1) << "the pad steers the selected tile";
  for (int tiles : {9, 16, 1, 4}) {
    QTest::keyClick(window, Qt::Key_T);
    EXPECT_EQ(w.Grid()->TileCount(), tiles);
  }
}

TEST(GridView, TilesComeBackAfterTheLoginIsLost) {
  guitest::ConfigHome home;
  DevsimProcess sim({"--channels", "4", "--drop-control-after", "4"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  GridWindow w(sim, 480, 640);
  w->ToggleGrid();
  ASSERT_TRUE(w.AllTilesPlay(15000));
  ASSERT_TRUE(PumpUntil([&] { return w.Grid()->Tile(1)->Status() == core::kTextReconnecting; }, 10000))
      << w.Grid()->Tile(1)->Status().toStdString();
  const uint64_t before = w.Grid()->Tile(1)->PicturesPresented();
  EXPECT_TRUE(PumpUntil([&] { return w.Grid()->Tile(1)->PicturesPresented() > before + 10; }, 10000));
}

}  // namespace
