// The grid of live channels: 1, 4, 9 or 16 tiles, each a channel on a player of its own
// with its own short status. A click selects a tile (its sound, its pan/tilt/zoom), a
// double click shows it alone and back.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/GridLayout.h"
#include "app/VideoView.h"
#include "app/core/ChannelPlayer.h"

// One tile: the picture with the channel's name and status over it.
class GridTile : public VideoView {
  Q_OBJECT

 public:
  explicit GridTile(QWidget* parent);
  void SetSelected(bool selected);
  bool Selected() const { return selected_; }
  void SetTexts(const QString& name, const QString& status);
  const QString& Name() const { return name_; }
  const QString& Status() const { return status_; }
  core::ChannelPlayer& Player() { return player_; }
  int channel = -1;  // 0-based, -1 empty

 signals:
  void doubleClicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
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

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void Rebuild();
  int IndexOf(const GridTile* tile) const;
  void Place();
  void StartTile(GridTile& t);
  void Changed();

  grid::Assignment layout_ = grid::FillWithChannels(4);
  std::vector<std::unique_ptr<GridTile>> tiles_;
  int selected_ = 0;
  int solo_ = -1;
  bool playing_ = false;
  bool disconnected_ = false;
  NetLoginHandle login_ = 0;
  QTimer timer_;
};
