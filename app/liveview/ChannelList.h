// The Camera mode's list: the devices and their channels, the playing channel marked.
// Entries are told apart by device and channel number; a device's entry stands for all of
// its channels. Devices are numbered by the window; the first one built is 0.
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
  // The device 0 ("DVR") and its channel_count channels, once.
  void Build(int channel_count);
  // Another device's entry, after the others, named as given, with its channels.
  void AddDevice(int device, const QString& name, int channel_count, bool camera = false);
  void RemoveDevice(int device);
  void RenameDevice(int device, const QString& name);
  // The highlighted entry, and its 0-based channel for a channel's entry and its device.
  Pick Highlighted(int* channel = nullptr, int* device = nullptr) const;
  // Highlights the entry of a channel; false when there is none.
  bool Highlight(int channel, int device = 0);
  // The marked channel and its device, -1 when none plays.
  int Playing() const { return playing_; }
  int PlayingDevice() const { return playing_device_; }
  void MarkPlaying(int channel, int device = 0);
  void MarkStopped();
  // The right-click menu: on a device's entry, every channel of it at once and its removal;
  // anywhere, another device.
  void OfferAllChannels(std::function<void()> all_channels);
  void OfferDevices(std::function<void()> add_device, std::function<void(int device)> remove_device);
  void Clear();
  // Icons, indentation and arrows for a scale: the skin's, or 1 in the desktop layout.
  void SetScale(float scale);

 private:
  struct Node {
    int channel = -1;  // -1 the device
    int device = 0;
    QTreeWidgetItem* entry = nullptr;
  };
  static const Node* NodeOf(const QTreeWidgetItem* item);
  QTreeWidgetItem* EntryOf(int channel, int device) const;
  void ShowMenu(const QPoint& at);
  QTreeWidgetItem* root_ = nullptr;
  std::function<void()> all_channels_, add_device_;
  std::function<void(int)> remove_device_;

  QTreeWidget* tree_;
  QIcon icons_[3];  // the device, a channel, the channel that plays
  std::vector<std::unique_ptr<Node>> nodes_;
  bool built_ = false;
  int playing_ = -1;
  int playing_device_ = -1;
};
