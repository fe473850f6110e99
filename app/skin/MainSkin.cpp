/*
 * Builds the main window's buttons and labels and composes two pictures of its frame, one plain
 * and one with the pan/tilt/zoom area. Init loads the bitmaps and ends in Create, which makes the
 * widgets and sets the sizes that Layout and DrawFrame use, so it must come first. DrawFrame
 * composes the pictures for a client rectangle and PaintCached only copies one of them. Clicks and
 * holds leave through the handlers kept in SkinFrame.
 */
#include "app/skin/MainSkin.h"

#include <QPainter>
#include <QWidget>

#include "app/skin/SkinBitmaps.h"
#include "app/skin/SkinButton.h"

const QColor& MainSkin::AreaBlue() {
  static const QColor blue(2, 118, 166);
  return blue;
}

namespace {

// A camera drawn over the top of the title bar's middle, as large as the close button.
QPixmap SnapshotLook(const QPixmap& title_mid, int width, int height, qreal density, bool pressed) {
  // The pixmap has density times the pixels, while the painter works in button units: a 44 x 32
  // button at density 2 gets 88 x 64 pixels.
  QPixmap look(QSize(width, height) * density);
  look.setDevicePixelRatio(density);
  QPainter p(&look);
  const int src_h = title_mid.height() * 16 / 25;  // the close button's share of the bar
  p.drawPixmap(QRect(0, 0, width, height), title_mid, QRect(0, 0, title_mid.width(), src_h));
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = pressed ? QColor(255, 60, 60) : Qt::white;
  // The camera is drawn on a grid 16 units high, so it grows with the button. At height 32 a unit
  // is 2, and the body is 28 x 20, starting 8 from the top.
  const qreal u = height / 16.0;
  const QRectF body(width / 2.0 - 7 * u, 4 * u, 14 * u, 10 * u);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawRect(QRectF(body.center().x() - 3 * u, 2 * u, 6 * u, 3 * u));
  p.drawRoundedRect(body, 2 * u, 2 * u);
  p.setBrush(QColor(2, 118, 166));
  p.drawEllipse(body.center(), 3.2 * u, 3.2 * u);
  return look;
}

}  // namespace

void MainSkin::Init(QWidget* parent) {
  // density_ is not set until SkinFrame::Init runs, so the same density is worked out here.
  area_strip_ = skin::LoadBitmap(skin::kPtzAreaStrip, skin::DensityFor(ScreenScale(), parent->devicePixelRatioF()));
  SkinFrame::Init(parent);
}

// Reached from SkinFrame::Init, once the scale, the density and the frame's bitmaps are ready; the
// snapshot button is drawn from title_mid_.
void MainSkin::Create(QWidget* parent) {
  tool_normal_ = skin::LoadBitmap(skin::kToolBar, density_);
  tool_pressed_ = skin::LoadBitmap(skin::kToolBarPressed, density_);
  // The order must follow the identifiers: button i reports kVideoId + i, so index 2 is kPtzId,
  // and Layout places the buttons by the same index.
  const skin::Cut cuts[4] = {skin::kCutVideo, skin::kCutCamera, skin::kCutPtz, skin::kCutFull};
  for (int i = 0; i < 4; ++i) {
    tool_[i] = MakeButton(parent, kVideoId + i, skin::CutBitmap(tool_normal_, cuts[i], density_),
                          skin::CutBitmap(tool_pressed_, cuts[i], density_),
                          skin::Scaled(cuts[i].Width(), scale_), skin::Scaled(cuts[i].Height(), scale_));
    tool_[i]->SetSeeThrough();  // the words stand on the bottom bar itself
  }

  sizes_ = mainwin::PtzSizesFor(scale_);
  struct Looks {
    skin::BitmapId normal, pressed;
    skin::Rect size;
  };
  using namespace skin;
  // Entry i becomes the button with identifier kPanLeft + i, and PtzButton finds it by the same
  // subtraction. Moving a row would put the wrong picture and size on a control.
  const Looks looks[10] = {
      {kPadLeft, kPadLeftPressed, sizes_.left},        {kPadUp, kPadUpPressed, sizes_.up},
      {kPadRight, kPadRightPressed, sizes_.right},     {kPadDown, kPadDownPressed, sizes_.down},
      {kMinusButton, kMinusButtonPressed, sizes_.minus}, {kMinusButton, kMinusButtonPressed, sizes_.minus},
      {kMinusButton, kMinusButtonPressed, sizes_.minus}, {kPlusButton, kPlusButtonPressed, sizes_.plus},
      {kPlusButton, kPlusButtonPressed, sizes_.plus},  {kPlusButton, kPlusButtonPressed, sizes_.plus},
  };
  for (int i = 0; i < 10; ++i) {
    ptz_[i] = MakeButton(parent, mainwin::kPanLeft + i, skin::LoadBitmap(looks[i].normal, density_),
                         skin::LoadBitmap(looks[i].pressed, density_), looks[i].size.w,
                         looks[i].size.h, /*hold=*/true);
  }
  const int snap_w = skin::Scaled(22, scale_), snap_h = skin::Scaled(16, scale_);
  snapshot_ = MakeButton(parent, kSnapshotId, SnapshotLook(title_mid_, snap_w, snap_h, density_, false),
                         SnapshotLook(title_mid_, snap_w, snap_h, density_, true), snap_w, snap_h);
  snapshot_->setToolTip(QStringLiteral("Snapshot (S)"));

  // The rectangle is in each tilt button's own coordinates. SkinButton ignores a press outside it,
  // and Qt then offers the press to the parent.
  const skin::Rect hit = mainwin::TiltBarHitRect(scale_);
  PtzButton(mainwin::kTiltUp)->SetHitRect(hit);
  PtzButton(mainwin::kTiltDown)->SetHitRect(hit);

  const char* names[3] = {"Zoom", "Iris", "Focus"};
  for (int i = 0; i < 3; ++i) {
    auto* label = new QLabel(QString::fromLatin1(names[i]), parent);
    label->setObjectName(QString("label%1").arg(kLabelId));
    label->setAlignment(Qt::AlignCenter);
    // Without this the label would not paint its palette's Window colour.
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, AreaBlue());
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    label->resize(sizes_.label.w, sizes_.label.h);
    labels_[i] = label;
  }
  SkinFrame::Create(parent);
}


// Gives null for an identifier outside the pan/tilt/zoom range, and for one inside it before
// Create has run.
SkinButton* MainSkin::PtzButton(int id) const {
  if (id < mainwin::kPanLeft || id > mainwin::kFocusPlus) return nullptr;
  return ptz_[id - mainwin::kPanLeft];
}

// MakeButton shows each button as it is made, so a view without the area must call this with
// false.
void MainSkin::ShowPtzControls(bool show) {
  for (auto* b : ptz_)
    if (b) b->setVisible(show);
  for (auto* l : labels_)
    if (l) l->setVisible(show);
}

void MainSkin::Layout(int width, int height) {
  skin::ToolBar bar = skin::ToolBarRects(width, height, scale_);
  for (int i = 0; i < 4; ++i) {
    const skin::Rect& r = bar.buttons[i];
    if (tool_[i]) tool_[i]->setGeometry(r.x, r.y, r.w, r.h);
  }
  area_ = mainwin::PtzAreaFor(height, metrics_.bottom, sizes_.padHeight());
  mainwin::PtzPlacement pl = mainwin::PlacePtz(width, area_, sizes_);
  auto place = [](QWidget* w, const skin::Rect& r) {
    if (w) w->setGeometry(r.x, r.y, r.w, r.h);
  };
  place(PtzButton(mainwin::kPanLeft), pl.left);
  place(PtzButton(mainwin::kTiltUp), pl.up);
  place(PtzButton(mainwin::kPanRight), pl.right);
  place(PtzButton(mainwin::kTiltDown), pl.down);
  const int minus[3] = {mainwin::kZoomMinus, mainwin::kIrisMinus, mainwin::kFocusMinus};
  const int plus[3] = {mainwin::kZoomPlus, mainwin::kIrisPlus, mainwin::kFocusPlus};
  for (int k = 0; k < 3; ++k) {
    place(PtzButton(minus[k]), pl.minus[k]);
    place(PtzButton(plus[k]), pl.plus[k]);
    place(labels_[k], pl.labels[k]);
  }
  // The close button has to be in place first, because the snapshot button is set from its left
  // edge. At width 480 and scale 2 the close button is at 434 and the snapshot button at 434 - 44
  // - 8 = 382.
  SkinFrame::Layout(width, height);
  if (snapshot_ && close_)
    snapshot_->move(close_->x() - snapshot_->width() - skin::Scaled(4, scale_), close_->y());
}

void MainSkin::DrawFrame(QWidget* parent, const QRect& client) {
  // SkinFrame::DrawFrame composes only into an empty frame_, so a changed rectangle must empty it
  // first.
  if (client != client_) DropCaches();
  // Read before the base call fills frame_. The bars below are partly transparent, and drawing
  // them again on a kept frame would make them darker.
  const bool new_frame = frame_.isNull();
  SkinFrame::DrawFrame(parent, client);
  if (new_frame) {
    // Bars between the tool-bar words, in the middle of each gap.
    const skin::ToolBar bar = skin::ToolBarRects(client.width(), client.height(), scale_);
    const int top = client.height() - metrics_.bottom + skin::Scaled(7, scale_);
    const int h = skin::Scaled(19, scale_), w = std::max(1, skin::Scaled(1, scale_));
    QPainter p(&frame_);
    for (int i = 0; i + 1 < 4; ++i) {
      // Looked at only while a frame is composed, so SetGapTaken must be called before the first
      // DrawFrame of a size.
      if (gap_taken_[i]) continue;
      // At width 240 and scale 1 the first gap runs from 51 to 67, so the bar stands at (5 + 46 +
      // 67 - 1) / 2 = 58.
      const int x = (bar.buttons[i].x + bar.buttons[i].w + bar.buttons[i + 1].x - w) / 2;
      p.fillRect(QRect(x, top, w, h), QColor(2, 118, 166, 150));
    }
  }
  area_ = mainwin::PtzAreaFor(client.height(), metrics_.bottom, sizes_.padHeight());
  frame_area_ = frame_;
  // After the assignment both pixmaps share their pixels. The detach gives frame_area_ its own, so
  // the area is drawn there and frame_ stays plain.
  frame_area_.detach();
  QPainter p(&frame_area_);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const int s = metrics_.side, w = client.width();
  p.fillRect(QRect(s, area_.top - 1, w - 2 * s, 1), QColor(167, 167, 167));
  p.drawPixmap(QRect(s, area_.top, w - 2 * s, area_.Height()), area_strip_);
}

// Checks no size: after a resize DrawFrame must run before this, or the old picture is copied.
void MainSkin::PaintCached(QWidget*, QPainter& painter, bool with_area) {
  painter.drawPixmap(0, 0, with_area ? frame_area_ : frame_);
}
