/*
 * Shows a message in a read-only text box, with an optional banner on the next line, in the
 * largest type that fits. Banner changes and the banner timer end in Set, which rebuilds the box
 * from text_ and banner_ and then calls Fit. Set does not hold back a text while a brief note is
 * on; BriefShowing only tells the caller about it.
 */
#include "app/liveview/StatusLine.h"

#include <QFontMetrics>
#include <cmath>

#include "platform/Thread.h"

StatusLine::StatusLine(QWidget* parent) : edit_(new QPlainTextEdit(parent)) {
  edit_->setObjectName("statusLine");
  edit_->setReadOnly(true);
  edit_->setFrameShape(QFrame::NoFrame);
  edit_->setFocusPolicy(Qt::NoFocus);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit_->setTextInteractionFlags(Qt::NoTextInteraction);
  edit_->document()->setDocumentMargin(1);
  QPalette pal = edit_->palette();
  pal.setColor(QPalette::Base, Qt::black);
  pal.setColor(QPalette::Text, Qt::white);
  edit_->setPalette(pal);

  banner_timer_.setSingleShot(true);
  banner_timer_.setInterval(kBannerMs);
  QObject::connect(&banner_timer_, &QTimer::timeout, edit_, [this] {
    banner_.clear();
    Set(text_);
  });
}

void StatusLine::Set(const QString& text) {
  text_ = text;
  edit_->setPlainText(banner_.isEmpty() ? text : text + QLatin1Char('\n') + banner_);
  Fit();
}

bool StatusLine::Holds(const QString& text, const QFont& font) const {
  const int margin = static_cast<int>(std::ceil(edit_->document()->documentMargin()));
  const QSize room = edit_->viewport()->size() - QSize(2 * margin, 2 * margin);
  // The line's own wrap leaves room for the cursor and rounding: a few pixels less here.
  const QFontMetrics fm(font);
  // The height is practically unlimited, so the result is the full wrapped height. A single word
  // wider than the room shows up in the width.
  const QRect need = fm.boundingRect(QRect(0, 0, std::max(1, room.width() - 4), 1 << 20),
                                     Qt::TextWordWrap, text);
  return need.width() <= room.width() && need.height() <= room.height();
}

void StatusLine::Fit() {
  // The window's type, which changes with the layout.
  const QFont window = edit_->parentWidget() ? edit_->parentWidget()->font() : edit_->font();
  base_pixels_ = window.pixelSize() > 0 ? window.pixelSize() : QFontMetrics(window).height();
  const QString shown = edit_->toPlainText();
  QFont f = edit_->font();
  int px = base_pixels_;
  // With a base of 12 and a text that fits at 9, this tries 12, 11, 10, 9. At kMinPixels it stops
  // without testing.
  for (; px > kMinPixels; --px) {
    f.setPixelSize(px);
    if (Holds(shown, f)) break;
  }
  f.setPixelSize(px);
  if (edit_->font() != f) edit_->setFont(f);
}

void StatusLine::ShowBrief(const QString& text) {
  Set(text);
  brief_ = true;
  brief_since_ = platform::TickCount();
}

bool StatusLine::BriefShowing(uint32_t now_ms) {
  // Unsigned subtraction outlives a wrap of the tick count: from 0xFFFFFF00 to 0x100 is 512 ms.
  if (brief_ && now_ms - brief_since_ < kBriefMs) return true;
  brief_ = false;
  return false;
}

void StatusLine::ShowBanner(const QString& what) {
  banner_ = what;
  banner_timer_.start();
  Set(text_);
}

void StatusLine::ClearBanner() {
  if (banner_.isEmpty()) return;
  banner_.clear();
  banner_timer_.stop();
  Set(text_);
}
