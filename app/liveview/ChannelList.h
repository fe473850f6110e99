// The Camera mode's list: the device and its channels, the playing channel marked. Entries
// are told apart by channel number; the device's entry stands for all of them.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

class ChannelList {
 public:
  // What the highlighted entry is.
  enum class Pick { kNone, kDevice, kChannel };

  // choose: a double click on an entry, which is highlighted first.
  ChannelList(QWidget* parent, int density, std::function<void()> choose);
  ChannelList(const ChannelList&) = delete;
  ChannelList& operator=(const ChannelList&) = delete;

  QTreeWidget* Tree() const { return tree_; }
  bool Built() const { return built_; }
  // The device and its channel_count channels, once.
  void Build(int channel_count);
  // The highlighted entry, and its 0-based channel for a channel's entry.
  Pick Highlighted(int* channel = nullptr) const;
  // Highlights the entry of a channel; false when there is none.
  bool Highlight(int channel);
  // The marked channel, -1 when none plays.
  int Playing() const { return playing_; }
  void MarkPlaying(int channel);
  void MarkStopped();
  // The device entry's right-click menu offers every channel at once.
  void OfferAllChannels(std::function<void()> all_channels);
  void Clear();
  // Icons, indentation and arrows for a scale: the skin's, or 1 in the desktop layout.
  void SetScale(float scale);

 private:
  struct Node {
    int channel = -1;  // -1 the device
    QTreeWidgetItem* entry = nullptr;
  };
  static const Node* NodeOf(const QTreeWidgetItem* item);
  QTreeWidgetItem* EntryOf(int channel) const;

  QTreeWidget* tree_;
  QIcon icons_[3];  // the device, a channel, the channel that plays
  std::vector<std::unique_ptr<Node>> nodes_;
  bool built_ = false;
  int playing_ = -1;
};
