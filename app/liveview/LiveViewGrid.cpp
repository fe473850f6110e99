// The main window's grid: where it goes in each mode, the tool bar's grid button, and how
// a chosen channel, a lost login and the remembered layout reach it.
#include <QMenu>
#include <QPainter>

#include "app/shell/AppScreen.h"
#include "app/settings/GridMemory.h"
#include "app/grid/GridView.h"
#include "app/liveview/LiveViewDlg.h"
#include "app/skin/SkinBitmaps.h"
#include "app/skin/SkinButton.h"
#include "app/liveview/VideoView.h"
#include "session/DeviceSession.h"

using core::ViewMode;

namespace {

// The tool bar's own gradient, from a strip of it without text, with a 2 x 2 tile sign in
// the bar's text colours.
QPixmap GridLook(int density, bool pressed, QSize size) {
  const QPixmap bar = skin::LoadBitmap(pressed ? 180 : 179, density);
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

std::string DeviceKey(const QString& address, int port) {
  return (address + ":" + QString::number(port)).toStdString();
}

}  // namespace

void CLiveViewDlg::CreateGrid() {
  grid_ = new GridView(this);
  grid_->hide();
  settings::GridMemory memory;
  memory.Load();
  grid::Assignment layout;
  const auto remembered = memory.Find(DeviceKey(address_, port_));
  core::DeviceSession* session = core::DeviceSession::Current();
  if (remembered && grid::Parse(*remembered, &layout)) {
    grid_->SetLayout(layout);
    grid_saved_ = *remembered;
  } else {
    grid_->FillWithChannels(session ? session->ChannelCount() : 4);
  }
  grid_->on_change = [this] {
    const std::string text = grid::Format(grid_->Layout());
    if (text == grid_saved_) return;
    settings::GridMemory m;
    m.Load();
    m.Remember(DeviceKey(address_, port_), text);
    m.Save();
    grid_saved_ = text;
  };
  grid_->relogin = [this] { return LoginAgain() == 0; };

  grid_button_ = new SkinButton(kGridButtonId, this);
  grid_button_->setObjectName("control2011");
  grid_button_->SetSeeThrough();  // on the bottom bar like the words beside it
  skin_.SetGapTaken(2);
  connect(grid_button_, &QAbstractButton::clicked, this, [this] { ToggleGrid(); });

  // The device's entry in the list offers every channel for the grid.
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* item = tree_->itemAt(at);
    if (!item || !item->parent()) return;
    ChannelNode* node = NodeOf(item);
    if (!node || node->kind != 0) return;
    QMenu menu(this);
    menu.addAction(QStringLiteral("All channels of this device"), this, [this] {
      if (!grid_on_) ToggleGrid();
      FillGridWithAllChannels();
    });
    menu.exec(tree_->viewport()->mapToGlobal(at));
  });
}

void CLiveViewDlg::PlaceGrid() {
  if (!grid_) return;
  const float s = SkinFrame::ScreenScale();
  const skin::FrameMetrics m = skin::FrameMetricsFor(s);
  const int w = width(), h = height();
  // Tiles carry their own status, so the grid also takes the status line's place.
  if (mode_ == ViewMode::FullScreen) grid_->setGeometry(0, 0, w, h);
  else if (mode_ == ViewMode::Ptz) grid_->setGeometry(m.side, m.title, w - 2 * m.side, std::max(0, skin_.Area().top - 3 - m.title));
  else grid_->setGeometry(m.side, m.title, w - 2 * m.side, h - m.title - m.bottom);

  const skin::Rect r = grid::GridButtonRect(skin::ToolBarRects(w, h, s));
  const QSize size(r.w, r.h);
  if (grid_button_->property("lookSize").toSize() != size) {
    grid_button_->setProperty("lookSize", size);
    const QSize base(std::max(1, static_cast<int>(r.w / s)), std::max(1, static_cast<int>(r.h / s)));
    QPixmap normal = GridLook(skin_.Density(), false, base), pressed = GridLook(skin_.Density(), true, base);
    grid_button_->SetLooks(normal, pressed);
  }
  grid_button_->setGeometry(r.x, r.y, r.w, r.h);
  grid_button_->setToolTip(QStringLiteral("Grid (G)"));
}

void CLiveViewDlg::ShowGridParts() {
  if (!grid_) return;
  grid_button_->setVisible(mode_ != ViewMode::FullScreen);
  grid_button_->raise();
  if (!grid_on_) {
    grid_->hide();
    return;
  }
  video_->hide();
  status_->hide();
  grid_->setVisible(mode_ != ViewMode::ChannelList);
  grid_->raise();
  PlaceGrid();
}

void CLiveViewDlg::ToggleGrid() {
  core::DeviceSession* session = core::DeviceSession::Current();
  if (!grid_on_) {
    Stop();
    grid_on_ = true;
    if (session && session->LoggedIn() && !relogin_needed_) grid_->Start(session->LoginHandle());
    else if (session) {
      grid_->Start(0);
      grid_->OnDisconnected();
    }
    SwitchMode(mode_ == ViewMode::ChannelList ? ViewMode::Video : mode_);
    return;
  }
  const int channel = grid_->SelectedChannel();
  grid_->Stop();
  grid_on_ = false;
  SwitchMode(mode_ == ViewMode::FullScreen ? ViewMode::Video : mode_);
  if (channel >= 0) PlayChannel(channel);
}

bool CLiveViewDlg::GridPicturesShown() const {
  for (int i = 0; i < grid_->TileCount(); ++i)
    if (grid_->Tile(i)->channel >= 0 && grid_->Tile(i)->PicturesPresented() == 0) return false;
  return true;
}

void CLiveViewDlg::FillGridWithAllChannels() {
  core::DeviceSession* session = core::DeviceSession::Current();
  grid_->FillWithChannels(session ? session->ChannelCount() : 0);
  if (grid_on_ && mode_ == ViewMode::ChannelList) SwitchMode(ViewMode::Video);
}

bool CLiveViewDlg::GridTakesChannel(int channel) {
  if (!grid_on_) return false;
  grid_->AssignToSelected(channel);
  SwitchMode(ViewMode::Video);
  return true;
}

bool CLiveViewDlg::GridTakesDisconnect() {
  if (!grid_on_) return false;
  relogin_needed_ = true;
  PtzRelease();
  ptz_hold_.Flush();
  grid_->OnDisconnected();
  if (core::DeviceSession* session = core::DeviceSession::Current()) session->Logout();
  return true;
}
