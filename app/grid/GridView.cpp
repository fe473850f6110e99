/*
 * Shows live channels in a grid and drives their streams. A picture is brought to its tile's pixel
 * size on the presenting thread, published to the tile and announced to the view, which gathers
 * the repaints of many tiles into one pass per kPaintGapMs. layout_.channels and sources_ say what
 * plays where; Rebuild brings the tiles in line with them, Place positions them, and Tick renews
 * streams and status texts once a second. A tile without a source of its own uses link_, so Start
 * sets that before it starts the tiles.
 */
#include "app/grid/GridView.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "app/grid/TileCaption.h"
#include "app/grid/TileScale.h"
#include "session/StatusText.h"

// grid_ is null when the parent is not a GridView; Publish then posts the tile's own repaints.
GridTile::GridTile(QWidget* parent) : QWidget(parent), grid_(qobject_cast<GridView*>(parent)) {
  setObjectName("gridTile");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

void GridTile::ClientSize(int* width, int* height) const {
  if (width) *width = width_.load();
  if (height) *height = height_.load();
}

bool GridTile::Visible() const { return visible_.load(); }

void GridTile::Present(const uint8_t* bgr_bottom_up, int width, int height, int stride) {
  // Read once, so that the buffer and the scaler agree on the size even if the tile is resized
  // meanwhile. A tile with no size yet drops the picture.
  const int w = width_.load(), h = height_.load();
  if (!bgr_bottom_up || width <= 0 || height <= 0 || stride < width * 3 || w <= 0 || h <= 0) return;
  int out_stride = 0;
  uint8_t* out = pictures_.Spare(w, h, &out_stride);
  if (!out) return;
  grid::ScaleBgrToRgb32(bgr_bottom_up, width, height, stride, out, w, h, out_stride);
  Publish();
}

void GridTile::ScaledSize(int, int, int* width, int* height) const {
  // Stretched over the tile, as the tile paints it.
  *width = width_.load();
  *height = height_.load();
}

// For a caller that scales by itself: it asks for ScaledSize, writes into this buffer and then
// calls PresentScaled, which makes the picture visible to the GUI thread.
uint8_t* GridTile::ScaledBuffer(int width, int height, int* stride) {
  return pictures_.Spare(width, height, stride);
}

void GridTile::PresentScaled() { Publish(); }

void GridTile::Publish() {
  // The order matters: picture, then fresh flag, then request. The GUI thread drops the request
  // before it looks at the flags, so a flag it finds set has its picture behind it.
  pictures_.Publish(ratio_.load());
  fresh_.store(true);
  if (grid_) {
    grid_->PictureCame();
  } else if (!repaint_posted_.exchange(true)) {
    // One request at a time: pictures that come faster than the window paints replace
    // each other instead of queueing repaints.
    QMetaObject::invokeMethod(this, [this] {
      repaint_posted_.store(false);
      if (TakeFresh() && isVisible()) update();
    }, Qt::QueuedConnection);
  }
}

QImage GridTile::LastPicture() const {
  return pictures_.Shown().copy();  // the present thread reuses the buffer it swaps out
}

session::StreamSwitch& GridTile::Attach(session::DeviceLink& link) {
  if (!player_ || link_ != &link) {
    // The old switch must be gone before the new one is built, since both present into this tile.
    // Assigning the new one directly would build it first.
    player_.reset();
    player_ = std::make_unique<session::StreamSwitch>(link, this);
    link_ = &link;
    // A new switch knows nothing of the selection, so the sound setting kept by the tile is passed
    // on.
    player_->SetSound(selected_sound_);
    // before_switch is looked up when the handover happens, so StartTile can set it after Attach.
    player_->before_handover = [this] {
      if (before_switch) before_switch(*this);
    };
  }
  return *player_;
}

void GridTile::Detach() {
  player_.reset();
  link_ = nullptr;
}

void GridTile::Clear() {
  pictures_.Clear();
  update();
}

void GridTile::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Pictures are scaled to device pixels: a tile 200 wide at ratio 1.5 gets pictures 300 wide.
  const qreal ratio = devicePixelRatioF();
  ratio_.store(ratio);
  width_.store(static_cast<int>(width() * ratio));
  height_.store(static_cast<int>(height() * ratio));
}

void GridTile::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  visible_.store(true);
}

void GridTile::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  visible_.store(false);
}

void GridTile::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit clicked();
}

void GridTile::SetSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

void GridTile::SetRecordingMark(bool on) {
  if (on == mark_) return;
  mark_ = on;
  update();
}

void GridTile::SetTexts(const QString& name, const QString& status) {
  // Tick sets the texts every second; unchanged ones cost no repaint.
  if (name == name_ && status == status_) return;
  name_ = name;
  status_ = status;
  update();
}

void GridTile::paintEvent(QPaintEvent*) {
  const QImage picture = pictures_.Shown(&painted_);
  QPainter p(this);
  if (picture.isNull()) {
    p.fillRect(rect(), Qt::black);
  } else if (picture.size() == QSize(width_.load(), height_.load())) {
    p.drawImage(0, 0, picture);
  } else {
    // Only until the next picture, drawn at the new size, after a resize.
    p.drawImage(rect(), picture);
  }
  // The caption at the bottom, on a dark band, so the camera's own caption at the top
  // stays readable; laid out to fit the tile (TileCaption).
  const grid::TileCaption caption = grid::FitCaption(name_, status_, font(), size(), mark_);
  const int band = caption.BandHeight();
  p.fillRect(QRect(0, height() - band, width(), band), QColor(0, 0, 0, 160));
  p.setPen(Qt::white);
  p.setFont(caption.font);
  for (qsizetype i = 0; i < caption.lines.size(); ++i) {
    const QRect line(3, height() - band + 1 + static_cast<int>(i) * caption.lineHeight, width() - 6,
                     caption.lineHeight);
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption.lines[i]);
  }
  if (mark_) {
    // Bottom right, in the room the caption left for it.
    const QRect mark = caption.MarkRect(size());
    p.setPen(QColor(255, 40, 40));
    QFont f = caption.font;
    f.setBold(true);
    p.setFont(f);
    p.drawText(mark, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, caption.markText);
  }
  if (selected_) {
    const int pen = std::max(2, height() / 60);
    p.setPen(QPen(QColor(255, 200, 0), pen));
    p.setBrush(Qt::NoBrush);
    // Moved in by half the pen so that the whole stroke lies inside the tile: at height 480 the
    // pen is 8 and the line runs 4 pixels from the edge.
    p.drawRect(QRectF(pen / 2.0, pen / 2.0, width() - pen, height() - pen));
  }
}

void GridTile::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit doubleClicked();
}

GridView::GridView(QWidget* parent) : QWidget(parent) {
  setObjectName("gridView");
  setAttribute(Qt::WA_OpaquePaintEvent);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &GridView::Tick);
  paint_later_.setSingleShot(true);
  paint_later_.setTimerType(Qt::PreciseTimer);
  connect(&paint_later_, &QTimer::timeout, this, &GridView::PaintFresh);
  since_paint_.start();
  Rebuild();
}

// Stopping here lets on_tile_stop run while the tiles and the hook itself still exist.
GridView::~GridView() { Stop(); }

void GridView::PictureCame() {
  // The first picture of a round posts the call; those of other tiles find the flag set and ride
  // along until PaintFresh clears it.
  if (!paint_requested_.exchange(true))
    QMetaObject::invokeMethod(this, &GridView::PicturesCame, Qt::QueuedConnection);
}

void GridView::PicturesCame() {
  // A pass is already due and will take this picture too. Otherwise the pass runs at once, or
  // waits for the rest of the gap: 5 ms after the last one, kPaintGapMs - 5.
  if (paint_later_.isActive()) return;
  const qint64 since = since_paint_.elapsed();
  if (since >= kPaintGapMs)
    PaintFresh();
  else
    paint_later_.start(static_cast<int>(kPaintGapMs - since));
}

void GridView::PaintFresh() {
  // Let go of the request first: a picture that comes while the tiles are looked at asks
  // again, so none is left unpainted.
  paint_requested_.store(false);
  since_paint_.restart();
  // TakeFresh comes first, so that a hidden tile's flag is cleared as well; Qt paints that tile
  // anyway when it is shown.
  for (auto& t : tiles_)
    if (t->TakeFresh() && t->isVisible()) t->update();
}

QString GridView::NameOf(session::DeviceLink* source, int channel) const {
  if (channel < 0) return QString();
  if (tile_name) return tile_name(source ? source : link_, channel);
  // Channels count from 0, names from 1: channel 0 is ChannelNo1.
  return QString::asprintf("ChannelNo%d", channel + 1);
}

session::DeviceLink* GridView::SourceOf(int tile) const {
  if (tile < 0 || tile >= TileCount()) return nullptr;
  session::DeviceLink* s = sources_[static_cast<size_t>(tile)];
  return s ? s : link_;
}

void GridView::DropSource(session::DeviceLink* source) {
  if (!source) return;
  for (size_t i = 0; i < tiles_.size(); ++i) {
    // Compares the resolved source, so tiles that merely fall back on link_ are dropped with it.
    // For that reason link_ is cleared after the loop, not before.
    if (SourceOf(static_cast<int>(i)) != source) continue;
    GridTile& t = *tiles_[i];
    StopTile(t);
    t.Clear();
    t.Detach();
    // Tile and layout are emptied together; otherwise the next Rebuild would see a difference and
    // set the tile up again.
    t.channel = layout_.channels[i] = -1;
    t.source = sources_[i] = nullptr;
    t.SetTexts(QString(), QString());
  }
  if (link_ == source) link_ = nullptr;
  Changed();
}

void GridView::Rebuild() {
  layout_.tiles = grid::ValidTileCount(layout_.tiles);
  layout_.channels.resize(static_cast<size_t>(layout_.tiles), -1);
  // Both lists get exactly one entry per tile, whatever lengths the caller passed, because the
  // code below indexes them by tile.
  sources_.resize(static_cast<size_t>(layout_.tiles), nullptr);
  // Tiles that keep their channel keep playing; a bigger grid adds tiles after them.
  while (tiles_.size() > static_cast<size_t>(layout_.tiles)) {
    // Stopped while still in the list, so on_tile_stop gets a complete tile.
    StopTile(*tiles_.back());
    tiles_.pop_back();
  }
  const size_t kept = tiles_.size();
  while (tiles_.size() < static_cast<size_t>(layout_.tiles)) {
    auto t = std::make_unique<GridTile>(this);
    GridTile* raw = t.get();
    connect(raw, &GridTile::clicked, this, [this, raw] { Select(IndexOf(raw)); });
    connect(raw, &GridTile::doubleClicked, this, [this, raw] { ToggleSolo(IndexOf(raw)); });
    t->show();
    tiles_.push_back(std::move(t));
  }
  for (size_t i = 0; i < tiles_.size(); ++i) {
    GridTile& t = *tiles_[i];
    // The i < kept test sends a new tile through the setup even if its channel and source already
    // match.
    if (i < kept && t.channel == layout_.channels[i] && t.source == sources_[i]) continue;
    t.channel = layout_.channels[i];
    t.source = sources_[i];
    t.SetTexts(NameOf(t.source, t.channel), QString());
    if (playing_) {
      StartTile(t);
    } else {
      StopTile(t);
      t.Clear();
    }
  }
  if (selected_ >= layout_.tiles) selected_ = 0;
  if (solo_ >= layout_.tiles) solo_ = -1;
  Select(selected_);
  Place();
}

int GridView::IndexOf(const GridTile* tile) const {
  for (size_t i = 0; i < tiles_.size(); ++i)
    if (tiles_[i].get() == tile) return static_cast<int>(i);
  return -1;
}

void GridView::SetLayout(const grid::Assignment& layout, const std::vector<session::DeviceLink*>& sources) {
  layout_ = layout;
  sources_ = sources;
  Rebuild();
  // Select has already called on_change inside Rebuild, before Place ran; this second call comes
  // when the tiles have their final positions.
  Changed();
}

void GridView::NextTileCount() {
  grid::Assignment a = layout_;
  a.tiles = grid::NextTileCount(a.tiles);
  // From 16 to 1 the entries after the first are cut off, so the next step to 4 adds three empty
  // tiles.
  a.channels.resize(static_cast<size_t>(a.tiles), -1);
  std::vector<session::DeviceLink*> sources = sources_;
  sources.resize(static_cast<size_t>(a.tiles), nullptr);
  // Reset before SetLayout, because StartTile compares with solo_ to choose the stream.
  solo_ = -1;
  SetLayout(a, sources);
}

void GridView::FillWithChannels(int channel_count, session::DeviceLink* source) {
  solo_ = -1;
  const grid::Assignment a = grid::FillWithChannels(channel_count);
  SetLayout(a, std::vector<session::DeviceLink*>(static_cast<size_t>(a.tiles), source));
}

void GridView::AssignToSelected(int channel, session::DeviceLink* source) {
  if (selected_ < 0 || selected_ >= TileCount()) return;
  // Written to the layout and to the tile alike, so a later Rebuild finds them equal and lets the
  // tile play on.
  layout_.channels[static_cast<size_t>(selected_)] = channel;
  sources_[static_cast<size_t>(selected_)] = source;
  GridTile& t = *tiles_[static_cast<size_t>(selected_)];
  t.channel = channel;
  t.source = source;
  t.SetTexts(NameOf(source, channel), QString());
  if (playing_) StartTile(t);
  Changed();
}

void GridView::StopTile(GridTile& t) {
  if (!t.Player()) return;
  // The hook comes before Stop, so its owner can still finish what depends on the running stream.
  if (on_tile_stop) on_tile_stop(t);
  t.Streams()->Stop();
}

void GridView::StartTile(GridTile& t) {
  // Stopping first makes a call on a playing tile a restart; clearing removes the previous
  // channel's picture. An empty tile, or one without a link, ends up black.
  StopTile(t);
  t.Clear();
  session::DeviceLink* link = t.source ? t.source : link_;
  if (t.channel < 0 || !link) return;
  session::StreamSwitch& s = t.Attach(*link);
  // With no limits_pictures set, the limit applies to every link; a link it exempts gets 0 x 0.
  // The closure below copies the numbers as they are now and does not follow later changes.
  const bool limited = !limits_pictures || limits_pictures(link);
  s.prepare = [w = limited ? max_width_ : 0, h = limited ? max_height_ : 0](session::LiveChannel& c) {
    c.SetMaxPicture(w, h);
  };
  t.before_switch = [this](GridTile& tile) {
    if (on_tile_stop) on_tile_stop(tile);
  };
  // Many tiles take the small stream; a tile shown alone the full one.
  const bool alone = solo_ >= 0 && tiles_[static_cast<size_t>(solo_)].get() == &t;
  s.Start(t.channel, alone ? session::StreamKind::kMain : session::StreamKind::kSub);
  t.SetTexts(t.Name(), QString::fromStdString(t.Player()->StatusText()));
}

void GridView::Start(session::DeviceLink* link) {
  // Set before the loop, because tiles without a source of their own read link_ in StartTile.
  link_ = link;
  playing_ = true;
  for (auto& t : tiles_) StartTile(*t);
  Select(selected_);
  timer_.start();
}

void GridView::Stop() {
  // The layout, the tiles' channels and link_ survive a stop, so a later Start brings the same
  // channels back.
  timer_.stop();
  for (auto& t : tiles_) {
    StopTile(*t);
    t->Clear();
  }
  playing_ = false;
}

void GridView::Select(int tile) {
  // IndexOf gives -1 for an unknown tile; that ends here and the selection stays.
  if (tile < 0 || tile >= TileCount()) return;
  selected_ = tile;
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const bool on = static_cast<int>(i) == tile;
    // A single tile needs no frame, but it still gets the sound. The loop turns the sound off in
    // the others, so one tile at most is heard.
    tiles_[i]->SetSelected(on && tiles_.size() > 1);
    tiles_[i]->SetSound(on);
  }
  if (on_change) on_change();
}

int GridView::SelectedChannel() const {
  if (selected_ < 0 || selected_ >= TileCount()) return -1;
  return tiles_[static_cast<size_t>(selected_)]->channel;
}

void GridView::ToggleSolo(int tile) {
  if (tile < 0 || tile >= TileCount()) return;
  const int before = solo_;
  // With tile 2 alone, a call for 2 gives -1 and returns it to the small stream. A call for 5
  // shows 5 alone instead: 2 goes back to the small stream and 5 takes the full one.
  solo_ = solo_ == tile ? -1 : tile;
  Select(tile);
  Place();
  if (before >= 0 && before != solo_) tiles_[static_cast<size_t>(before)]->UseStream(session::StreamKind::kSub);
  if (solo_ >= 0) tiles_[static_cast<size_t>(solo_)]->UseStream(session::StreamKind::kMain);
}

void GridView::Tick() {
  if (!playing_) return;
  // The link logs in again by itself; the tiles wait for it and open their streams again.
  for (auto& t : tiles_) {
    if (t->channel < 0 || !t->Player()) continue;
    // Taken before the streams' Tick, so that the change to a refused picture is noticed and
    // clears the tile once, not every second.
    const bool was_above = t->Player()->Started() && t->Player()->AboveCif() == 1;
    t->Streams()->Tick();
    // Fetched after that Tick, so a handover inside it cannot leave this reference on the old
    // channel.
    session::LiveChannel& c = *t->Player();
    t->SetTexts(t->Name(), QString::fromStdString(c.StatusText()));
    // A refused picture leaves the last one standing: black says there is none.
    if (!was_above && c.AboveCif() == 1) t->Clear();
    // A stream lost or not yet back: its last picture would look live.
    if (c.GetState() == session::LiveChannel::State::kNoLink ||
        c.GetState() == session::LiveChannel::State::kWaiting)
      t->Clear();
  }
}

void GridView::Changed() {
  if (on_change) on_change();
}

void GridView::Place() {
  const skin::Rect area{0, 0, width(), height()};
  if (solo_ >= 0) {
    // One tile without a gap: the largest 4:3 rectangle centred in the view.
    const auto one = grid::TileRects(1, area, 0);
    for (size_t i = 0; i < tiles_.size(); ++i) {
      GridTile& t = *tiles_[i];
      if (static_cast<int>(i) == solo_) {
        t.setGeometry(one[0].x, one[0].y, one[0].w, one[0].h);
        t.show();
      } else {
        t.hide();  // its player draws nothing while hidden
      }
    }
    update();
    return;
  }
  const auto rects = grid::TileRects(layout_.tiles, area, kGap);
  for (size_t i = 0; i < tiles_.size(); ++i) {
    // The new size reaches the presenting thread through the tile's resizeEvent. In a view too
    // small for the grid the rectangles are empty, and Present drops pictures for a tile without a
    // size.
    tiles_[i]->setGeometry(rects[i].x, rects[i].y, rects[i].w, rects[i].h);
    // Brings back the tiles that were hidden while one was shown alone.
    tiles_[i]->show();
  }
  update();
}

void GridView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Fills the gaps and margins; the tiles paint themselves over the rest.
  p.fillRect(rect(), Qt::black);
}

void GridView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Place();
}
