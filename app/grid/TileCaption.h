// A tile's caption laid out to fit the tile: the channel's name and its status at the
// largest type that holds them, on one line, two or three, in shorter forms when the
// long ones do not fit ("842 kb/s · 25 fps", "Above CIF", "Ch 3"); a band at the bottom
// of the tile that never takes more than half of it. A tile too small for any status
// (16 tiles above the pad of a landscape handheld) names only its channel.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>

namespace grid {

struct TileCaption {
  QFont font;
  QStringList lines;
  int lineHeight = 0;
  bool fits = false;  // false: even the shortest form at the smallest type is cut
  int BandHeight() const { return lines.size() * lineHeight + 2; }
};

// The smallest type a caption is drawn in, in pixels.
inline constexpr int kCaptionMinPixels = 6;

// The status texts of a tile in the words of a caption: the rate figure as
// "842 kb/s · 25 fps", the others as they are; short: the fewest words that still say it.
QString CaptionStatus(const QString& status, bool short_form);
// "ChannelNo3" as "Ch 3" (short), else as it is.
QString CaptionName(const QString& name, bool short_form);

// base: the window's type, the largest used.
TileCaption FitCaption(const QString& name, const QString& status, const QFont& base, QSize tile);

}  // namespace grid
