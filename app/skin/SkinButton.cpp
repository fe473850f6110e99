#include "app/skin/SkinButton.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

SkinButton::SkinButton(int id, QWidget* parent) : QAbstractButton(parent), id_(id) {
  setObjectName(QString("button%1").arg(id));
  setFocusPolicy(Qt::NoFocus);  // arrow keys and Enter belong to the window
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &SkinButton::DropPressedLook);
}

void SkinButton::SetSeeThrough() {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setAttribute(Qt::WA_NoSystemBackground, false);
  setAttribute(Qt::WA_TranslucentBackground);
}

void SkinButton::SetLooks(const QPixmap& normal, const QPixmap& pressed) {
  normal_ = normal;
  pressed_ = pressed;
  update();
}

void SkinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPixmap& look = pressed_look_ ? pressed_ : normal_;
  if (!look.isNull()) p.drawPixmap(rect(), look);
  if (!caption_.isEmpty()) {
    p.setPen(Qt::black);
    p.setFont(CaptionFont());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
  }
  if (hasFocus()) {
    // Reached with Tab: a frame that shows on the light bars and the dark ones alike.
    const int w = std::max(1, height() / 16);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, w, Qt::SolidLine));
    p.drawRect(QRectF(rect()).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0));
    p.setPen(QPen(Qt::black, w, Qt::DotLine));
    p.drawRect(QRectF(rect()).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0));
  }
}

QFont SkinButton::CaptionFont() const {
  QFont f = font();
  // Some bars keep their width while the text grows with the screen's scale.
  const int room_w = width() - 2 * std::max(2, width() / 12), room_h = height();
  int px = f.pixelSize() > 0 ? f.pixelSize() : QFontMetrics(f).height();
  if (caption_limit_ > 0) px = std::min(px, caption_limit_);
  for (; px > 6; --px) {
    f.setPixelSize(px);
    const QFontMetrics fm(f);
    if (fm.horizontalAdvance(caption_) <= room_w && fm.height() <= room_h) break;
  }
  f.setPixelSize(px);
  return f;
}

void SkinButton::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (!hit_.Empty() && !hit_.Contains(pos.x(), pos.y())) {
    e->ignore();
    return;
  }
  pressed_look_ = true;
  timer_.start(kPressedLookMs);
  update();
  QAbstractButton::mousePressEvent(e);
}

void SkinButton::mouseReleaseEvent(QMouseEvent* e) {
  timer_.stop();
  pressed_look_ = false;
  update();
  QAbstractButton::mouseReleaseEvent(e);
}

bool SkinButton::hitButton(const QPoint& pos) const {
  // The click is sent when released over the button, wherever the press began inside it.
  return rect().contains(pos);
}

void SkinButton::DropPressedLook() {
  timer_.stop();
  pressed_look_ = false;
  update();
}
