// Every text of the main window measured against its box, at every screen size the
// program meets and every tile count: the grid's captions, the status line, the REC mark.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <cmath>

#include "app/grid/GridLayout.h"
#include "app/grid/GridView.h"
#include "app/grid/TileCaption.h"
#include "app/liveview/LiveViewDlg.h"
#include "app/liveview/StatusLine.h"
#include "app/liveview/VideoView.h"
#include "app/shell/AppScreen.h"
#include "session/StatusText.h"
#include "session/StatusText.h"
#include "tests/app/GuiSupport.h"

using core::ViewMode;

namespace {

// Width first, portrait and landscape both included. All three tests walk this table, so a size
// added here is checked for captions, the status line and the REC mark alike.
const QSize kScreens[] = {{240, 320}, {320, 240}, {480, 640}, {640, 480}, {800, 480},
                          {1024, 768}, {1280, 800}, {1920, 1080}, {2560, 1600}};

// The screen choice and the skin scale are global state, so both are set before the window is
// built for that size. The caller owns the window; the tests drop it at the end of each round,
// before the next size changes the scale.
std::unique_ptr<CLiveViewDlg> OpenWindow(QSize screen) {
  ScreenChoice c;
  c.kind = ScreenChoice::Kind::Window;
  c.window = screen;
  AppScreen::Choose(c);
  SkinFrame::SetScreenScale(skin::ScreenScale(screen.width(), screen.height()));
  auto w = std::make_unique<CLiveViewDlg>("127.0.0.1", 1, "admin", "pelvo", 0, NetDeviceInfo{});  // no device needed
  w->show();
  return w;
}

// Undoes the wrapping, so a search does not depend on where a caption was broken: lines are joined
// by a space and no-break spaces become plain ones. Only whole words can be found this way, since
// a word split over two lines would gain a space.
QString Joined(const QStringList& lines) {
  return lines.join(QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
}

}  // namespace

TEST(TextFit, GridCaptionsFitEveryTileAtEverySize) {
  // Declared before any window, so it outlives them all.
  guitest::ConfigHome home;
  // Captions may reword a status, so only the parts that must survive are listed: of
  // "99999Kbps--30F/s" the two numbers count, not the units.
  const struct {
    QString status;
    QStringList must_say;  // what the caption has to keep
  } statuses[] = {
      {QStringLiteral("99999Kbps--30F/s"), {"99999", "30"}},
      {QString::fromLatin1(core::kTextAboveCif), {"CIF"}},
      {QString::fromLatin1(core::kTextBuffering), {"Buffering"}},
      {QString::fromLatin1(core::kTextReconnecting), {"Reconnecting"}},
      {QString::fromLatin1(core::kTextCannotRead), {"read"}},
  };
  for (const QSize& screen : kScreens) {
    auto w = OpenWindow(screen);
    for (int tiles : {1, 4, 9, 16}) {
      grid::Assignment layout;
      layout.tiles = tiles;
      layout.channels.assign(static_cast<size_t>(tiles), 15);  // the longest name, ChannelNo16
      w->Grid()->SetLayout(layout);
      for (ViewMode mode : {ViewMode::Video, ViewMode::Ptz, ViewMode::FullScreen}) {
        // The grid laid out as the window shows it, without playing it.
        w->SwitchMode(mode);
        w->Grid()->show();
        // Lets the event loop deliver pending resize events, so the tile sizes read below belong
        // to this mode.
        guitest::Pump(5);
        for (int i = 0; i < w->Grid()->TileCount(); ++i) {
          GridTile* tile = w->Grid()->Tile(i);
          for (const auto& s : statuses) {
            SCOPED_TRACE(testing::Message() << screen.width() << "x" << screen.height() << " " << tiles
                                            << " tiles, mode " << static_cast<int>(mode) << ", tile "
                                            << tile->width() << "x" << tile->height() << ", "
                                            << s.status.toStdString());
            // The fitting is called directly with the tile's own font and size, so no channel has
            // to play. Everything checked below reads this result, hence the assertion that it
            // fits at all.
            const grid::TileCaption c = grid::FitCaption(QStringLiteral("ChannelNo16"), s.status, tile->font(), tile->size());
            ASSERT_TRUE(c.fits);
            const QFontMetrics fm(c.font);
            // Three pixels stay free at either side: a tile 32 wide leaves 26 for the text.
            for (const QString& line : c.lines) EXPECT_LE(fm.horizontalAdvance(line), tile->width() - 6) << line.toStdString();
            // The band may cover at most the lower half of the picture, 12 pixels of a tile 24
            // high.
            EXPECT_LE(c.BandHeight(), tile->height() / 2);
            EXPECT_GE(c.font.pixelSize(), grid::kCaptionMinPixels);
            // Only the smallest tiles (16 above the pad of a landscape handheld, 32 x 24)
            // may drop the status for the channel's name.
            if (tile->height() >= 30) {
              for (const QString& word : s.must_say)
                EXPECT_TRUE(Joined(c.lines).contains(word)) << Joined(c.lines).toStdString();
            }
            EXPECT_TRUE(Joined(c.lines).contains("16")) << "the channel";
            // A recording tile: the REC mark bottom right, the caption beside it.
            const grid::TileCaption r =
                grid::FitCaption(QStringLiteral("ChannelNo16"), s.status, tile->font(), tile->size(), true);
            ASSERT_TRUE(r.fits);
            const QRect mark = r.MarkRect(tile->size());
            EXPECT_TRUE(tile->rect().contains(mark));
            EXPECT_GE(mark.top(), tile->height() - r.BandHeight()) << "in the caption's band";
            // QRect::right() is the last column inside the rectangle, not the one after it. In a
            // tile 32 wide it must be 28 or more, which leaves at most three free columns;
            // bottom() below likewise allows one free row.
            EXPECT_GE(mark.right(), tile->width() - 4) << "at the right end";
            EXPECT_GE(mark.bottom(), tile->height() - 2) << "of the last line";
            // The mark is measured in bold, which can run wider than the caption's regular type.
            QFont bold = r.font;
            bold.setBold(true);
            EXPECT_LE(QFontMetrics(bold).horizontalAdvance(r.markText), mark.width());
            // The word too wherever a status fits beside it; the dot alone on the smallest.
            if (tile->height() >= 30) EXPECT_EQ(r.markText, grid::kCaptionMark);
            else EXPECT_FALSE(r.markText.isEmpty());
            const QFontMetrics rfm(r.font);
            // Text starts three pixels in, and each line has to end before the mark begins, not
            // only the last one.
            for (const QString& line : r.lines)
              EXPECT_LE(3 + rfm.horizontalAdvance(line), mark.left()) << line.toStdString();
            EXPECT_LE(r.BandHeight(), tile->height() / 2);
            EXPECT_TRUE(Joined(r.lines).contains("16")) << "the channel";
          }
        }
        // The figures in full where there is room: a 1280 x 800 window's four tiles.
        if (screen == QSize(1280, 800) && tiles == 4 && mode == ViewMode::Video) {
          const grid::TileCaption c =
              grid::FitCaption("ChannelNo1", "842Kbps--25F/s", w->Grid()->Tile(0)->font(), w->Grid()->Tile(0)->size());
          EXPECT_EQ(Joined(c.lines), "ChannelNo1 842 kb/s \u00b7 25 fps");
        }
      }
      w->Grid()->hide();
    }
  }
}

TEST(TextFit, StatusLineHoldsItsLongestTextsAtEverySize) {
  guitest::ConfigHome home;
  // A long case for the banner: an IPv6 address, a five-digit port and a two-digit channel.
  const QString banner = CLiveViewDlg::DeviceLabel("fe80::1234:5678:9abc:def0", 37777) +
                         QString::fromUtf8(" \u2014 Channel 16");
  const QString texts[] = {
      QString::fromLatin1(core::kTextAboveCif),
      QString::fromLatin1(core::kTextConnecting),
      QString::fromStdString(core::ReconnectingText(60)),
      QString::fromStdString(core::RateText(99999, 30)),
  };
  for (const QSize& screen : kScreens) {
    auto w = OpenWindow(screen);
    auto* window_line = w->findChild<QPlainTextEdit*>("statusLine");
    ASSERT_NE(window_line, nullptr);
    for (ViewMode mode : {ViewMode::Video, ViewMode::Ptz}) {
      w->SwitchMode(mode);
      // The status line class in the box and the type the window gives its own.
      QWidget parent;
      // A child widget inherits its parent's font, so the bare parent has to carry the window's
      // type for the sizes to compare.
      parent.setFont(w->font());
      parent.resize(w->size());
      ::StatusLine status(&parent);
      status.Widget()->setGeometry(window_line->geometry());
      parent.show();
      status.ShowBanner(banner);
      for (const QString& text : texts) {
        SCOPED_TRACE(testing::Message() << screen.width() << "x" << screen.height() << " mode "
                                        << static_cast<int>(mode) << ": " << text.toStdString());
        status.Set(text);
        QPlainTextEdit* line = status.Widget();
        // The margin can be fractional and is rounded up, so the room is never overstated. With a
        // margin of 4, a viewport of 200 x 40 leaves 192 x 32.
        const int margin = static_cast<int>(std::ceil(line->document()->documentMargin()));
        const QSize room = line->viewport()->size() - QSize(2 * margin, 2 * margin);
        const QFontMetrics fm(line->font());
        // The height of 1 << 20 is practically unlimited, so the result is the height the text
        // needs when wrapped at the real width. The widget's own text is measured, not the string
        // passed to Set, so whatever the line really shows is counted.
        const QRect need = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, line->toPlainText());
        EXPECT_LE(need.height(), room.height()) << "font " << line->font().pixelSize() << "px";
        EXPECT_GE(line->font().pixelSize(), ::StatusLine::kMinPixels);
        const QFont window = w->font();
        // pixelSize() is -1 for a font set in points; the height of its metrics then serves as the
        // upper limit.
        EXPECT_LE(line->font().pixelSize(), window.pixelSize() > 0 ? window.pixelSize() : QFontMetrics(window).height());
      }
    }
  }
}

TEST(TextFit, TheRecMarkStaysClearOfTheCamerasCaption) {
  guitest::ConfigHome home;
  for (const QSize& screen : kScreens) {
    auto w = OpenWindow(screen);
    for (ViewMode mode : {ViewMode::Video, ViewMode::Ptz, ViewMode::FullScreen}) {
      SCOPED_TRACE(testing::Message() << screen.width() << "x" << screen.height() << " mode " << static_cast<int>(mode));
      w->SwitchMode(mode);
      VideoView* v = w->Video();
      // The rectangle is available without recording. Its top must lie in the lowest quarter of
      // the view: at 240 high, at row 180 or below.
      const QRect mark = v->RecordingMarkRect();
      EXPECT_TRUE(v->rect().contains(mark));
      // Cameras write name and clock along the top of the picture.
      EXPECT_GE(mark.top(), v->height() * 3 / 4);
    }
  }
}
