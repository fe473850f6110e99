// The grid of live channels: 1, 4, 9 or 16 tiles, each a channel on a player of its own
// with its own short status. A click selects a tile (its sound, its pan/tilt/zoom), a
// double click shows it alone and back.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/grid/GridLayout.h"
#include "app/grid/PictureSwap.h"
#include "platform/VideoWindow.h"
#include "session/LiveChannel.h"
#include "session/StreamSwitch.h"

class GridView;

// One tile: the picture with the channel's name and status over it. Pictures are scaled
// to the tile as they arrive and painted soon after: in a grid, the grid paints the tiles
// with new pictures together (see GridView::PicturesCame); alone, the tile asks for its
// own repaint.
class GridTile : public QWidget, public platform::VideoWindow {
  Q_OBJECT

 public:
  explicit GridTile(QWidget* parent);

  // platform::VideoWindow, any thread.
  void ClientSize(int* width, int* height) const override;
  bool Visible() const override;
  void Present(const uint8_t* bgr_bottom_up, int width, int height, int stride) override;
  // Pictures come converted and scaled to the tile, once, on the display thread.
  void ScaledSize(int picture_width, int picture_height, int* width, int* height) const override;
  uint8_t* ScaledBuffer(int width, int height, int* stride) override;
  void PresentScaled() override;

  uint64_t PicturesPresented() const { return pictures_.Presented(); }
  // True once for each new picture not yet painted.
  bool TakeFresh() { return fresh_.exchange(false); }
  // Which of those pictures (counted as PicturesPresented counts) the last paint drew; 0
  // none. GUI thread.
  uint64_t PicturePainted() const { return painted_; }
  // Forgets the picture so the tile is black again.
  void Clear();
  // Lets go of its live channel (its device goes).
  void Detach();
  // The picture shown, at the tile's size; null before the first. GUI thread.
  QImage LastPicture() const;

  void SetSelected(bool selected);
  // The selected tile plays sound; giving it to one takes it from the others.
  void SetSound(bool on) {
    selected_sound_ = on;
    if (player_) player_->SetSound(on);
  }
  // The tile's channel on its main or its sub stream; the picture stays until the other
  // stream's first (StreamSwitch).
  void UseStream(session::StreamKind kind) {
    if (player_) player_->SwitchTo(kind);
  }
  session::StreamSwitch* Streams() { return player_.get(); }
  bool Selected() const { return selected_; }
  void SetTexts(const QString& name, const QString& status);
  const QString& Name() const { return name_; }
  const QString& Status() const { return status_; }
  // The REC mark, at the right end of the caption, which makes room for it.
  void SetRecordingMark(bool on);
  bool RecordingMark() const { return mark_; }
  // The tile's live channel on the screen once it played on a link; null before. It is
  // another one after a switch between main and sub stream (before_switch is told first).
  session::LiveChannel* Player() { return player_ ? player_->Shown() : nullptr; }
  // Gives the tile its channels on this link (the ones it already has on it are kept).
  session::StreamSwitch& Attach(session::DeviceLink& link);
  // Before Player() changes to the other stream's channel.
  std::function<void(GridTile&)> before_switch;
  int channel = -1;  // 0-based, -1 empty
  // The device the channel is of; null: the grid's own link (the one it started on).
  session::DeviceLink* source = nullptr;

 signals:
  void clicked();
  void doubleClicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  std::atomic<int> width_{0}, height_{0};  // device pixels
  std::atomic<qreal> ratio_{1.0};
  std::atomic<bool> visible_{false}, fresh_{false}, repaint_posted_{false};
  GridView* const grid_;  // the parent when it is a grid
  PictureSwap pictures_;
  uint64_t painted_ = 0;  // GUI thread
  void Publish();
  // Declared after what its display thread touches, so it stops first.
  std::unique_ptr<session::StreamSwitch> player_;
  session::DeviceLink* link_ = nullptr;
  bool selected_ = false;
  bool selected_sound_ = false;
  bool mark_ = false;
  QString name_, status_;
};

class GridView : public QWidget {
  Q_OBJECT

 public:
  explicit GridView(QWidget* parent);
  ~GridView() override;

  const grid::Assignment& Layout() const { return layout_; }
  // The device of each tile's channel, as many as tiles; null: the grid's own link.
  const std::vector<session::DeviceLink*>& Sources() const { return sources_; }
  // Replaces the layout; playing tiles play their new channels. Without sources every
  // channel is of the grid's own link.
  void SetLayout(const grid::Assignment& layout, const std::vector<session::DeviceLink*>& sources = {});
  // 1 -> 4 -> 9 -> 16 -> 1; the first tiles keep their channels.
  void NextTileCount();
  void FillWithChannels(int channel_count, session::DeviceLink* source = nullptr);
  // Puts a channel (of a device, or of the grid's own link) into the selected tile.
  void AssignToSelected(int channel, session::DeviceLink* source = nullptr);
  // The device a tile's channel is of (the grid's own link for one without its own).
  session::DeviceLink* SourceOf(int tile) const;
  // A device goes: its tiles stop and are emptied; the grid's own link, if it was that one,
  // is none from now on.
  void DropSource(session::DeviceLink* source);
  // The link of tiles without their own, without starting them.
  void SetLink(session::DeviceLink* link) { link_ = link; }
  session::DeviceLink* Link() const { return link_; }
  // Whether the largest picture applies to a device's tiles (the recorders' rule); all of
  // them by default.
  std::function<bool(session::DeviceLink* source)> limits_pictures;
  // The caption name of a tile's channel; "ChannelNo1" and on by default.
  std::function<QString(session::DeviceLink* source, int channel)> tile_name;

  // Plays every tile that has a channel, on this link (its channels wait while the link is
  // down, showing "Reconnecting...", and play again when it is back); Stop ends them all.
  // Tiles of a device of their own play on that one's link.
  void Start(session::DeviceLink* link);
  void Stop();
  bool Playing() const { return playing_; }

  int Selected() const { return selected_; }
  void Select(int tile);
  // The channel of the selected tile, or -1.
  int SelectedChannel() const;
  int Solo() const { return solo_; }
  void ToggleSolo(int tile);

  // The largest picture a tile shows (0 x 0 the CIF rule), from the next start of a tile.
  void SetMaxPicture(int width, int height) {
    max_width_ = width;
    max_height_ = height;
  }

  int TileCount() const { return static_cast<int>(tiles_.size()); }
  GridTile* Tile(int i) const { return tiles_[static_cast<size_t>(i)].get(); }
  // The status update, once a second while playing (its own timer runs it).
  void Tick();

  // Called after the selection moved or the layout changed.
  std::function<void()> on_change;
  // Called before a tile's channel stops, changes or goes away (a recording of it ends).
  std::function<void(GridTile&)> on_tile_stop;

  static constexpr int kGap = 2;
  // Window paints of new pictures come at least this far apart: a full grid's pictures,
  // a few milliseconds apart, are painted a few at a time instead of one paint each.
  static constexpr int kPaintGapMs = 8;

  // Display threads: a tile has a new picture. One request at a time reaches the GUI thread.
  void PictureCame();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void Rebuild();
  int IndexOf(const GridTile* tile) const;
  void Place();
  void StartTile(GridTile& t);
  void StopTile(GridTile& t);
  void Changed();
  // GUI thread: paints the tiles with new pictures now, or once kPaintGapMs has passed
  // since the last such paint.
  void PicturesCame();
  void PaintFresh();

  QString NameOf(session::DeviceLink* source, int channel) const;
  grid::Assignment layout_ = grid::FillWithChannels(4);
  std::vector<session::DeviceLink*> sources_;  // per tile, null: link_
  std::vector<std::unique_ptr<GridTile>> tiles_;
  int selected_ = 0;
  int solo_ = -1;
  bool playing_ = false;
  int max_width_ = 0, max_height_ = 0;
  session::DeviceLink* link_ = nullptr;
  QTimer timer_;
  std::atomic<bool> paint_requested_{false};
  QTimer paint_later_;
  QElapsedTimer since_paint_;
};
