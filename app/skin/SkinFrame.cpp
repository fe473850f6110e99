/*
 * Composes the title bar, borders and bottom bar into cached pictures and makes the buttons that
 * stand on them. Init copies the process-wide scale, loads the bitmaps and calls the virtual
 * Create, so a derived skin adds its buttons there and then calls the base. Layout only moves
 * buttons. Paint drops the caches when the client rectangle has changed, and DrawFrame refills
 * what is empty.
 */
#include "app/skin/SkinFrame.h"

#include <QPainter>
#include <QWidget>

#include "app/skin/SkinBitmaps.h"
#include "app/skin/SkinButton.h"

namespace {
float g_screen_scale = 1.0f;
}

// Zero or a negative scale becomes 1. A skin copies the value in Init, so a later change does not
// reach it.
void SkinFrame::SetScreenScale(float s) { g_screen_scale = s > 0 ? s : 1.0f; }
float SkinFrame::ScreenScale() { return g_screen_scale; }

SkinFrame::SkinFrame() = default;
SkinFrame::~SkinFrame() = default;

void SkinFrame::Init(QWidget* parent) {
  scale_ = ScreenScale();
  density_ = skin::DensityFor(scale_, parent->devicePixelRatioF());
  metrics_ = skin::FrameMetricsFor(scale_);
  title_left_ = skin::LoadBitmap(skin::kTitleLeft, density_);
  title_mid_ = skin::LoadBitmap(skin::kTitleMiddle, density_);
  title_right_ = skin::LoadBitmap(skin::kTitleRight, density_);
  close_bitmap_ = skin::LoadBitmap(skin::kCloseButton, density_);
  border_left_ = skin::LoadBitmap(skin::kBorderLeft, density_);
  border_right_ = skin::LoadBitmap(skin::kBorderRight, density_);
  bottom_ = skin::LoadBitmap(skin::kBottomBar, density_);
  // Must stay last: Create uses the scale, the density and the bitmaps set above.
  Create(parent);
}

// The parent widget owns the button. The handlers are looked up when a signal arrives, so they may
// be set after the buttons are made, and with none set the signal does nothing. The lambdas use
// this skin, so it must outlive the buttons' last signal.
SkinButton* SkinFrame::MakeButton(QWidget* parent, int id, const QPixmap& normal,
                                  const QPixmap& pressed, int width, int height, bool hold) {
  auto* b = new SkinButton(id, parent);
  b->SetLooks(normal, pressed);
  b->resize(width, height);
  if (hold) {
    // A finger or the mouse held on the button: press and release, also when it slides off.
    QObject::connect(b, &SkinButton::pressed, b, [this, id] {
      if (on_hold_) on_hold_(id, true);
    });
    QObject::connect(b, &SkinButton::released, b, [this, id] {
      if (on_hold_) on_hold_(id, false);
    });
  } else {
    QObject::connect(b, &SkinButton::clicked, b, [this, id] {
      if (on_command_) on_command_(id);
    });
  }
  b->show();
  return b;
}

void SkinFrame::Create(QWidget* parent) {
  close_ = MakeButton(parent, kCloseId, close_bitmap_, close_bitmap_, skin::Scaled(22, scale_),
                      skin::Scaled(16, scale_));
}

void SkinFrame::Layout(int width, int /*height*/) {
  if (!close_) return;
  skin::Rect r = skin::CloseButtonRect(width, scale_);
  close_->setGeometry(r.x, r.y, r.w, r.h);
}

// Painting is in window units whatever the pixel ratio: 240 x 320 at ratio 2 gets 480 x 640
// pixels.
QPixmap SkinFrame::NewPicture(QWidget* parent, const QSize& size) const {
  const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
  QPixmap pm(size * dpr);
  pm.setDevicePixelRatio(dpr);
  return pm;
}

void SkinFrame::DrawTitle(QWidget* parent, const QRect& client) {
  if (!title_.isNull() && client == client_) return;
  // The ends keep their proportions at every scale; only the middle stretches.
  const int w = client.width(), t = metrics_.title;
  const int left_w = skin::Scaled(66, scale_), right_w = skin::Scaled(25, scale_);
  title_ = NewPicture(parent, QSize(w, t));
  title_.fill(Qt::black);
  QPainter p(&title_);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // At width 480 and scale 2 the ends take 132 and 50, leaving 298 for the middle. In a window too
  // narrow for both ends the middle shrinks to nothing and the right end is drawn over the left.
  p.drawPixmap(QRect(left_w, 0, std::max(0, w - right_w - left_w), t), title_mid_);
  p.drawPixmap(QRect(0, 0, left_w, t), title_left_);
  p.drawPixmap(QRect(w - right_w, 0, right_w, t), title_right_);
}

void SkinFrame::DrawFrame(QWidget* parent, const QRect& client) {
  DrawTitle(parent, client);
  // A new size alone does not recompose the frame; the caller must run DropCaches first, as Paint
  // does.
  if (frame_.isNull()) {
    const int w = client.width(), h = client.height();
    const auto& m = metrics_;
    frame_ = NewPicture(parent, client.size());
    frame_.fill(Qt::black);
    QPainter p(&frame_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QRect(0, 0, w, m.title), title_);
    p.drawPixmap(QRect(0, h - m.bottom, w, m.bottom), bottom_);
    const int side_h = h - m.title - m.bottom;
    if (side_h > 0) {
      p.drawPixmap(QRect(0, m.title, m.side, side_h), border_left_);
      p.drawPixmap(QRect(w - m.side, m.title, m.side, side_h), border_right_);
    }
  }
  // Set last, because DrawTitle compares the new rectangle with the previous one.
  client_ = client;
}

void SkinFrame::DropCaches() {
  title_ = QPixmap();
  frame_ = QPixmap();
}

void SkinFrame::Paint(QWidget* parent, QPainter& painter) {
  const QRect client = parent->rect();
  if (client != client_) DropCaches();
  DrawFrame(parent, client);
  painter.drawPixmap(0, 0, frame_);
}

void LoginSkin::Create(QWidget* parent) {
  const skin::Rect size = {0, 0, skin::Scaled(60, scale_), skin::Scaled(31, scale_)};
  // Cut from the bottom bar's own bitmap, so the buttons blend into it. One picture serves both
  // states, so a press does not change the look.
  QPixmap login = skin::CutBitmap(bottom_, skin::kCutLogin, density_);
  QPixmap exit = skin::CutBitmap(bottom_, skin::kCutExit, density_);
  login_ = MakeButton(parent, kLoginId, login, login, size.w, size.h);
  login_->SetCaption(QStringLiteral("Login"));
  exit_ = MakeButton(parent, kExitId, exit, exit, size.w, size.h);
  exit_->SetCaption(QStringLiteral("Exit"));
  SkinFrame::Create(parent);
}

void LoginSkin::Layout(int width, int height) {
  skin::LoginButtons r = skin::LoginButtonRects(width, height, scale_);
  if (login_) login_->setGeometry(r.login.x, r.login.y, r.login.w, r.login.h);
  if (exit_) exit_->setGeometry(r.exit.x, r.exit.y, r.exit.w, r.exit.h);
  if (login_ && exit_) {
    // The old limits are cleared before measuring, or captions could not grow again after a larger
    // layout. If the captions fit at 14 and 18 pixels, both then get 14.
    login_->SetCaptionLimit(0);
    exit_->SetCaptionLimit(0);
    const int px = std::min(login_->CaptionFont().pixelSize(), exit_->CaptionFont().pixelSize());
    login_->SetCaptionLimit(px);
    exit_->SetCaptionLimit(px);
  }
  SkinFrame::Layout(width, height);
}
