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
#include "platform/VideoWindow.h"
#include "session/ChannelPlayer.h"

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

  uint64_t PicturesPresented() const { return presented_.load(); }
  // True once for each new picture not yet painted.
  bool TakeFresh() { return fresh_.exchange(false); }
  // Which of those pictures (counted as PicturesPresented counts) the last paint drew; 0
  // none. GUI thread.
  uint64_t PicturePainted() const { return painted_; }
  // Forgets the picture so the tile is black again.
  void Clear();
  // The picture shown, at the tile's size; null before the first. GUI thread.
  QImage LastPicture() const;

  void SetSelected(bool selected);
  bool Selected() const { return selected_; }
  void SetTexts(const QString& name, const QString& status);
  const QString& Name() const { return name_; }
  const QString& Status() const { return status_; }
  core::ChannelPlayer& Player() { return player_; }
  int channel = -1;  // 0-based, -1 empty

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
  std::atomic<uint64_t> presented_{0};
  mutable std::mutex picture_mutex_;  // guards picture_, picture_number_
  QImage picture_;
  uint64_t picture_number_ = 0;
  uint64_t painted_ = 0;  // GUI thread
  QImage spare_;  // present thread only
  void Publish();
  // Declared after what its display thread touches, so it stops first.
  core::ChannelPlayer player_;
  bool selected_ = false;
  QString name_, status_;
};

class GridView : public QWidget {
  Q_OBJECT

 public:
  explicit GridView(QWidget* parent);
  ~GridView() override;

  const grid::Assignment& Layout() const { return layout_; }
  // Replaces the layout; playing tiles play their new channels.
  void SetLayout(const grid::Assignment& layout);
  // 1 -> 4 -> 9 -> 16 -> 1; the first tiles keep their channels.
  void NextTileCount();
  void FillWithChannels(int channel_count);
  // Puts a channel into the selected tile.
  void AssignToSelected(int channel);

  // Plays every tile that has a channel, on this login; Stop ends them all.
  void Start(NetLoginHandle login);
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
  // Turns the logged-out state into a login again; true when logged in.
  std::function<bool()> relogin;
  // The login lost: every tile stops and shows "Reconnecting..." until relogin succeeds.
  void OnDisconnected();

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
  void Changed();
  // GUI thread: paints the tiles with new pictures now, or once kPaintGapMs has passed
  // since the last such paint.
  void PicturesCame();
  void PaintFresh();

  grid::Assignment layout_ = grid::FillWithChannels(4);
  std::vector<std::unique_ptr<GridTile>> tiles_;
  int selected_ = 0;
  int solo_ = -1;
  bool playing_ = false;
  bool disconnected_ = false;
  int max_width_ = 0, max_height_ = 0;
  int retry_pause_ = 1;  // seconds
  int retry_wait_ = 0;   // ticks left before the next try
  NetLoginHandle login_ = 0;
  QTimer timer_;
  std::atomic<bool> paint_requested_{false};
  QTimer paint_later_;
  QElapsedTimer since_paint_;
};
