#include "app/liveview/GridHost.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "app/grid/GridView.h"
#include "app/settings/GridMemory.h"
#include "app/skin/MainSkin.h"
#include "app/skin/SkinBitmaps.h"
#include "app/skin/SkinButton.h"
#include "session/DeviceSession.h"

using core::ViewMode;

namespace {

// The tool bar's own gradient, from a strip of it without text, with a 2 x 2 tile sign in
// the bar's text colours.
QPixmap GridLook(int density, bool pressed, QSize size) {
  const QPixmap bar = skin::LoadBitmap(pressed ? skin::kToolBarPressed : skin::kToolBar, density);
  const QPixmap strip = bar.copy(QRect(1 * density, 3 * density, 3 * density, 27 * density));
  QPixmap look = strip.scaled(size * density, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Drawn in the pixmap's own pixels, whatever ratio the loaded bitmap carried.
  look.setDevicePixelRatio(1);
  QPainter p(&look);
  const QColor ink = pressed ? QColor(214, 24, 24) : QColor(12, 42, 72);
  const int side = std::min(look.width(), look.height() * 11 / 20);
  const int gap = std::max(2, side / 6);
  const int cell = (side - gap) / 2;
  const int x0 = (look.width() - (2 * cell + gap)) / 2, y0 = (look.height() - (2 * cell + gap)) / 2;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) p.fillRect(x0 + c * (cell + gap), y0 + r * (cell + gap), cell, cell, ink);
  return look;
}

}  // namespace

GridHost::GridHost(QWidget* window, MainSkin& skin, const QString& address, int port, int button_id)
    : window_(window), skin_(skin), device_key_((address + ":" + QString::number(port)).toStdString()) {
  view_ = new GridView(window);
  view_->hide();
  settings::GridMemory memory;
  memory.Load();
  grid::Assignment layout;
  const auto remembered = memory.Find(device_key_);
  core::DeviceSession* session = core::DeviceSession::Current();
  if (remembered && grid::Parse(*remembered, &layout)) {
    view_->SetLayout(layout);
    saved_ = *remembered;
  } else {
    view_->FillWithChannels(session ? session->ChannelCount() : 4);
  }
  view_->on_change = [this] {
    if (changed) changed();
    const std::string text = grid::Format(view_->Layout());
    if (text == saved_) return;
    settings::GridMemory m;
    m.Load();
    m.Remember(device_key_, text);
    m.Save();
    saved_ = text;
  };

  note_ = new QLabel(window);
  note_->setObjectName("gridNote");
  note_->setAlignment(Qt::AlignCenter);
  note_->setWordWrap(true);
  note_->setStyleSheet(QStringLiteral("QLabel { background: rgba(0, 0, 0, 200); color: white; padding: 2px; }"));
  note_->hide();
  note_timer_ = new QTimer(note_);
  note_timer_->setSingleShot(true);
  note_timer_->setInterval(2000);
  QObject::connect(note_timer_, &QTimer::timeout, note_, &QLabel::hide);

  button_ = new SkinButton(button_id, window);
  button_->setObjectName("gridButton");
  button_->SetSeeThrough();  // on the bottom bar like the words beside it
  skin_.SetGapTaken(2);
}

void GridHost::Open(core::DeviceSession* session, bool login_lost) {
  shown_ = true;
  if (session && session->LoggedIn() && !login_lost) {
    view_->Start(session->LoginHandle());
  } else if (session) {
    view_->Start(0);
    view_->OnDisconnected();
  }
}

int GridHost::Close() {
  note_->hide();
  const int channel = view_->SelectedChannel();
  view_->Stop();
  shown_ = false;
  return channel;
}

void GridHost::Place(ViewMode mode) {
  const float s = SkinFrame::ScreenScale();
  const skin::FrameMetrics m = skin::FrameMetricsFor(s);
  const int w = window_->width(), h = window_->height();
  // Tiles carry their own status, so the grid also takes the status line's place.
  if (!area_.isNull() && mode != ViewMode::FullScreen) view_->setGeometry(area_);
  else if (mode == ViewMode::FullScreen) view_->setGeometry(0, 0, w, h);
  else if (mode == ViewMode::Ptz) view_->setGeometry(m.side, m.title, w - 2 * m.side, std::max(0, skin_.Area().top - 3 - m.title));
  else view_->setGeometry(m.side, m.title, w - 2 * m.side, h - m.title - m.bottom);

  const skin::Rect r = grid::GridButtonRect(skin::ToolBarRects(w, h, s));
  const QSize size(r.w, r.h);
  if (button_->property("lookSize").toSize() != size) {
    button_->setProperty("lookSize", size);
    const QSize base(std::max(1, static_cast<int>(r.w / s)), std::max(1, static_cast<int>(r.h / s)));
    QPixmap normal = GridLook(skin_.Density(), false, base), pressed = GridLook(skin_.Density(), true, base);
    button_->SetLooks(normal, pressed);
  }
  button_->setGeometry(r.x, r.y, r.w, r.h);
  button_->setToolTip(QStringLiteral("Grid (G)"));
}

void GridHost::ShowParts(ViewMode mode) {
  button_->setVisible(mode != ViewMode::FullScreen);
  button_->raise();
  if (!shown_) {
    view_->hide();
    return;
  }
  view_->setVisible(mode != ViewMode::ChannelList);
  view_->raise();
  Place(mode);
}

bool GridHost::PicturesShown() const {
  for (int i = 0; i < view_->TileCount(); ++i)
    if (view_->Tile(i)->channel >= 0 && view_->Tile(i)->PicturesPresented() == 0) return false;
  return true;
}

void GridHost::FillWithAllChannels(core::DeviceSession* session) {
  view_->FillWithChannels(session ? session->ChannelCount() : 0);
}

GridTile* GridHost::SelectedTile() const {
  const int i = view_->Selected();
  return i >= 0 && i < view_->TileCount() ? view_->Tile(i) : nullptr;
}

void GridHost::Note(const QString& text) {
  if (text.isEmpty() || !view_->isVisible()) {
    note_->hide();
    return;
  }
  note_->setFont(window_->font());
  note_->setText(text);
  const QRect g = view_->geometry();
  const int h = std::min(g.height(), note_->heightForWidth(g.width()) > 0 ? note_->heightForWidth(g.width())
                                                                         : note_->sizeHint().height());
  note_->setGeometry(g.x(), g.bottom() + 1 - h, g.width(), h);
  note_->show();
  note_->raise();
  note_timer_->start();
}

QString GridHost::NoteShown() const { return note_->isVisible() ? note_->text() : QString(); }

bool GridHost::TakeChannel(int channel) {
  if (!shown_) return false;
  view_->AssignToSelected(channel);
  return true;
}
