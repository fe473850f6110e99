#include "app/liveview/LiveViewDlg.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>
#include <cstring>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QTreeView>

#include "app/shell/AppScreen.h"
#include "app/grid/GridView.h"
#include "app/login/LoginDlg.h"
#include "app/settings/LoginHistory.h"
#include "app/liveview/MediaNames.h"
#include "app/shell/ScreenAwake.h"
#include "app/skin/SkinBitmaps.h"
#include "app/skin/SkinButton.h"
#include "app/shell/TarvoApp.h"
#include "app/liveview/VideoView.h"
#include "session/DeviceSession.h"
#include "session/StatusText.h"
#include "platform/Thread.h"

using core::ViewMode;

namespace {

// Counts status ticks for the idle reset; belongs to the process, a stop does not clear it.
int g_idle_ticks = 0;

// The list's expand arrows, as large as the screen's scale like the rest of the skin: the
// style's own stay a few pixels wide on a screen two or more times the base.
class ScaledBranchStyle : public QProxyStyle {
 public:
  explicit ScaledBranchStyle(float scale) : scale_(scale) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_IndicatorBranch) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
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
      const bool top_level = view && r.left() < view->indentation();
      if (!top_level || r.top() > 0) painter->drawLine(QPointF(c.x(), r.top()), QPointF(c.x(), c.y() - gap));
    }
    if (option->state & State_Sibling) {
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

// Modifiers that tell keys apart; the keypad's Enter is Enter all the same.
constexpr Qt::KeyboardModifiers kKeyModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addFile(QString(":/icons/tarvo-%1.png").arg(size));
  return icon;
}

}  // namespace

// How long a note about sound stays before the rates come back.
constexpr uint32_t kBriefMs = 2000;

const std::vector<CLiveViewDlg::KeyRow>& CLiveViewDlg::KeyTable() {
  static const unsigned kList = ModeBit(ViewMode::ChannelList);
  static const std::vector<KeyRow> rows = {
      {Qt::Key_Escape, Qt::NoModifier, ModeBit(ViewMode::FullScreen), &CLiveViewDlg::LeaveFullScreen},
      {Qt::Key_Return, Qt::NoModifier, kList, &CLiveViewDlg::ChooseHighlighted},
      {Qt::Key_Enter, Qt::NoModifier, kList, &CLiveViewDlg::ChooseHighlighted},
      {Qt::Key_F11, Qt::NoModifier, kAnyMode, &CLiveViewDlg::ToggleFullScreen},
      {Qt::Key_S, Qt::NoModifier, kAnyMode, &CLiveViewDlg::SnapshotKey},
      {Qt::Key_R, Qt::NoModifier, kAnyMode, &CLiveViewDlg::ToggleRecord},
      {Qt::Key_Q, Qt::ControlModifier, kAnyMode, &CLiveViewDlg::Exit},
      {Qt::Key_M, Qt::NoModifier, kAnyMode, &CLiveViewDlg::ToggleMute},
      {Qt::Key_VolumeMute, Qt::NoModifier, kAnyMode, &CLiveViewDlg::ToggleMute},
      {Qt::Key_VolumeUp, Qt::NoModifier, kAnyMode, &CLiveViewDlg::VolumeUp},
      {Qt::Key_VolumeDown, Qt::NoModifier, kAnyMode, &CLiveViewDlg::VolumeDown},
      {Qt::Key_Plus, Qt::NoModifier, kAnyMode, &CLiveViewDlg::VolumeUp},
      {Qt::Key_Minus, Qt::NoModifier, kAnyMode, &CLiveViewDlg::VolumeDown},
      {Qt::Key_G, Qt::NoModifier, kAnyMode, &CLiveViewDlg::ToggleGrid},
  };
  return rows;
}

CLiveViewDlg::CLiveViewDlg(const QString& address, int port, const QString& user_name,
                           const QString& password, QWidget* parent)
    : QDialog(parent), address_(address), user_name_(user_name), password_(password), port_(port) {
  setWindowTitle(QStringLiteral("Tarvo"));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  QFont f = font();
  f.setPixelSize(std::max(8, static_cast<int>(10 * SkinFrame::ScreenScale())));
  setFont(f);

  skin_.SetCommandHandler([this](int id) { OnCommand(id); });
  skin_.SetHoldHandler([this](int id, bool down) {
    const int command = mainwin::PtzCommandFor(id);
    if (!down) PtzRelease();
    else if (command >= 0) PtzPress(command);
  });
  skin_.Init(this);

  const int density = skin_.Density();
  const char* names[3] = {"recorder", "camera", "camera-live"};
  for (int i = 0; i < 3; ++i) {
    QPixmap pm = skin::LoadIcon(names[i], density);
    pm.setDevicePixelRatio(density);
    // The same picture when selected: the style would otherwise tint it.
    icons_[i] = QIcon(pm);
    icons_[i].addPixmap(pm, QIcon::Selected);
  }

  video_ = new VideoView(this);
  connect(video_, &VideoView::clicked, this, [this] { OnVideoClicked(platform::TickCount()); });

  tree_ = new QTreeWidget(this);
  tree_->setObjectName("control1002");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setIconSize(QSize(16, 16) * std::max(1, static_cast<int>(SkinFrame::ScreenScale())));
  tree_->setIndentation(skin::Scaled(20, SkinFrame::ScreenScale()));
  auto* list_style = new ScaledBranchStyle(SkinFrame::ScreenScale());
  list_style->setParent(tree_);  // a widget does not own its style
  tree_->setStyle(list_style);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->hide();
  tree_->installEventFilter(this);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    tree_->setCurrentItem(item);
    ChooseHighlighted();
  });

  status_ = new QPlainTextEdit(this);
  status_->setObjectName("control2005");
  status_->setReadOnly(true);
  status_->setFrameShape(QFrame::NoFrame);
  status_->setFocusPolicy(Qt::NoFocus);
  status_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  status_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  status_->setTextInteractionFlags(Qt::NoTextInteraction);
  status_->document()->setDocumentMargin(1);
  QPalette pal = status_->palette();
  pal.setColor(QPalette::Base, Qt::black);
  pal.setColor(QPalette::Text, Qt::white);
  status_->setPalette(pal);

  banner_timer_.setSingleShot(true);
  banner_timer_.setInterval(3000);
  connect(&banner_timer_, &QTimer::timeout, this, [this] {
    banner_.clear();
    SetStatus(status_text_);
  });
  ShowWhatPlays();

  // The menu of a right click (or the Menu key), with the keys that do the same.
  AppScreen::ActionMenu(this);
  auto add_action = [this](const QString& text, const QString& key, auto slot) {
    auto* action = new QAction(key.isEmpty() ? text : text + QLatin1Char('\t') + key, this);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
  };
  add_action(QStringLiteral("Snapshot"), QStringLiteral("S"), [this] { Snapshot(); });
  add_action(QStringLiteral("Record"), QStringLiteral("R"), [this] { ToggleRecord(); });
  add_action(QStringLiteral("Full screen"), QStringLiteral("F11"), [this] { ToggleFullScreen(); });
  add_action(QStringLiteral("Log out"), QString(), [this] { LogOut(); });
  add_action(QStringLiteral("Exit"), QStringLiteral("Ctrl+Q"), [this] { Exit(); });

  timer1_.setInterval(1000);
  connect(&timer1_, &QTimer::timeout, this, &CLiveViewDlg::OnStatusTick);
  InitReconnect();

  {
    settings::LoginHistory history;
    history.Load();
    sound_ = history.Sound().value_or(settings::SoundChoice{});
  }
  live_view_.SetVolume(sound_.WaveVolume());
  sound_looks_[0] = skin::LoadBitmap(181, skin_.Density());
  sound_looks_[1] = skin::LoadBitmap(182, skin_.Density());
  sound_button_ = new SkinButton(kSoundButtonId, this);
  sound_button_->setObjectName("control2010");
  connect(sound_button_, &SkinButton::clicked, this, &CLiveViewDlg::ToggleMute);
  ShowSoundState();
  PlaceSoundButton();

  AppScreen::Cover(this);
  SwitchMode(mode_);
  status_->hide();  // until a channel is chosen
  awake_ = std::make_unique<ScreenAwake>();
  CreateGrid();
}

CLiveViewDlg::~CLiveViewDlg() { Shutdown(); }

void CLiveViewDlg::done(int result) {
  Shutdown();
  QDialog::done(result);
}

void CLiveViewDlg::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  timer1_.stop();
  EndReconnect();
  // The stop of a held motion goes out while the login it belongs to still exists.
  ptz_hold_.Release();
  ptz_hold_.Flush();
  Stop();
  if (grid_) grid_->Stop();  // its streams end before the login they belong to
  tree_->clear();
  nodes_.clear();
  current_entry_ = nullptr;
  if (core::DeviceSession* session = core::DeviceSession::Current()) session->Logout();
  awake_.reset();
}

bool CLiveViewDlg::PicturesShown() const { return video_->PicturesPresented() > 0; }

void CLiveViewDlg::Relayout() {
  const float s = SkinFrame::ScreenScale();
  mainwin::Layout l = mainwin::LayoutMain(mode_, width(), height(), s, skin_.Area().Height());
  auto place = [](QWidget* w, const skin::Rect& r) { w->setGeometry(r.x, r.y, r.w, r.h); };
  place(video_, l.videoView);
  place(status_, l.statusLine);
  place(tree_, l.channelList);
  PlaceGrid();
}

void CLiveViewDlg::SwitchMode(ViewMode mode) {
  if (mode != ViewMode::Ptz && mode != ViewMode::FullScreen) PtzRelease();
  // Only the full screen shows the picture turned; every way out of it sets it upright.
  if (mode_ == ViewMode::FullScreen && mode != ViewMode::FullScreen) live_view_.SetRotation(0);
  mode_ = mode;
  Relayout();
  const bool full = mode == ViewMode::FullScreen;
  video_->setVisible(mode != ViewMode::ChannelList);
  status_->setVisible(mode == ViewMode::Video || mode == ViewMode::Ptz);
  tree_->setVisible(mode == ViewMode::ChannelList);
  skin_.ShowPtzControls(mode == ViewMode::Ptz);
  ShowGridParts();
  for (int i = 0; i < 4; ++i) skin_.ToolButton(i)->setVisible(!full);
  skin_.CloseButton()->setVisible(!full);
  skin_.SnapshotButton()->setVisible(!full);
  if (sound_button_) sound_button_->setVisible(!full);
  if (full) {
    video_->raise();
    if (height() > width()) live_view_.SetRotation(1);
  }
  if (mode == ViewMode::ChannelList) tree_->setFocus();
  else setFocus();
  repaint();
}

void CLiveViewDlg::OnCommand(int id) {
  auto switch_for = [this](mainwin::ToolButton button) {
    const ViewMode next = mainwin::ModeAfterButton(mode_, button, playing_ || grid_on_);
    if (next != mode_) SwitchMode(next);
  };
  switch (id) {
    case MainSkin::kVideoId:
      if (mode_ == ViewMode::ChannelList) {
        QTreeWidgetItem* item = tree_->currentItem();
        if (item && item->parent()) ChooseHighlighted();
      }
      switch_for(mainwin::ToolButton::Video);
      return;
    case MainSkin::kCameraId: ShowChannelList(); return;
    case MainSkin::kPtzId: switch_for(mainwin::ToolButton::Ptz); return;
    case MainSkin::kFullId: switch_for(mainwin::ToolButton::Full); return;
    case SkinFrame::kCloseId: reject(); return;
    case MainSkin::kSnapshotId: Snapshot(); return;
    default: break;
  }
  const int command = mainwin::PtzCommandFor(id);
  if (command >= 0) {  // a tap
    PtzPress(command);
    PtzRelease();
  }
}

void CLiveViewDlg::PtzPress(int command) {
  core::DeviceSession* session = core::DeviceSession::Current();
  if (!session || !session->LoggedIn()) return;
  ptz_hold_.Press(session->LoginHandle(), session->Channel(), command);
}

void CLiveViewDlg::PtzRelease() { ptz_hold_.Release(); }

void CLiveViewDlg::LeaveFullScreen() {
  if (mode_ != ViewMode::FullScreen) return;
  SwitchMode(ViewMode::Video);
  live_view_.SetRotation(0);
}

QString CLiveViewDlg::MediaPath(const char* xdg_variable, int location, const char* extension) {
  // The user's folder for pictures or videos, a Tarvo folder inside it.
  QString base = qEnvironmentVariable(xdg_variable);
  if (!QDir::isAbsolutePath(base))
    base = QStandardPaths::writableLocation(static_cast<QStandardPaths::StandardLocation>(location));
  if (base.isEmpty()) return QString();
  const QString dir = base + QStringLiteral("/Tarvo");
  if (!QDir().mkpath(dir)) return QString();
  const int channel = core::DeviceSession::Current() ? core::DeviceSession::Current()->Channel() + 1 : 0;
  const std::string name =
      media::FileName(address_.toStdString(), port_, channel, QDateTime::currentSecsSinceEpoch(), extension);
  QString path = dir + "/" + QString::fromStdString(name);
  // Two in one second: a number before the extension.
  const QString stem = path.left(path.size() - static_cast<int>(std::strlen(extension)) - 1);
  for (int n = 2; QFileInfo::exists(path) && n < 100; ++n)
    path = stem + QString("-%1.").arg(n) + QString::fromLatin1(extension);
  return path;
}

// The folder of a file, for the status line: the names are long, the line is short, and
// the newest file there is the one just written. ~ stands for the home folder.
static QString ShortFolder(const QString& path) {
  const QString dir = QFileInfo(path).path();
  const QString home = QDir::homePath();
  if (!home.isEmpty() && home != "/" && dir.startsWith(home + "/")) return "~" + dir.mid(home.size());
  return dir;
}

QString CLiveViewDlg::Snapshot() {
  const QImage picture = playing_ ? video_->LastPicture() : QImage();
  if (picture.isNull()) {
    ShowBrief(QStringLiteral("No picture to save"));
    return QString();
  }
  const QString path = MediaPath("XDG_PICTURES_DIR", QStandardPaths::PicturesLocation, "png");
  if (path.isEmpty() || !picture.save(path, "PNG")) {
    ShowBrief(QStringLiteral("Cannot save the snapshot"));
    return QString();
  }
  ShowBrief(QStringLiteral("Snapshot saved in ") + ShortFolder(path));
  return path;
}

void CLiveViewDlg::ToggleRecord() {
  if (recorder_.IsOpen()) {
    StopRecording();
    return;
  }
  if (!playing_) {
    ShowBrief(QStringLiteral("Nothing to record"));
    return;
  }
  const QString path = MediaPath("XDG_VIDEOS_DIR", QStandardPaths::MoviesLocation, "stream");
  if (path.isEmpty() || !recorder_.Open(QFile::encodeName(path).toStdString())) {
    ShowBrief(QStringLiteral("Cannot record"));
    return;
  }
  recording_path_ = path;
  live_view_.SetStreamTap(&core::StreamRecorder::Tap, reinterpret_cast<uintptr_t>(&recorder_));
  video_->SetRecordingMark(true);
  ShowBrief(QStringLiteral("Recording to ") + ShortFolder(path));
}

void CLiveViewDlg::StopRecording() {
  if (!recorder_.IsOpen()) return;
  live_view_.SetStreamTap(nullptr, 0);  // no write is under way once this returns
  const bool ok = recorder_.Close();
  video_->SetRecordingMark(false);
  if (shut_down_) return;
  ShowBrief((ok ? QStringLiteral("Recording saved in ") : QStringLiteral("Recording incomplete in ")) +
            ShortFolder(recording_path_));
}

void CLiveViewDlg::ToggleFullScreen() {
  if (mode_ == ViewMode::FullScreen) LeaveFullScreen();
  else if (playing_ || grid_on_) SwitchMode(ViewMode::FullScreen);
}

void CLiveViewDlg::ShowChannelList() {
  const ViewMode next = mainwin::ModeAfterButton(mode_, mainwin::ToolButton::Camera, playing_);
  if (next != mode_) SwitchMode(next);
  if (!list_built_) BuildChannelList();
}

void CLiveViewDlg::BuildChannelList() {
  list_built_ = true;
  auto* root = new QTreeWidgetItem(tree_, QStringList{QStringLiteral("camera")});
  root->setIcon(0, icons_[0]);
  auto* device = new QTreeWidgetItem(root, QStringList{QStringLiteral("DVR")});
  device->setIcon(0, icons_[0]);
  auto device_node = std::make_unique<ChannelNode>();
  device_node->kind = 0;
  device_node->entry = device;
  device->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(device_node.get())));
  nodes_.push_back(std::move(device_node));
  core::DeviceSession* session = core::DeviceSession::Current();
  const int count = session ? session->ChannelCount() : 0;
  for (int i = 0; i < count; ++i) {
    auto* entry = new QTreeWidgetItem(device, QStringList{QString::asprintf("ChannelNo%d", i + 1)});
    entry->setIcon(0, icons_[1]);
    auto node = std::make_unique<ChannelNode>();
    node->kind = 1;
    node->channel = i;
    node->entry = entry;
    entry->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node.get())));
    nodes_.push_back(std::move(node));
  }
  tree_->setCurrentItem(root);
  root->setExpanded(true);
  device->setExpanded(true);
}

namespace {
std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}
}  // namespace

bool CLiveViewDlg::PlayRememberedChannel() {
  settings::LoginHistory history;
  history.Load();
  const settings::LoginRecord* rec = history.Find(ToU16(address_), port_);
  return rec && rec->channel >= 0 && PlayChannel(rec->channel);
}

CLiveViewDlg::ChannelNode* CLiveViewDlg::NodeOf(QTreeWidgetItem* item) {
  if (!item) return nullptr;
  return reinterpret_cast<ChannelNode*>(item->data(0, Qt::UserRole).value<quintptr>());
}

bool CLiveViewDlg::PlayChannel(int channel) {
  if (!list_built_) BuildChannelList();
  for (const auto& node : nodes_) {
    if (node->kind == 1 && node->channel == channel) {
      tree_->setCurrentItem(node->entry);
      return PlayNode(node.get(), true);
    }
  }
  return false;
}

void CLiveViewDlg::ChooseHighlighted() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item || !item->parent()) return;  // the root
  ChannelNode* node = NodeOf(item);
  if (node && node->kind == 1) PlayNode(node, true);
  if (node && node->kind == 0 && grid_on_) FillGridWithAllChannels();
}

bool CLiveViewDlg::PlayNode(ChannelNode* node, bool user_interaction) {
  if (GridTakesChannel(node->channel)) return true;
  if (relogin_needed_) {
    // The login again runs on its own; it plays this channel once the device is back.
    Stop();
    replay_channel_ = node->channel;
    if (user_interaction && !reconnect_.Running()) {
      SetStatus(QString::fromLatin1(core::kTextConnecting));
      Reconnect();
    }
    return user_interaction;
  }
  if (core::DeviceSession* session = core::DeviceSession::Current();
      session && session->LoggedIn() && !session->Playable(node->channel)) {
    Stop();
    SetStatus(QStringLiteral("Channel %1 cannot be played.").arg(node->channel + 1));
    return false;
  }
  if (node->entry != current_entry_) {
    Stop();
    current_entry_ = node->entry;
    live_view_.Start(node->channel, video_);
    playing_ = true;
    if (user_interaction) {
      // Remembered for the next start; only for a device whose login is remembered.
      settings::LoginHistory history;
      history.Load();
      if (history.SetChannel(ToU16(address_), port_, node->channel)) history.Save();
    }
    timer1_.start();
    current_entry_->setIcon(0, icons_[2]);
    SetStatus(QString::fromLatin1(core::kTextBuffering));
    ShowWhatPlays();
  }
  SwitchMode(ViewMode::Video);
  return true;
}

int32_t CLiveViewDlg::LoginAgain() {
  core::DeviceSession* session = core::DeviceSession::Current();
  if (!session) return NET_LOGIN_CONNECT_FAILED;
  const QByteArray address = address_.toUtf8(), user = user_name_.toUtf8();
  QByteArray password = password_.toUtf8();
  const int32_t code = session->Login(address.constData(), port_, user.constData(), password.constData());
  password.fill('\0');
  if (code == 0) relogin_needed_ = false;
  return code;
}

void CLiveViewDlg::Stop() {
  if (!playing_) return;
  StopRecording();
  timer1_.stop();
  live_view_.Stop();
  // The view goes black rather than keep a stopped channel's last picture, which would
  // look live next to "The device is disconnected!" or under another channel's messages.
  video_->Clear();
  if (current_entry_) current_entry_->setIcon(0, icons_[1]);
  current_entry_ = nullptr;
  playing_ = false;
  ShowWhatPlays();
}

void CLiveViewDlg::SetStatus(const QString& text) {
  status_text_ = text;
  status_->setPlainText(banner_.isEmpty() ? text : text + QLatin1Char('\n') + banner_);
}

QString CLiveViewDlg::DeviceLabel(const QString& address, int port) {
  const QString host = address.contains(QLatin1Char(':')) ? "[" + address + "]" : address;
  return host + ":" + QString::number(port);
}

void CLiveViewDlg::ShowWhatPlays() {
  if (shut_down_) return;
  QString what = DeviceLabel(address_, port_);
  if (playing_) {
    if (ChannelNode* node = NodeOf(current_entry_))
      what += QString::fromUtf8(" \u2014 Channel %1").arg(node->channel + 1);
  }
  setWindowTitle(QString::fromUtf8("Tarvo \u2014 ") + what);
  if (!playing_) {
    if (!banner_.isEmpty()) {
      banner_.clear();
      banner_timer_.stop();
      SetStatus(status_text_);
    }
    return;
  }
  banner_ = what;
  banner_timer_.start();
  SetStatus(status_text_);
}

void CLiveViewDlg::OnStatusTick() {
  if (++g_idle_ticks >= 30) {
    ScreenAwake::ResetIdle();
    g_idle_ticks = 0;
  }
  HealStream();
  if (!playing_) return;
  const int32_t rate = live_view_.BitRateKbps();
  const int32_t status = live_view_.Status();
  const int32_t fps = live_view_.ShownRate();
  const std::string refusal = status == 2 ? live_view_.Refusal() : std::string();
  if (refusal != told_refusal_) {
    // Once per refusal, for whoever reads the program's output.
    if (!refusal.empty()) std::fprintf(stderr, "%s\n", refusal.c_str());
    told_refusal_ = refusal;
  }
  core::StatusDecision d = core::DecideStatus(mode_, rate, status, fps, refusal);
  if (d.leave_full_screen) {
    SwitchMode(ViewMode::Video);
    live_view_.SetRotation(0);
  }
  if (status == 1) video_->update();
  if (brief_ && platform::TickCount() - brief_since_ < kBriefMs) return;
  brief_ = false;
  // Once, when the sound device cannot be opened at all.
  if (live_view_.NoSound()) {
    if (!said_no_sound_) {
      said_no_sound_ = true;
      ShowBrief(QStringLiteral("No sound"));
      return;
    }
  } else if (playing_) {
    said_no_sound_ = false;
  }
  if (d.show) SetStatus(QString::fromUtf8(d.text.c_str()));
}

void CLiveViewDlg::ShowBrief(const QString& text) {
  SetStatus(text);
  brief_ = true;
  brief_since_ = platform::TickCount();
}

void CLiveViewDlg::ChangeSound(void (settings::SoundChoice::*change)()) {
  (sound_.*change)();
  live_view_.SetVolume(sound_.WaveVolume());
  ShowBrief(QString::fromStdString(sound_.Text()));
  ShowSoundState();
  settings::LoginHistory history;
  history.Load();
  history.SetSound(sound_);
  history.Save();  // a file that cannot be written only loses the choice
}

void CLiveViewDlg::PlaceSoundButton() {
  // Left of the title bar's other buttons, the close button's size, the same gap.
  const QRect close = skin_.CloseButton()->geometry();
  const SkinButton* left = skin_.SnapshotButton() ? skin_.SnapshotButton() : skin_.CloseButton();
  const int gap = skin::Scaled(4, SkinFrame::ScreenScale());
  sound_button_->setGeometry(left->x() - close.width() - gap, close.y(), close.width(), close.height());
}

void CLiveViewDlg::ShowSoundState() {
  const QPixmap& look = sound_looks_[sound_.muted ? 1 : 0];
  sound_button_->SetLooks(look, look);
  sound_button_->setToolTip(QString::fromStdString(sound_.Text()));
}

void CLiveViewDlg::ToggleMute() { ChangeSound(&settings::SoundChoice::ToggleMute); }
void CLiveViewDlg::VolumeUp() { ChangeSound(&settings::SoundChoice::Louder); }
void CLiveViewDlg::VolumeDown() { ChangeSound(&settings::SoundChoice::Softer); }

void CLiveViewDlg::OnVideoClicked(uint32_t now_ms) {
  if (!click_gate_.Accept(now_ms)) return;
  if (mode_ == ViewMode::FullScreen) {
    SwitchMode(ViewMode::Video);
    live_view_.SetRotation(0);
  } else if (playing_) {
    SwitchMode(ViewMode::FullScreen);
  }
}

void CLiveViewDlg::OnDeviceDisconnected(bool silent) {
  if (GridTakesDisconnect()) return;
  if (relogin_needed_) return;  // already trying
  replay_channel_ = current_entry_ && NodeOf(current_entry_) ? NodeOf(current_entry_)->channel : -1;
  relogin_needed_ = true;
  PtzRelease();
  ptz_hold_.Flush();
  Stop();
  if (core::DeviceSession* session = core::DeviceSession::Current()) session->Logout();
  if (mode_ == ViewMode::FullScreen) {
    SwitchMode(ViewMode::Video);
    live_view_.SetRotation(0);
  }
  video_->update();
  backoff_.Reset();
  if (replay_channel_ >= 0) {
    if (!silent) SetStatus(QString::fromLatin1(core::kTextDisconnected));
    Reconnect();  // the first attempt at once
  } else {
    SetStatus(QString::fromLatin1(core::kTextDisconnected));  // the next choice logs in
  }
}

bool CLiveViewDlg::event(QEvent* e) {
  if (e->type() == CTarvoApp::kDeviceDisconnectedEvent) {
    if (!shut_down_) OnDeviceDisconnected();
    return true;
  }
  // A key released in another window never reaches this one.
  if (e->type() == QEvent::WindowDeactivate) PtzRelease();
  if (e->type() == QEvent::WindowDeactivate && AppScreen::FullScreen() && !shut_down_) {
    // Covering the panel, the window takes the foreground back from other programs.
    QTimer::singleShot(0, this, [this] {
      if (!QApplication::activeWindow()) {
        raise();
        activateWindow();
      }
    });
  }
  return QDialog::event(e);
}

void CLiveViewDlg::paintEvent(QPaintEvent*) {
  if (mode_ == ViewMode::FullScreen) return;
  QPainter p(this);
  skin_.PaintCached(this, p, mode_ == ViewMode::Ptz);
}

void CLiveViewDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  skin_.DrawFrame(this, rect());
  Relayout();
  skin_.Layout(width(), height());
  PlaceSoundButton();
  if (mode_ == ViewMode::FullScreen) live_view_.SetRotation(width() > height() ? 0 : 1);
  update();
}

bool CLiveViewDlg::HandleArrowKey(QKeyEvent* e) {
  mainwin::ArrowKey arrow;
  switch (e->key()) {
    case Qt::Key_Left: arrow = mainwin::ArrowKey::Left; break;
    case Qt::Key_Up: arrow = mainwin::ArrowKey::Up; break;
    case Qt::Key_Right: arrow = mainwin::ArrowKey::Right; break;
    case Qt::Key_Down: arrow = mainwin::ArrowKey::Down; break;
    default: return false;
  }
  // Auto-repeats come as releases and presses while the key stays down: the hold goes on.
  if (e->isAutoRepeat()) return true;
  if (e->type() == QEvent::KeyRelease) {
    PtzRelease();
    return true;
  }
  auto command = mainwin::ArrowKeyCommand(mode_, width(), height(), arrow);
  if (!command) return false;
  PtzPress(*command);
  return true;
}

bool CLiveViewDlg::HandleKey(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers() & kKeyModifiers;
  for (const KeyRow& row : KeyTable()) {
    if (row.key != e->key() || row.modifiers != mods) continue;
    if (!(row.modes & ModeBit(mode_))) return false;
    if (!e->isAutoRepeat()) (this->*row.action)();
    return true;
  }
  return false;
}

void CLiveViewDlg::keyPressEvent(QKeyEvent* e) {
  HandleArrowKey(e);
  if (HandleKey(e)) return;
  switch (e->key()) {
    // The dialog's own handling would end the program on these.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: return;
    default: QDialog::keyPressEvent(e);
  }
}

void CLiveViewDlg::keyReleaseEvent(QKeyEvent* e) {
  HandleArrowKey(e);
  QDialog::keyReleaseEvent(e);
}

bool CLiveViewDlg::eventFilter(QObject* watched, QEvent* event) {
  // The window sees keys before the focused control; arrow keys still reach the list.
  if (watched == tree_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    auto* key = static_cast<QKeyEvent*>(event);
    HandleArrowKey(key);
    if (event->type() == QEvent::KeyPress && HandleKey(key)) return true;
  }
  return QDialog::eventFilter(watched, event);
}
