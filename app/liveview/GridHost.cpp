/*
 * Runs the grid of tiles inside the main window, with its tool bar button and a short note over
 * its lower edge. The devices are kept in a list whose front is the home device, the one a tile
 * without a source of its own belongs to. Each device's share of the layout is remembered under
 * its key: it is read when the device joins, and a change in the view leads to Save, which writes
 * the shares that differ. Open and Close start and stop the view, while ShowParts and Place fit it
 * to the window's mode.
 */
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
  // For a look of 40 x 28 pixels: side 15, gap 2, cell 6, so the sign is 14 wide and starts at 13,
  // 7.
  const int side = std::min(look.width(), look.height() * 11 / 20);
  const int gap = std::max(2, side / 6);
  const int cell = (side - gap) / 2;
  const int x0 = (look.width() - (2 * cell + gap)) / 2, y0 = (look.height() - (2 * cell + gap)) / 2;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) p.fillRect(x0 + c * (cell + gap), y0 + r * (cell + gap), cell, cell, ink);
  return look;
}

}  // namespace

GridHost::GridHost(QWidget* window, MainSkin& skin, const QString& address, int port, int button_id,
                   int channel_count)
    : window_(window), skin_(skin) {
  // The home device has no link yet; SetHome supplies it.
  devices_.push_back({nullptr, DeviceKey(address, port), std::string()});
  view_ = new GridView(window);
  view_->hide();
  settings::GridMemory memory;
  memory.Load();
  grid::Assignment layout;
  const auto remembered = memory.Find(devices_[0].key);
  if (remembered && grid::Parse(*remembered, &layout)) {
    view_->SetLayout(layout);
    devices_[0].saved = *remembered;
  } else {
    view_->FillWithChannels(channel_count);
  }
  // Set only after the first layout is in place, so that restoring or filling it neither saves nor
  // reports a change.
  view_->on_change = [this] {
    if (changed) changed();
    Save();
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

// The view's change handler captures this object, so the view must not outlive it.
GridHost::~GridHost() { delete view_; }

// An RTSP address is the key by itself, without the port; otherwise "host" and 80 give "host:80".
// Remembered layouts are found by this text, so changing its form would lose them.
std::string GridHost::DeviceKey(const QString& address, int port) {
  if (address.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive) ||
      address.startsWith(QLatin1String("rtsps://"), Qt::CaseInsensitive))
    return address.toStdString();
  return (address + ":" + QString::number(port)).toStdString();
}

void GridHost::SetHome(session::DeviceLink* link) {
  devices_.front().link = link;
  view_->SetLink(link);
}

// A link already listed is ignored. The device is listed even without a remembered layout, so that
// Save covers its tiles later.
void GridHost::AddDevice(session::DeviceLink* link, const std::string& key) {
  for (const Device& d : devices_)
    if (d.link == link) return;
  devices_.push_back({link, key, std::string()});
  settings::GridMemory memory;
  memory.Load();
  grid::Assignment mine;
  const auto remembered = memory.Find(key);
  if (!remembered || !grid::Parse(*remembered, &mine)) return;
  devices_.back().saved = *remembered;
  grid::Assignment layout = view_->Layout();
  std::vector<session::DeviceLink*> sources = view_->Sources();
  const std::vector<int> taken = grid::PlaceJoining(&layout, mine);
  if (taken.empty() && layout.tiles == view_->Layout().tiles) return;
  // Tiles gained by the join start with a null source, which means the home device; then the tiles
  // the newcomer took get its link.
  sources.resize(static_cast<size_t>(layout.tiles), nullptr);
  for (int tile : taken) sources[static_cast<size_t>(tile)] = link;
  view_->SetLayout(layout, sources);
}

void GridHost::RemoveDevice(session::DeviceLink* link) {
  // Its remembered tiles stay as they are for the next time it is added.
  auto it = devices_.begin();
  while (it != devices_.end() && it->link != link) ++it;
  if (it == devices_.end()) return;
  const bool home = it == devices_.begin();
  // Taken off the list before its tiles are dropped, so that no Save can overwrite its remembered
  // share with an empty one. The change handler is set aside meanwhile, and one save and one
  // report follow at the end.
  devices_.erase(it);
  auto on_change = std::move(view_->on_change);
  view_->on_change = nullptr;
  view_->DropSource(link);
  view_->on_change = std::move(on_change);
  // The next device in the list becomes the home device.
  if (home && !devices_.empty()) view_->SetLink(devices_.front().link);
  Save();
  if (changed) changed();
}

// Splits the layout by device, with -1 for tiles that belong to another. If channels are 0, 1, 2
// and -1 and the third tile comes from a second device, home keeps 0, 1, -1, -1 and the second
// device -1, -1, 2, -1.
void GridHost::Save() {
  const grid::Assignment& layout = view_->Layout();
  settings::GridMemory memory;
  bool loaded = false;
  for (Device& d : devices_) {
    grid::Assignment mine{layout.tiles, std::vector<int>(layout.channels.size(), -1)};
    for (size_t i = 0; i < layout.channels.size(); ++i) {
      session::DeviceLink* source = view_->SourceOf(static_cast<int>(i));
      const bool of_it = source ? source == d.link : &d == &devices_.front();
      if (of_it || (&d == &devices_.front() && !view_->Sources()[i])) mine.channels[i] = layout.channels[i];
    }
    const std::string text = grid::Format(mine);
    if (text == d.saved) continue;
    // The memory is loaded at the first share that differs and written once after the loop;
    // without a difference neither happens.
    if (!loaded) memory.Load();
    loaded = true;
    memory.Remember(d.key, text);
    d.saved = text;
  }
  if (loaded) memory.Save();
}

void GridHost::Open(session::DeviceLink* link) {
  shown_ = true;
  view_->Start(link);
}

// The selected channel is read before the view stops, and returned to the caller.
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
  // The looks are drawn again only when the button's size changes. The property is unset at first
  // and reads as an invalid size, so the first call draws them.
  if (button_->property("lookSize").toSize() != size) {
    button_->setProperty("lookSize", size);
    // Back to unscaled pixels, as GridLook multiplies by the density itself: 45 pixels at scale
    // 1.5 give 30.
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
  // In the channel list mode an open grid is only hidden; shown_ stays true and it returns with
  // the next mode.
  view_->setVisible(mode != ViewMode::ChannelList);
  view_->raise();
  Place(mode);
}

// Tiles without a channel are not waited for, so a grid with no channels at all counts as shown.
bool GridHost::PicturesShown() const {
  for (int i = 0; i < view_->TileCount(); ++i)
    if (view_->Tile(i)->channel >= 0 && view_->Tile(i)->PicturesPresented() == 0) return false;
  return true;
}

void GridHost::FillWithAllChannels(int channel_count, session::DeviceLink* source) {
  view_->FillWithChannels(channel_count, source);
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
  // heightForWidth is negative when the label has no such height, and the size hint serves then.
  // The note is never taller than the grid.
  const int h = std::min(g.height(), note_->heightForWidth(g.width()) > 0 ? note_->heightForWidth(g.width())
                                                                         : note_->sizeHint().height());
  // QRect's bottom is the last row inside it, hence the 1: a grid from 100 to 499 and a note of 20
  // give a top of 480.
  note_->setGeometry(g.x(), g.bottom() + 1 - h, g.width(), h);
  note_->show();
  note_->raise();
  // Starting a running timer begins it anew, so each note gets its full two seconds.
  note_timer_->start();
}

QString GridHost::NoteShown() const { return note_->isVisible() ? note_->text() : QString(); }

// False tells the caller that the grid is closed and nothing was assigned.
bool GridHost::TakeChannel(int channel, session::DeviceLink* source) {
  if (!shown_) return false;
  view_->AssignToSelected(channel, source);
  return true;
}
