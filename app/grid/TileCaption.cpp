#include "app/grid/TileCaption.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <algorithm>
#include <utility>

#include "session/StatusText.h"
#include "session/StatusText.h"

namespace grid {
namespace {

// Words wrapped greedily into lines of at most `width` pixels; "\n" breaks a line, a
// no-break space keeps a figure with its unit. Empty when a word alone is too wide.
QStringList Wrap(const QString& text, const QFontMetrics& fm, int width) {
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      if (fm.horizontalAdvance(word) > width) return {};
      const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (fm.horizontalAdvance(joined) <= width) {
        line = joined;
      } else {
        lines << line;
        line = word;
      }
    }
    if (!line.isEmpty()) lines << line;
  }
  return lines;
}

}  // namespace

QString CaptionStatus(const QString& status, bool short_form) {
  static const QRegularExpression rate(QStringLiteral("^(\\d+)Kbps--(\\d+)F/s$"));
  const QRegularExpressionMatch m = rate.match(status);
  const QChar nbsp(0x00A0);
  if (m.hasMatch()) {
    // The dot joins the two figures; wrapped, each keeps its unit.
    return short_form ? m.captured(1) + QStringLiteral("k ") + m.captured(2) + QStringLiteral("f")
                      : m.captured(1) + nbsp + QStringLiteral("kb/s \u00b7 ") + m.captured(2) + nbsp +
                            QStringLiteral("fps");
  }
  if (!short_form) return status;
  if (status == QLatin1String(core::kTextAboveCif)) return QStringLiteral("Above CIF");
  if (status == QLatin1String(core::kTextBuffering)) return QStringLiteral("Buffering");
  if (status == QLatin1String(core::kTextReconnecting)) return QStringLiteral("Reconnecting");
  if (status == QLatin1String(core::kTextCannotRead)) return QStringLiteral("Unreadable");
  return status;
}

QString CaptionName(const QString& name, bool short_form) {
  static const QRegularExpression channel(QStringLiteral("^ChannelNo(\\d+)$"));
  const QRegularExpressionMatch m = channel.match(name);
  if (!short_form || !m.hasMatch()) return name;
  return QStringLiteral("Ch") + QChar(0x00A0) + m.captured(1);
}

TileCaption FitCaption(const QString& name, const QString& status, const QFont& base, QSize tile, bool mark) {
  // The mark's room at a type, with a space before it.
  QString mark_text = mark ? kCaptionMark : QString();
  auto mark_width = [&mark_text](const QFont& f) {
    if (mark_text.isEmpty()) return 0;
    QFont bold = f;
    bold.setBold(true);
    const QFontMetrics fm(bold);
    return fm.horizontalAdvance(mark_text) + fm.horizontalAdvance(QLatin1Char(' '));
  };
  const int max_band = tile.height() / 2;
  const int top = std::max(kCaptionMinPixels, base.pixelSize() > 0 ? base.pixelSize() : QFontMetrics(base).height());
  auto join = [](const QString& a, const QString& b, const char* gap) {
    return b.isEmpty() ? a : a.isEmpty() ? b : a + QLatin1String(gap) + b;
  };
  // From the fullest to the shortest; the larger type wins over the longer words.
  const QString forms[] = {
      join(name, CaptionStatus(status, false), "  "),
      join(CaptionName(name, true), CaptionStatus(status, false), "  "),
      join(CaptionName(name, true), CaptionStatus(status, true), "  "),
      // A tile too small for any status: which channel it is, at least.
      CaptionName(name, true),
  };
  TileCaption out;
  // The status at any type before the name alone; the mark in full before its dot alone.
  for (const QString& form_of_mark : {kCaptionMark, kCaptionMarkShort}) {
    if (!mark && form_of_mark != kCaptionMark) break;
    mark_text = mark ? form_of_mark : QString();
    for (const auto& [first, last] : {std::pair<int, int>{0, 2}, std::pair<int, int>{3, 3}}) {
      for (int px = top; px >= kCaptionMinPixels; --px) {
        QFont f = base;
        f.setPixelSize(px);
        const QFontMetrics fm(f);
        const int room = mark_width(f);
        const int width = tile.width() - 6 - room;
        if (width <= 0) continue;
        for (int i = first; i <= last; ++i) {
          QStringList lines = Wrap(forms[i], fm, width);
          if (lines.isEmpty() && !forms[i].isEmpty()) continue;
          if (lines.size() * fm.height() + 2 > max_band && !forms[i].isEmpty()) continue;
          if (lines.isEmpty() && mark) lines << QString();  // a line for the mark
          if (mark && lines.size() * fm.height() + 2 > max_band) continue;
          out.font = f;
          out.lines = lines;
          out.lineHeight = fm.height();
          out.fits = true;
          out.markWidth = room;
          out.markText = mark_text;
          return out;
        }
      }
    }
  }
  // A tile too small for any: the shortest form on one cut line at the smallest type.
  out.font = base;
  out.font.setPixelSize(kCaptionMinPixels);
  const QFontMetrics fm(out.font);
  out.markText = mark_text;
  out.markWidth = std::min(mark_width(out.font), std::max(0, tile.width() - 6));
  out.lines = QStringList{fm.elidedText(forms[3], Qt::ElideRight, std::max(0, tile.width() - 6 - out.markWidth))};
  out.lineHeight = fm.height();
  return out;
}

}  // namespace grid
