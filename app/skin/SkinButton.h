// A push button drawn from two bitmaps, with an optional caption and hit rectangle.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QTimer>

#include "app/skin/SkinLayout.h"

class SkinButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kPressedLookMs = 2000;

  SkinButton(int id, QWidget* parent);
  int Id() const { return id_; }
  void SetLooks(const QPixmap& normal, const QPixmap& pressed);
  void SetCaption(const QString& caption) { caption_ = caption; update(); }
  const QString& Caption() const { return caption_; }
  // The window's font, made smaller until the caption fits inside the button's margins.
  QFont CaptionFont() const;
  // Buttons side by side read best with one size of text: no larger than this.
  void SetCaptionLimit(int pixels) { caption_limit_ = pixels; update(); }
  // Presses outside it are ignored; empty means the whole button.
  void SetHitRect(const skin::Rect& r) { hit_ = r; }
  bool PressedLook() const { return pressed_look_; }
  // Looks with clear pixels: what lies behind the button shows through them.
  void SetSeeThrough();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void DropPressedLook();

  int id_;
  QString caption_;
  int caption_limit_ = 0;
  QPixmap normal_, pressed_;
  bool pressed_look_ = false;
  skin::Rect hit_;
  QTimer timer_;
};
