// The grid in the main window, against the simulator: each tile paints its own channel
// (read back from the "CH n" caption the simulator draws into its pictures), selection,
// a tile alone and back, the remembered layout, key G and a lost login.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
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
#include "app/settings/LoginHistory.h"
#include "session/LiveChannel.h"
#include "session/StreamSwitch.h"
#include "session/Recorder.h"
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

// A recording as other programs read it: its video packets (ffprobe), its duration in
// seconds, and the channel drawn into its first picture (decoded by ffmpeg), -1 when any
// of it fails. Every picture must decode without error.
struct Probed {
  int packets = -1;
  double seconds = -1;
  int channel = -1;
};
Probed Probe(const QString& path) {
  Probed out;
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                          "stream=nb_read_packets:format=duration", "-of", "default=nw=1:nk=1", path});
  if (!probe.waitForFinished(20000) || probe.exitCode() != 0) return out;
  const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  if (lines.size() < 2) return out;
  out.packets = lines[0].toInt();
  out.seconds = lines[1].toDouble();
  QProcess decode;
  decode.start("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
  if (!decode.waitForFinished(20000) || decode.exitCode() != 0 || !decode.readAllStandardError().isEmpty()) {
    out.packets = -1;
    return out;
  }
  const QString png = path + ".png";
  QProcess first;
  first.start("ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1", "-y", png});
  if (!first.waitForFinished(20000) || first.exitCode() != 0) return out;
  const QImage image(png);
  QFile::remove(png);
  if (image.isNull()) return out;
  const int d1 = ReadDigit(image, 3), d2 = ReadDigit(image, 4);
  out.channel = d1 < 0 ? -1 : d2 < 0 ? d1 : d1 * 10 + d2;
  return out;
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
    const guitest::Login login = guitest::LoginTo(sim.Port());
    EXPECT_EQ(login.result, 0);
    dlg_ = std::make_unique<CLiveViewDlg>("127.0.0.1", sim.Port(), "admin", "pelvo", login.handle,
                                          login.info);
    CTarvoApp::Instance().SetMainWindow(dlg_.get());
    dlg_->show();
  }
  ~GridWindow() {
    CTarvoApp::Instance().SetMainWindow(nullptr);
    dlg_.reset();  // its link logs out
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
    EXPECT_EQ(w->PtzChannel(), 2);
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
    EXPECT_EQ(w->PtzChannel(), 2);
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
  grid::Assignment empty_last;
  ASSERT_TRUE(grid::Parse("4:0,1,2,-1", &empty_last));
  w.Grid()->SetLayout(empty_last);
  w.Grid()->Select(3);
  QTest::keyClick(w.operator->(), Qt::Key_R);  // R on an empty tile
  EXPECT_EQ(w.GridNote(), "The selected tile shows no channel");
  EXPECT_TRUE(w->TileRecordingPath(3).isEmpty());
  EXPECT_FALSE(w.Grid()->Tile(3)->RecordingMark());
  const int files = QDir(pictures + "/Tarvo").entryList({"*.png"}, QDir::Files).size();
  QTest::keyClick(w.operator->(), Qt::Key_S);
  EXPECT_EQ(w.GridNote(), "The selected tile shows no channel");
  EXPECT_EQ(QDir(pictures + "/Tarvo").entryList({"*.png"}, QDir::Files).size(), files);

  // The note is over the grid, inside it, and goes after a moment.
  ASSERT_TRUE(PumpUntil([&] { return w.GridNote().isEmpty(); }, 5000));
}

// R, the menu's Record and the same actions record the selected tile, several tiles at
// once, each file with its own channel's pictures and named as the single view names
// its own; a tile's recording ends with R again, when its channel changes, when the grid
// is left and when the program ends, each file closed so that other programs read it.
TEST(GridView, SeveralTilesRecordAtOnceEachItsOwnChannel) {
  guitest::ConfigHome home;
  const QString videos = QString::fromStdString(home.Path()) + "/Vids";
  qputenv("XDG_VIDEOS_DIR", videos.toUtf8());
  DevsimProcess sim({"--channels", "4"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  QStringList files(4);
  {
    GridWindow w(sim, 1280, 800);  // the desktop layout, whose status bar says REC
    w->ToggleGrid();
    ASSERT_TRUE(w.AllTilesPlay(15000));
    QAction* menu_record = nullptr;
    for (QAction* a : w->actions())
      if (a->text().startsWith("Record")) menu_record = a;
    ASSERT_NE(menu_record, nullptr);

    QTest::mouseClick(w.Grid()->Tile(1), Qt::LeftButton);
    QTest::keyClick(w.operator->(), Qt::Key_R);
    files[1] = w->TileRecordingPath(1);
    ASSERT_FALSE(files[1].isEmpty()) << w.GridNote().toStdString();
    EXPECT_TRUE(w.GridNote().startsWith("Recording to " + videos + "/Tarvo")) << w.GridNote().toStdString();
    EXPECT_TRUE(QFileInfo(files[1]).fileName().startsWith(QString("tarvo-127.0.0.1-%1-ch2-").arg(sim.Port())))
        << files[1].toStdString();
    EXPECT_TRUE(w.Grid()->Tile(1)->RecordingMark());
    EXPECT_TRUE(w->Facts().contains("REC")) << w->Facts().toStdString();
    for (int tile : {2, 3, 0}) {
      QTest::mouseClick(w.Grid()->Tile(tile), Qt::LeftButton);
      if (tile != 0) menu_record->trigger();
      files[tile] = w->TileRecordingPath(tile);
    }
    EXPECT_FALSE(w->Facts().contains("REC")) << "tile 0 does not record";
    EXPECT_TRUE(files[0].isEmpty());
    for (int tile : {1, 2, 3}) {
      EXPECT_FALSE(files[tile].isEmpty()) << tile;
      EXPECT_TRUE(w.Grid()->Tile(tile)->RecordingMark()) << tile;
    }
    EXPECT_FALSE(w.Grid()->Tile(0)->RecordingMark());
    EXPECT_FALSE(w->Recording()) << "the single view records nothing";
    Pump(2000);

    // R again on tile 1; tile 2's channel changes; tile 3 records on to the end.
    QTest::mouseClick(w.Grid()->Tile(1), Qt::LeftButton);
    QTest::keyClick(w.operator->(), Qt::Key_R);
    EXPECT_TRUE(w->TileRecordingPath(1).isEmpty());
    EXPECT_FALSE(w.Grid()->Tile(1)->RecordingMark());
    EXPECT_TRUE(w.GridNote().startsWith("Recording saved in " + videos + "/Tarvo")) << w.GridNote().toStdString();
    w.Grid()->Select(2);
    w.Grid()->AssignToSelected(0);
    EXPECT_TRUE(w->TileRecordingPath(2).isEmpty());
    EXPECT_FALSE(w.Grid()->Tile(2)->RecordingMark());
    EXPECT_FALSE(w->TileRecordingPath(3).isEmpty());
    // Leaving the grid ends tile 3's recording, a new one ends with the program.
    w->ToggleGrid();
    EXPECT_TRUE(w->TileRecordingPath(3).isEmpty());
    EXPECT_FALSE(w.Grid()->Tile(3)->RecordingMark());
    const uint64_t shown = w.Grid()->Tile(0)->PicturesPresented();
    w->ToggleGrid();
    ASSERT_TRUE(PumpUntil([&] { return w.Grid()->Tile(0)->PicturesPresented() > shown + 5; }, 15000));
    QTest::mouseClick(w.Grid()->Tile(0), Qt::LeftButton);
    QTest::keyClick(w.operator->(), Qt::Key_R);
    files[0] = w->TileRecordingPath(0);
    ASSERT_FALSE(files[0].isEmpty());
    Pump(2000);
  }
  qunsetenv("XDG_VIDEOS_DIR");
  for (int tile = 0; tile < 4; ++tile) {
    SCOPED_TRACE(files[tile].toStdString());
    EXPECT_TRUE(files[tile].endsWith(".mkv"));
    const Probed p = Probe(files[tile]);
    EXPECT_GE(p.packets, 20) << "tile " << tile;
    EXPECT_GT(p.seconds, 1.0);
    EXPECT_EQ(p.channel, tile + 1) << "tile " << tile << ": its own channel";
  }
  EXPECT_EQ(QDir(videos + "/Tarvo").entryList({"*.mkv"}, QDir::Files).size(), 4);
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
  EXPECT_EQ(w->PtzChannel(), 1) << "the pad steers the selected tile";
  for (int tiles : {9, 16, 1, 4}) {
    QTest::keyClick(window, Qt::Key_T);
    EXPECT_EQ(w.Grid()->TileCount(), tiles);
  }
}

TEST(GridView, TilesComeBackAfterTheLoginIsLost) {
  guitest::ConfigHome home;
  DevsimProcess sim({"--channels", "4", "--drop-control-after", "4"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const QString videos = QString::fromStdString(home.Path()) + "/Vids";
  qputenv("XDG_VIDEOS_DIR", videos.toUtf8());
  QString file;
  double until_back = 0;
  {
    GridWindow w(sim, 480, 640);
    w->ToggleGrid();
    ASSERT_TRUE(w.AllTilesPlay(15000));
    // Tile 1 records across the reconnect, as the single view does. Every login is dropped
    // 4 s after it came up: on a slow machine the first drop can come before the tile is
    // recorded (R is refused while the tile waits for its stream), and the recording goes
    // across the next one.
    w.Grid()->Select(1);
    ASSERT_TRUE(PumpUntil([&] {
      if (w.Grid()->Tile(1)->Status() == session::kTextReconnecting) return false;
      QTest::keyClick(w.operator->(), Qt::Key_R);
      file = w->TileRecordingPath(1);
      return !file.isEmpty();
    }, 30000));
    QElapsedTimer since_record;
    since_record.start();
    ASSERT_TRUE(PumpUntil([&] { return w.Grid()->Tile(1)->Status() == session::kTextReconnecting; }, 20000))
        << w.Grid()->Tile(1)->Status().toStdString();
    const uint64_t before = w.Grid()->Tile(1)->PicturesPresented();
    // The note over the grid says the tile's recording paused, then resumed.
    bool paused = false, resumed = false;
    EXPECT_TRUE(PumpUntil([&] {
      const QString note = w.GridNote();
      paused = paused || note == QString("Channel 2: ") + session::kTextRecordPaused;
      resumed = resumed || note == QString("Channel 2: ") + session::kTextRecordResumed;
      return w.Grid()->Tile(1)->PicturesPresented() > before + 10;
    }, 20000));
    until_back = since_record.elapsed() / 1000.0;
    EXPECT_TRUE(PumpUntil([&] {
      paused = paused || w.GridNote() == QString("Channel 2: ") + session::kTextRecordPaused;
      resumed = resumed || w.GridNote() == QString("Channel 2: ") + session::kTextRecordResumed;
      return resumed;
    }, 10000)) << w.GridNote().toStdString();
    EXPECT_TRUE(paused);
    Pump(1000);
    EXPECT_EQ(w->TileRecordingPath(1), file) << "the same recording goes on";
    QTest::keyClick(w.operator->(), Qt::Key_R);
    EXPECT_TRUE(w->TileRecordingPath(1).isEmpty());
  }
  qunsetenv("XDG_VIDEOS_DIR");
  const Probed p = Probe(file);
  EXPECT_EQ(p.channel, 2);
  // Pictures from after the reconnect are in it.
  EXPECT_GT(p.seconds, until_back) << p.packets << " pictures";
}

}  // namespace

// A recorder whose sub stream is set (stream type 2, smaller): the tiles play it, a tile
// shown alone moves to the main stream and back, keeping a picture all the while.
TEST(GridView, ATileAloneTakesTheMainStreamAndNeverGoesBlack) {
  guitest::ConfigHome home;
  DevsimProcess sim({"--channels", "4", "--gop", "25", "--sub-size", "176x144"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  {
    settings::LoginHistory history;
    history.Load();
    history.Remember(u"127.0.0.1", sim.Port(), u"admin", u"pelvo");
    ASSERT_TRUE(history.SetStreams(u"127.0.0.1", sim.Port(), 1, 2, u""));
    ASSERT_TRUE(history.Save());
  }
  GridWindow w(sim, 960, 720);
  w->ToggleGrid();
  ASSERT_TRUE(w.AllTilesPlay(15000));
  GridTile* tile = w.Grid()->Tile(1);
  ASSERT_NE(tile->Streams(), nullptr);
  EXPECT_EQ(tile->Streams()->Kind(), session::StreamKind::kSub);
  for (const auto& e : sim.ReadLog())
    if (e.direction == "ev" && e.event == "channel_open") {
      EXPECT_EQ(e.GetInt("stream"), 2) << e.line;
    }

  // Whether the tile holds a picture that is not black, at every turn of the event loop.
  int blank = 0;
  const auto watch = [&] {
    const QImage shown = tile->LastPicture();
    int brightest = 0;
    for (int y = 0; !shown.isNull() && y < shown.height(); y += 7)
      for (int x = 0; x < shown.width(); x += 7) brightest = std::max(brightest, qGray(shown.pixel(x, y)));
    if (brightest < 40) ++blank;
  };
  const auto on = [&](session::StreamKind kind) {
    return PumpUntil([&] {
      watch();
      return tile->Streams()->Kind() == kind &&
             tile->Streams()->GetState() == session::StreamSwitch::State::kPlaying;
    }, 20000);
  };
  QTest::mouseDClick(tile, Qt::LeftButton);
  ASSERT_EQ(w.Grid()->Solo(), 1);
  ASSERT_TRUE(on(session::StreamKind::kMain)) << tile->Streams()->Failure();
  EXPECT_TRUE(sim.WaitForLog(
      [](const devsim_test::LogEntry& e) {
        return e.direction == "ev" && e.event == "channel_open" && e.GetInt("stream") == 1;
      },
      5000));
  ASSERT_TRUE(PumpUntil([&] {
    watch();
    return tile->LastPicture().width() > 0 && tile->Player()->ShownRate() > 0;
  }, 10000));
  QTest::mouseDClick(tile, Qt::LeftButton);
  ASSERT_EQ(w.Grid()->Solo(), -1);
  ASSERT_TRUE(on(session::StreamKind::kSub)) << tile->Streams()->Failure();
  EXPECT_EQ(blank, 0) << "turns of the event loop with no picture in the tile";
  EXPECT_EQ(tile->Streams()->Failure(), "");

  // Out of the grid to the channel that played before it: its tile's picture stays in
  // the single view until the single view's own first one.
  QTest::keyClick(w.operator->(), Qt::Key_G);
  ASSERT_TRUE(w->PlayChannel(1));
  ASSERT_TRUE(PumpUntil([&] { return w->Video()->PicturesPresented() > 0; }, 15000));
  QTest::keyClick(w.operator->(), Qt::Key_G);
  ASSERT_TRUE(PumpUntil([&] { return !tile->LastPicture().isNull(); }, 15000));
  const uint64_t presented = w->Video()->PicturesPresented();
  QTest::keyClick(w.operator->(), Qt::Key_G);
  ASSERT_FALSE(w->GridShown());
  int without = 0;
  ASSERT_TRUE(PumpUntil([&] {
    if (w->Video()->LastPicture().isNull()) ++without;
    return w->Video()->PicturesPresented() > presented;
  }, 15000));
  EXPECT_EQ(without, 0) << "turns of the event loop with a black single view";
}
