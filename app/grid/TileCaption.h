// A tile's caption laid out to fit the tile: the channel's name and its status at the
// largest type that holds them, on one line, two or three, in shorter forms when the
// long ones do not fit ("842 kb/s · 25 fps", "Above CIF", "Ch 3"); a band at the bottom
// of the tile that never takes more than half of it. A tile too small for any status
// (16 tiles above the pad of a landscape handheld) names only its channel. A recording
// tile's REC mark takes the right end of the caption's last line, bottom right, and the
// lines are laid out in the room left beside it.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace grid {

struct TileCaption {
  QFont font;
  QStringList lines;
  int lineHeight = 0;
  bool fits = false;  // false: even the shortest form at the smallest type is cut
  QString markText;   // kCaptionMark, or kCaptionMarkShort where it does not fit; empty: none
  int markWidth = 0;  // the REC mark's, in the bold of font; 0 without one
  int BandHeight() const { return static_cast<int>(lines.size()) * lineHeight + 2; }
  // Where the REC mark goes in a tile of this size: the right end of the last line.
  QRect MarkRect(QSize tile) const {
    return QRect(tile.width() - 3 - markWidth, tile.height() - 1 - lineHeight, markWidth, lineHeight);
  }
};

// The REC mark's text, drawn bold and red; its dot alone on the smallest tiles.
inline const QString kCaptionMark = QString::fromUtf8("\u25cf REC");
inline const QString kCaptionMarkShort = QString::fromUtf8("\u25cf");

// The smallest type a caption is drawn in, in pixels.
inline constexpr int kCaptionMinPixels = 6;

// The status texts of a tile in the words of a caption: the rate figure as
// "842 kb/s · 25 fps", the others as they are; short: the fewest words that still say it.
QString CaptionStatus(const QString& status, bool short_form);
// "ChannelNo3" as "Ch 3" (short), else as it is.
QString CaptionName(const QString& name, bool short_form);

// base: the window's type, the largest used. mark: room for the REC mark.
TileCaption FitCaption(const QString& name, const QString& status, const QFont& base, QSize tile,
                       bool mark = false);

}  // namespace grid
