/*
 * Fills a tree with one root, a device level and a channel level, and keeps a Node beside each
 * device and channel item to tell which device and channel it stands for. Clicks and menu choices
 * go from the item to its Node, while calls that name a device and channel find the item by
 * searching the nodes. The channel marked as playing is held as numbers, not as an item. A proxy
 * style draws the branch lines and arrows at the skin's scale. The callbacks handed in do the real
 * work, and read the highlighted entry to know what was chosen.
 */
#include "app/liveview/ChannelList.h"

#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QTreeView>
#include <algorithm>

#include "app/skin/SkinBitmaps.h"
#include "app/skin/SkinFrame.h"

namespace {

// The list's expand arrows, as large as the screen's scale like the rest of the skin: the
// style's own stay a few pixels wide on a screen two or more times the base.
class ScaledBranchStyle : public QProxyStyle {
 public:
  // Built without a base style, so whatever is not drawn here falls back to the application's
  // style.
  explicit ScaledBranchStyle(float scale) : scale_(scale) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_IndicatorBranch) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    // At scale 2, h is 6: an open arrow spans 12 pixels across and 9 down, and the lines stop 8
    // pixels from the centre.
    const qreal h = 3.0 * scale_;  // half the arrow's size
    const QPointF c = QRectF(option->rect).center();
    const QRectF r(option->rect);
    const bool children = option->state & State_Children;
    // Dotted lines join each entry to its parent and its siblings, from the root on.
    painter->save();
    QPen line(QColor(128, 128, 128), std::max<qreal>(1.0, scale_ / 2), Qt::DotLine);
    painter->setPen(line);
    const qreal gap = children ? h + scale_ : 0;  // lines stop short of the arrow
    if (option->state & State_Item) {
      painter->drawLine(QPointF(c.x() + gap, c.y()), QPointF(r.right(), c.y()));
      // Nothing above the first entry of the list.
      const auto* view = qobject_cast<const QTreeView*>(widget);
      // A cell whose left edge lies within the first indentation is the root's level: with an
      // indentation of 20, one at 0 is and one at 20 is not.
      const bool top_level = view && r.left() < view->indentation();
      if (!top_level || r.top() > 0) painter->drawLine(QPointF(c.x(), r.top()), QPointF(c.x(), c.y() - gap));
    }
    if (option->state & State_Sibling) {
      // In the entry's own cell the line down starts below the arrow. In an ancestor's column it
      // runs the full height, to reach that ancestor's next sibling.
      const qreal from = (option->state & State_Item) ? c.y() + gap : r.top();
      painter->drawLine(QPointF(c.x(), from), QPointF(c.x(), r.bottom()));
    }
    painter->restore();
    if (!children) return;
    QPolygonF arrow;
    if (option->state & State_Open)
      arrow << c + QPointF(-h, -h / 2) << c + QPointF(h, -h / 2) << c + QPointF(0, h);
    else
      arrow << c + QPointF(-h / 2, -h) << c + QPointF(h, 0) << c + QPointF(-h / 2, h);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option->palette.color(QPalette::Text));
    painter->drawPolygon(arrow);
    painter->restore();
  }

 private:
  float scale_;
};

}  // namespace

// The tree belongs to the parent widget, but its handlers capture this object, so the ChannelList
// must live as long as the tree can send signals.
ChannelList::ChannelList(QWidget* parent, int density, std::function<void()> choose)
    : tree_(new QTreeWidget(parent)) {
  const char* names[3] = {"recorder", "camera", "camera-live"};
  for (int i = 0; i < 3; ++i) {
    QPixmap pm = skin::LoadIcon(names[i], density);
    pm.setDevicePixelRatio(density);
    // The same picture when selected: the style would otherwise tint it.
    icons_[i] = QIcon(pm);
    icons_[i].addPixmap(pm, QIcon::Selected);
  }

  tree_->setObjectName("channelList");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  SetScale(SkinFrame::ScreenScale());
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A double click chooses (the device's entry: all its channels); the arrows fold.
  tree_->setExpandsOnDoubleClick(false);
  tree_->hide();
  QObject::connect(tree_, &QTreeWidget::itemDoubleClicked, tree_,
                   [this, choose = std::move(choose)](QTreeWidgetItem* item) {
                     // Made current first because choose takes no argument: it can learn the entry
                     // only through Highlighted.
                     tree_->setCurrentItem(item);
                     choose();
                   });
}

// AddDevice sets built_, so this does nothing once any device has been added. The root is
// highlighted at the end, and Highlighted answers kNone until an entry is picked.
void ChannelList::Build(int channel_count) {
  if (built_) return;
  AddDevice(0, QStringLiteral("DVR"), channel_count);
  tree_->setCurrentItem(root_);
}

// The root is made with the first device. Each device number should be added once, as EntryOf
// stops at the first match. A channel_count of 2 gives ChannelNo1 and ChannelNo2, whose nodes hold
// channels 0 and 1; the device's own node holds -1.
void ChannelList::AddDevice(int device, const QString& name, int channel_count, bool camera) {
  if (!root_) {
    root_ = new QTreeWidgetItem(tree_, QStringList{QStringLiteral("camera")});
    root_->setIcon(0, icons_[0]);
  }
  built_ = true;
  auto* entry = new QTreeWidgetItem(root_, QStringList{name});
  entry->setIcon(0, icons_[camera ? 1 : 0]);
  auto add_node = [this, device](QTreeWidgetItem* item, int channel) {
    auto node = std::make_unique<Node>();
    node->channel = channel;
    node->device = device;
    node->entry = item;
    // The item keeps the node's bare address. Each node has its own allocation, so the address
    // holds while nodes_ grows, until RemoveDevice or Clear frees it.
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node.get())));
    nodes_.push_back(std::move(node));
  };
  add_node(entry, -1);
  for (int i = 0; i < channel_count; ++i) {
    auto* channel = new QTreeWidgetItem(entry, QStringList{QString::asprintf("ChannelNo%d", i + 1)});
    channel->setIcon(0, icons_[1]);
    add_node(channel, i);
  }
  root_->setExpanded(true);
  entry->setExpanded(true);
}

// The mark is cleared and the entry looked up while the nodes still exist, since both searches go
// through them.
void ChannelList::RemoveDevice(int device) {
  if (playing_device_ == device) MarkStopped();
  QTreeWidgetItem* entry = EntryOf(-1, device);
  if (!entry) return;
  nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(), [device](const auto& n) { return n->device == device; }),
               nodes_.end());
  delete entry;  // with its channels
}

void ChannelList::RenameDevice(int device, const QString& name) {
  if (QTreeWidgetItem* entry = EntryOf(-1, device)) entry->setText(0, name);
}

// The root item has no data stored, which reads as 0 and so gives null.
const ChannelList::Node* ChannelList::NodeOf(const QTreeWidgetItem* item) {
  if (!item) return nullptr;
  return reinterpret_cast<const Node*>(item->data(0, Qt::UserRole).value<quintptr>());
}

QTreeWidgetItem* ChannelList::EntryOf(int channel, int device) const {
  for (const auto& node : nodes_)
    if (node->device == device && node->channel == channel) return node->entry;
  return nullptr;
}

// Only what applies is written: kNone leaves both outputs alone, kDevice sets the device but not
// the channel.
ChannelList::Pick ChannelList::Highlighted(int* channel, int* device) const {
  const QTreeWidgetItem* item = tree_->currentItem();
  if (!item || !item->parent()) return Pick::kNone;  // the root
  const Node* node = NodeOf(item);
  if (!node) return Pick::kNone;
  if (device) *device = node->device;
  if (node->channel < 0) return Pick::kDevice;
  if (channel) *channel = node->channel;
  return Pick::kChannel;
}

// A negative channel is refused, because -1 would match the device's own entry.
bool ChannelList::Highlight(int channel, int device) {
  QTreeWidgetItem* entry = channel >= 0 ? EntryOf(channel, device) : nullptr;
  if (!entry) return false;
  tree_->setCurrentItem(entry);
  return true;
}

// The earlier mark is taken off first, so one channel at most carries the playing icon. The
// numbers are kept even when no entry matches them.
void ChannelList::MarkPlaying(int channel, int device) {
  MarkStopped();
  playing_ = channel;
  playing_device_ = device;
  if (QTreeWidgetItem* entry = EntryOf(channel, device)) entry->setIcon(0, icons_[2]);
}

void ChannelList::MarkStopped() {
  if (QTreeWidgetItem* entry = playing_ >= 0 ? EntryOf(playing_, playing_device_) : nullptr)
    entry->setIcon(0, icons_[1]);
  playing_ = -1;
  playing_device_ = -1;
}

// Earlier connections of the signal are dropped first, or a second call would open the menu twice
// for one click. The function may be null: the menu then lacks that action.
void ChannelList::OfferAllChannels(std::function<void()> all_channels) {
  all_channels_ = std::move(all_channels);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::disconnect(tree_, &QWidget::customContextMenuRequested, nullptr, nullptr);
  QObject::connect(tree_, &QWidget::customContextMenuRequested, tree_, [this](const QPoint& at) { ShowMenu(at); });
}

void ChannelList::OfferDevices(std::function<void()> add_device, std::function<void(int device)> remove_device) {
  add_device_ = std::move(add_device);
  remove_device_ = std::move(remove_device);
  // Sets up the right-click handling when no all-channels function has done so.
  if (!all_channels_) OfferAllChannels(nullptr);
}

void ChannelList::ShowMenu(const QPoint& at) {
  QTreeWidgetItem* item = tree_->itemAt(at);
  const Node* node = item && item->parent() ? NodeOf(item) : nullptr;
  QMenu menu(tree_->window());
  if (node && node->channel < 0) {
    // The entry the menu is for is the one its actions take.
    tree_->setCurrentItem(item);
    if (all_channels_) menu.addAction(QStringLiteral("All channels of this device"), tree_->window(), all_channels_);
    const int device = node->device;
    // Removal is offered only while another device remains, so the menu cannot empty the list. The
    // action holds the device number by value and does not need the node, which RemoveDevice
    // frees.
    if (remove_device_ && nodes_.size() > 0 && root_ && root_->childCount() > 1)
      menu.addAction(QStringLiteral("Remove this device"), tree_->window(),
                     [this, device] { remove_device_(device); });
  }
  if (add_device_) menu.addAction(QStringLiteral("Add device"), tree_->window(), add_device_);
  if (menu.isEmpty()) return;
  menu.exec(tree_->viewport()->mapToGlobal(at));
}

// Icons grow in whole steps, 2.5 giving 32 pixels and anything below 2 giving 16, while the
// indentation takes the scale as it is.
void ChannelList::SetScale(float scale) {
  tree_->setIconSize(QSize(16, 16) * std::max(1, static_cast<int>(scale)));
  tree_->setIndentation(skin::Scaled(20, scale));
  QStyle* old = tree_->style();
  auto* list_style = new ScaledBranchStyle(scale);
  list_style->setParent(tree_);  // a widget does not own its style
  tree_->setStyle(list_style);
  // Only a style made by an earlier call has the tree as parent. The application's shared style
  // must not be deleted here.
  if (old && old->parent() == tree_) old->deleteLater();
}

// Clearing the tree deletes the root as well, so root_ is reset and the next AddDevice makes a new
// one. The mark is reset without touching icons, as its entry is gone.
void ChannelList::Clear() {
  tree_->clear();
  nodes_.clear();
  root_ = nullptr;
  playing_ = -1;
  playing_device_ = -1;
}
