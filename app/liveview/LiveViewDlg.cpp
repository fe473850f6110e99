/*
 * Runs the main window: a single view of one channel, a grid of tiles and a list of devices, in a
 * handheld skin or a desktop layout. Keys, buttons and menu entries end in the same member
 * functions; SwitchMode decides what is visible and Relayout where it lies. A chosen channel goes
 * through PlayListedChannel, which offers it to the grid first and otherwise starts it in the
 * single view. Both play on links owned by devices_, so whatever plays, records or steers on a
 * link has to end before its device does. link_timer_ ticks links and recordings until the
 * shutdown, status_timer_ runs while a single channel plays.
 */
#include "app/liveview/LiveViewDlg.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QPainter>
#include <cstdio>
#include <utility>

#include "app/grid/GridView.h"
#include "app/grid/TileCaption.h"
#include "app/liveview/DesktopLayout.h"
#include "app/liveview/DesktopPad.h"
#include "app/liveview/Capture.h"
#include "app/liveview/ChannelList.h"
#include "app/liveview/GridHost.h"
#include "app/liveview/LiveDevice.h"
#include "app/login/LoginDlg.h"
#include "app/liveview/SoundControl.h"
#include "app/liveview/StatusLine.h"
#include "app/liveview/VideoView.h"
#include "app/settings/LoginHistory.h"
#include "app/shell/AppScreen.h"
#include "app/shell/ScreenAwake.h"
#include "app/skin/SkinButton.h"
#include "platform/CodePage.h"
#include "platform/Thread.h"
#include "player/Player.h"
#include "app/shell/QtHost.h"
#include "session/StatusText.h"

using core::ViewMode;

namespace {

// Counts status ticks for the idle reset; belongs to the process, a stop does not clear it.
int g_idle_ticks = 0;

// Modifiers that tell keys apart; the keypad's Enter is Enter all the same.
constexpr Qt::KeyboardModifiers kKeyModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addFile(QString(":/icons/tarvo-%1.png").arg(size));
  return icon;
}

// QString holds UTF-16 already, so the units are copied as they are; size() counts units, not
// characters, and surrogate pairs stay whole.
std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

}  // namespace

// HandleKey takes the first row whose key, modifiers and mode all fit, so a key may have several
// rows as long as their modes or modifiers differ: Return chooses in the list (kList) and toggles
// the tile everywhere else (kNotList). Modifiers must match exactly: Ctrl+S is not the row of S.
const std::vector<CLiveViewDlg::KeyRow>& CLiveViewDlg::KeyTable() {
  static const unsigned kList = ModeBit(ViewMode::ChannelList);
  static const unsigned kNotList = kAnyMode & ~kList;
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
      // The main keyboard's + is Shift and the key of =; the keypad's comes without Shift.
      {Qt::Key_Plus, Qt::ShiftModifier, kAnyMode, &CLiveViewDlg::VolumeUp},
      {Qt::Key_Minus, Qt::NoModifier, kAnyMode, &CLiveViewDlg::VolumeDown},
      {Qt::Key_G, Qt::NoModifier, kAnyMode, &CLiveViewDlg::ToggleGrid},
      // The tool bar's modes.
      {Qt::Key_V, Qt::NoModifier, kAnyMode, &CLiveViewDlg::ShowVideo},
      {Qt::Key_C, Qt::NoModifier, kAnyMode, &CLiveViewDlg::ShowChannelList},
      {Qt::Key_P, Qt::NoModifier, kAnyMode, &CLiveViewDlg::TogglePtz},
      {Qt::Key_L, Qt::NoModifier, kAnyMode, &CLiveViewDlg::ToggleDeviceList},
      // The grid's tiles without a mouse; the list keeps these keys for itself.
      {Qt::Key_PageDown, Qt::NoModifier, kNotList, &CLiveViewDlg::NextTile},
      {Qt::Key_PageUp, Qt::NoModifier, kNotList, &CLiveViewDlg::PreviousTile},
      {Qt::Key_Return, Qt::NoModifier, kNotList, &CLiveViewDlg::ToggleTileAlone},
      {Qt::Key_Enter, Qt::NoModifier, kNotList, &CLiveViewDlg::ToggleTileAlone},
      {Qt::Key_T, Qt::NoModifier, kAnyMode, &CLiveViewDlg::NextTileCount},
  };
  return rows;
}

namespace {

// Lets the constructor that takes separate values delegate to the one that takes a DeviceLogin.
// Only the recorder's fields are set; the others keep their defaults.
DeviceLogin RecorderLogin(const QString& address, int port, const QString& user_name, const QString& password,
                          NetLoginHandle login, const NetDeviceInfo& info) {
  DeviceLogin d;
  d.address = address;
  d.port = port;
  d.user_name = user_name;
  d.password = password;
  d.login = login;
  d.info = info;
  return d;
}

}  // namespace

CLiveViewDlg::CLiveViewDlg(const QString& address, int port, const QString& user_name,
                           const QString& password, NetLoginHandle login, const NetDeviceInfo& info,
                           QWidget* parent)
    : CLiveViewDlg(RecorderLogin(address, port, user_name, password, login, info), parent) {}

// The order of the steps matters. The player is set up before the live view takes its default one,
// capture_ needs live_view_ and video_, and the grid and the tab order come last because they need
// the skin, the sound button and the first device. SwitchMode already runs once before grid_
// exists, which is why it and Relayout test for it.
CLiveViewDlg::CLiveViewDlg(const DeviceLogin& device, QWidget* parent) : QDialog(parent) {
  LiveViewReconnect::Window* window = this;
  const int id = next_device_++;
  // The lambdas hold the id, not a pointer. Ids come from a counter and are not given out twice,
  // so a late call for a device already removed finds no match: it is not shown, and PlayChannel
  // returns false.
  devices_.push_back(std::make_unique<LiveDevice>(
      id, device, window, [this, id] { return view_device_ && view_device_->Id() == id; },
      [this, id](int channel) { return PlayChannel(channel, id); }));
  view_device_ = devices_.front().get();
  // The single view plays on the flat operations' player, as it always has.
  Player_Init();
  live_view_ = std::make_unique<session::LiveChannel>(view_device_->Link(), Player_Default());
  live_view_->SetSound(true);
  // The login handle and the channel are read afresh at each call, so a login made again or
  // another tile selected is followed without telling ptz_. False means there is nothing to steer:
  // no device, a camera by URL, or a link that is down.
  ptz_.target = [this](NetLoginHandle* handle, int* channel) {
    const int steered = PtzChannel();
    LiveDevice* d = ShownDevice();
    // A camera by URL has no pan/tilt/zoom of ours.
    if (!d || d->Camera() || !d->Link().Online()) return false;
    *handle = d->Link().Backend().LoginHandle();
    *channel = steered;
    return true;
  };
  // Once a second, whatever is shown and whether anything plays. It is started before capture_ is
  // built, hence the test inside.
  link_timer_.setInterval(1000);
  connect(&link_timer_, &QTimer::timeout, this, [this] {
    for (auto& d : devices_) d->Link().Tick();
    // A paused, resumed or stopped recording is said, the grid's tiles' too (the status
    // line's timer rests while the grid plays).
    if (capture_) capture_->Tick();
  });
  link_timer_.start();
  setWindowTitle(QStringLiteral("Tarvo"));
  setWindowIcon(ProgramIcon());
  // With these two attributes Qt no longer clears the window before painting, so paintEvent has to
  // fill whatever of it can be seen.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  QFont f = font();
  // Ten pixels at scale 1, and never under 8: scale 2.5 gives 25, scale 0.5 gives 8 rather than 5.
  f.setPixelSize(std::max(8, static_cast<int>(10 * SkinFrame::ScreenScale())));
  setFont(f);

  skin_.SetCommandHandler([this](int id) { OnCommand(id); });
  // A release ends the motion without asking which button it was; only a press needs the command,
  // and an id that has none gives a negative one and is passed over.
  skin_.SetHoldHandler([this](int id, bool down) {
    const int command = mainwin::PtzCommandFor(id);
    if (!down) PtzRelease();
    else if (command >= 0) PtzPress(command, PtzControl::HoldBy::Pointer, skin_.PtzButton(id));
  });
  skin_.Init(this);
  // Each button names its key; Tab reaches the tool bar's and the title bar's buttons.
  const char* tool_tips[4] = {"Video (V)", "Camera: the channel list (C)", "PTZ: pan, tilt, zoom (P)",
                              "Full: the picture alone (F11)"};
  for (int i = 0; i < 4; ++i) skin_.ToolButton(i)->setToolTip(QString::fromLatin1(tool_tips[i]));
  skin_.SnapshotButton()->setToolTip(QStringLiteral("Snapshot (S)"));
  skin_.CloseButton()->setToolTip(QStringLiteral("Exit (Ctrl+Q)"));
  const char* pad_tips[10] = {"Pan left (Left)", "Tilt up (Up)", "Pan right (Right)", "Tilt down (Down)",
                              "Zoom out", "Iris close", "Focus near", "Zoom in", "Iris open", "Focus far"};
  // Counts on the ten pad ids being consecutive from kPanLeft in the order of the tips: i = 0 is
  // "Pan left", i = 9 is "Focus far".
  for (int i = 0; i < 10; ++i) skin_.PtzButton(mainwin::kPanLeft + i)->setToolTip(QString::fromLatin1(pad_tips[i]));

  // The widgets in this order, each above the ones before it.
  video_ = new VideoView(this);
  connect(video_, &VideoView::clicked, this, [this] { OnVideoClicked(platform::TickCount()); });

  channels_ = std::make_unique<ChannelList>(this, skin_.Density(), [this] { ChooseHighlighted(); });
  channels_->Tree()->installEventFilter(this);

  status_ = std::make_unique<::StatusLine>(this);
  capture_ = std::make_unique<Capture>(view_device_->FilesHost(), view_device_->Port(), live_view_.get(), video_,
                                       [this](const QString& text) { Say(text); });
  ShowWhatPlays();

  // The menu of a right click (or the Menu key), with the keys that do the same: every
  // mode and action is there, and every one has a key but Log out.
  AppScreen::ActionMenu(this);
  // The tab splits the label from its key: Qt draws the part after it in the shortcut column but
  // binds nothing, so the keys themselves act through KeyTable. BuildMenuBar finds an action by
  // the part before the tab, so a label changed here has to change there too.
  auto add_action = [this](const QString& text, const QString& key, auto slot) {
    auto* action = new QAction(key.isEmpty() ? text : text + QLatin1Char('\t') + key, this);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
  };
  auto add_separator = [this] {
    auto* line = new QAction(this);
    line->setSeparator(true);
    addAction(line);
  };
  add_action(QStringLiteral("Video"), QStringLiteral("V"), [this] { ShowVideo(); });
  add_action(QStringLiteral("Camera"), QStringLiteral("C"), [this] { ShowChannelList(); });
  add_action(QStringLiteral("PTZ"), QStringLiteral("P"), [this] { TogglePtz(); });
  add_action(QStringLiteral("Grid"), QStringLiteral("G"), [this] { ToggleGrid(); });
  add_action(QStringLiteral("Next tile"), QStringLiteral("PgDown"), [this] { NextTile(); });
  add_action(QStringLiteral("Previous tile"), QStringLiteral("PgUp"), [this] { PreviousTile(); });
  add_action(QStringLiteral("Tile alone"), QStringLiteral("Enter"), [this] { ToggleTileAlone(); });
  add_action(QStringLiteral("Tiles: 1, 4, 9, 16"), QStringLiteral("T"), [this] { NextTileCount(); });
  add_action(QStringLiteral("Full screen"), QStringLiteral("F11"), [this] { ToggleFullScreen(); });
  add_action(QStringLiteral("Device list"), QStringLiteral("L"), [this] { ToggleDeviceList(); });
  add_separator();
  add_action(QStringLiteral("Snapshot"), QStringLiteral("S"), [this] { Snapshot(); });
  add_action(QStringLiteral("Record"), QStringLiteral("R"), [this] { ToggleRecord(); });
  addAction(capture_->ChoiceAction(this));
  add_action(QStringLiteral("Sound on/off"), QStringLiteral("M"), [this] { ToggleMute(); });
  add_action(QStringLiteral("Louder"), QStringLiteral("+"), [this] { VolumeUp(); });
  add_action(QStringLiteral("Softer"), QStringLiteral("-"), [this] { VolumeDown(); });
  AddPictureLimitMenu();
  add_separator();
  add_action(QStringLiteral("Add device"), QString(), [this] { AddDevice(); });
  add_action(QStringLiteral("Remove device"), QString(), [this] { RemoveShownDevice(); });
  add_action(QStringLiteral("Log out"), QString(), [this] { LogOut(); });
  add_action(QStringLiteral("Exit"), QStringLiteral("Ctrl+Q"), [this] { Exit(); });

  status_timer_.setInterval(1000);
  connect(&status_timer_, &QTimer::timeout, this, &CLiveViewDlg::OnStatusTick);

  sound_ = std::make_unique<SoundControl>(this, kSoundButtonId, skin_.Density());
  Player_SetVolume(sound_->Choice().WaveVolume());
  connect(sound_->Button(), &SkinButton::clicked, this, &CLiveViewDlg::ToggleMute);
  sound_->Place(skin_);

  // The desktop layout's own parts, hidden in the handheld one.
  {
    // Taken after the last addAction: an action added to the window later would be in the
    // right-click menu but not in the menu bar.
    const QList<QAction*> all = actions();
    BuildMenuBar(std::vector<QAction*>(all.begin(), all.end()));
  }
  facts_ = new QLabel(this);
  facts_->setObjectName("statusFacts");
  facts_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  facts_->hide();
  // The lambda reads pad_ when a button is pressed, not while the pad is being built, so it is
  // fine that the member is assigned only after the constructor returns.
  pad_ = new DesktopPad(this, [this](int id, bool down) {
    const int command = mainwin::PtzCommandFor(id);
    if (!down) PtzRelease();
    else if (command >= 0) PtzPress(command, PtzControl::HoldBy::Pointer, pad_->Button(id));
  });
  pad_->hide();
  // Kept before the first UseLayout can replace them; the way back from the desktop layout to the
  // skin restores both.
  skin_font_ = font();
  skin_status_colours_ = status_->Widget()->palette();

  AppScreen::Cover(this);
  SwitchMode(mode_);
  status_->Widget()->hide();  // until a channel is chosen
  awake_ = std::make_unique<ScreenAwake>();

  grid_ = std::make_unique<GridHost>(this, skin_, view_device_->Address(), view_device_->Port(), kGridButtonId,
                                     view_device_->ChannelCount());
  grid_->SetHome(&view_device_->Link());
  grid_->View()->tile_name = [this](session::DeviceLink* link, int channel) { return TileName(link, channel); };
  // A link that belongs to no known device counts as a recorder's, so its pictures are limited.
  grid_->View()->limits_pictures = [this](session::DeviceLink* link) {
    const LiveDevice* d = DeviceOf(link);
    return !d || !d->Camera();
  };
  // The limit was loaded with its menu, when there was no grid yet; this brings it to the player
  // and to the tiles.
  ApplyPictureLimit();
  // A tile's recording ends with its channel: cleared, changed, the grid left, the end.
  grid_->View()->on_tile_stop = [this](GridTile& tile) { capture_->StopRecordingOf(tile.Player(), shut_down_); };
  grid_->changed = [this] {
    PtzRelease();  // the motion belongs to the tile selected before
    ShowFacts();
  };
  connect(grid_->Button(), &QAbstractButton::clicked, this, [this] { ToggleGrid(); });
  // The device's entry in the list offers every channel for the grid.
  channels_->OfferAllChannels([this] { ShowAllChannels(); });
  channels_->OfferDevices([this] { AddDevice(); }, [this](int device) { RemoveDevice(device); });
  SetTabOrder();
}

// The tiles and the single view play on links owned by devices_, so they are destroyed before it,
// and the player is cleaned up only when nothing uses it any more. Shutdown has normally run by
// now through done(); the call here covers a window destroyed without it.
CLiveViewDlg::~CLiveViewDlg() {
  Shutdown();
  grid_.reset();
  live_view_.reset();
  devices_.clear();
  Player_Cleanup();
}

// QDialog sends accept(), reject() and closing the window through here, so streams and logins end
// before exec() returns.
void CLiveViewDlg::done(int result) {
  Shutdown();
  QDialog::done(result);
}

// Runs once. The flag is set before anything else because the steps below lead to functions that
// read it: ShowFacts and ShowWhatPlays return at once, PtzPress takes no new motion, and
// recordings are told that they end with the program.
void CLiveViewDlg::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  status_timer_.stop();
  link_timer_.stop();
  // The reconnects end before anything is stopped, so that none of them plays a channel again
  // while the rest is being taken down.
  for (auto& d : devices_) d->Reconnect().End();
  // The stop of a held motion goes out while the login it belongs to still exists.
  ptz_.Release();
  ptz_.Flush();
  Stop();
  // The tiles stop while on_tile_stop is still set, so their recordings end with them; StopAll
  // below takes whatever is left.
  if (grid_) {
    grid_->View()->Stop();  // its streams end before the login they belong to
    grid_->View()->on_tile_stop = nullptr;  // the grid outlives the recordings
  }
  capture_->StopAll();
  channels_->Clear();
  for (auto& d : devices_) d->End();  // each logs out off this thread
  awake_.reset();
}

bool CLiveViewDlg::PicturesShown() const { return video_->PicturesPresented() > 0; }
QString CLiveViewDlg::StatusText() const { return status_->Text(); }
QString CLiveViewDlg::StatusLine() const { return status_->Shown(); }
bool CLiveViewDlg::StatusVisible() const { return status_->Widget()->isVisible(); }
QTreeWidget* CLiveViewDlg::ChannelTree() const { return channels_->Tree(); }
bool CLiveViewDlg::GridShown() const { return grid_ && grid_->Shown(); }
GridView* CLiveViewDlg::Grid() const { return grid_ ? grid_->View() : nullptr; }
QString CLiveViewDlg::GridNote() const { return grid_ ? grid_->NoteShown() : QString(); }
SkinButton* CLiveViewDlg::GridButton() const { return grid_ ? grid_->Button() : nullptr; }
bool CLiveViewDlg::Recording() const { return capture_->Recording(); }
const QString& CLiveViewDlg::RecordingPath() const { return capture_->RecordingPath(); }
// Empty for an index out of range, so callers need not check the tile count first.
QString CLiveViewDlg::TileRecordingPath(int tile) const {
  if (!grid_ || tile < 0 || tile >= grid_->View()->TileCount()) return QString();
  return capture_->RecordingPathOf(grid_->View()->Tile(tile)->Player());
}
const settings::SoundChoice& CLiveViewDlg::Sound() const { return sound_->Choice(); }
SkinButton* CLiveViewDlg::SoundButton() const { return sound_->Button(); }

// Each entry is compared with an action's text up to the tab: "Tiles: 1, 4, 9, 16\tT" is found as
// "Tiles: 1, 4, 9, 16". The comparison is exact, and an entry that matches no action is left out
// without a word.
void CLiveViewDlg::BuildMenuBar(const std::vector<QAction*>& actions) {
  menu_bar_ = new QMenuBar(this);
  menu_bar_->setObjectName("menuBar");
  menu_bar_->setNativeMenuBar(false);  // in the window, as the layout places it
  const struct {
    const char* title;
    std::vector<const char*> entries;
  } menus[] = {
      {"&Tarvo", {"Add device", "Remove device", "Log out", "Exit"}},
      {"&View", {"Video", "Camera", "PTZ", "Full screen", "Device list"}},
      {"&Grid", {"Grid", "Next tile", "Previous tile", "Tile alone", "Tiles: 1, 4, 9, 16"}},
      {"&Picture", {"Snapshot", "Record", "Segments", "Largest picture"}},
      {"&Sound", {"Sound on/off", "Louder", "Softer"}},
  };
  // The window's own actions: the same ones as the right-click menu, with their keys.
  for (const auto& m : menus) {
    QMenu* menu = menu_bar_->addMenu(QString::fromLatin1(m.title));
    for (const char* entry : m.entries)
      for (QAction* a : actions)
        if (a->text().section(QLatin1Char('\t'), 0, 0) == QLatin1String(entry)) menu->addAction(a);
  }
  menu_bar_->hide();
}

// Called when a resize crosses the border between the two layouts. desktop_ is set first because
// SwitchMode and Relayout branch on it; SwitchMode with the unchanged mode then shows and hides
// the parts for the new layout.
void CLiveViewDlg::UseLayout(bool desktop) {
  desktop_ = desktop;
  // The desktop's own small type; the skin's grows with the screen.
  setFont(desktop ? QApplication::font() : skin_font_);
  // The status bar in the desktop's colours; the skin's line is white on black.
  QPalette bar = QApplication::palette();
  bar.setColor(QPalette::Base, bar.color(QPalette::Window));  // one bar with the facts beside
  status_->Widget()->setPalette(desktop ? bar : skin_status_colours_);
  channels_->SetScale(desktop ? 1.0f : SkinFrame::ScreenScale());
  SwitchMode(mode_);
}

// In the skin the list is a mode of its own, so the key moves between it and the picture. On the
// desktop it is a panel beside the picture, and the mode changes only when the list is closed
// while in ChannelList.
void CLiveViewDlg::ToggleDeviceList() {
  if (!desktop_) {
    if (mode_ == ViewMode::ChannelList) ShowVideo();
    else ShowChannelList();
    return;
  }
  // Asks what is visible, not panel_shown_: in ChannelList mode the list shows with the panel off.
  // Then the key gives false here, and the step below leaves the mode, which hides the list.
  panel_shown_ = !DeviceListShown();
  if (panel_shown_) BuildChannelList();
  if (!panel_shown_ && mode_ == ViewMode::ChannelList) SwitchMode(ViewMode::Video);
  else SwitchMode(mode_);
}

bool CLiveViewDlg::DeviceListShown() const { return channels_->Tree()->isVisible(); }

QString CLiveViewDlg::Facts() const { return facts_->isVisible() ? facts_->text() : QString(); }

void CLiveViewDlg::ShowFacts() {
  // The constructor gets here through ShowWhatPlays before the label exists.
  if (!facts_ || shut_down_) return;
  const QString dot = QString::fromUtf8(" \u00b7 ");
  LiveDevice* shown = ShownDevice();
  QStringList parts{shown ? shown->Label() : QString()};
  QString figures;
  if (GridShown()) {
    const GridTile* tile = grid_->SelectedTile();
    parts << QStringLiteral("Grid of %1").arg(grid_->View()->TileCount());
    if (tile && tile->channel >= 0) {
      parts << QStringLiteral("Channel %1").arg(tile->channel + 1);
      figures = tile->Status();
    }
  } else if (playing_ && channels_->Playing() >= 0) {
    parts << QStringLiteral("Channel %1").arg(channels_->Playing() + 1);
    // The last second's sample (taking one here would empty the next).
    if (last_rate_ > 0 && last_fps_ > 0) figures = QString::fromStdString(core::RateText(last_rate_, last_fps_));
  }
  // The figures as the tiles say them; messages stay in the status line beside.
  const QString said = grid::CaptionStatus(figures, false);
  // Text that comes back unchanged is taken for a message, not figures, and is left out.
  if (said != figures) parts << said;
  const bool recording = GridShown() ? grid_->SelectedTile() && capture_->RecordingOf(grid_->SelectedTile()->Player())
                                     : capture_->Recording();
  if (recording) parts << QString::fromUtf8("\u25cf REC");
  facts_->setText(parts.join(dot));
}

void CLiveViewDlg::RelayoutDesktop() {
  mainwin::DesktopInput in;
  in.mode = mode_;
  in.width = width();
  in.height = height();
  in.menuHeight = menu_bar_->sizeHint().height();
  in.statusHeight = 2 * fontMetrics().height() + 6;  // the message and what plays
  in.panelShown = panel_shown_;
  in.padHeight = pad_->PreferredHeight();
  const mainwin::DesktopRects r = mainwin::LayoutDesktop(in);
  auto place = [](QWidget* w, const skin::Rect& rect) { w->setGeometry(rect.x, rect.y, rect.w, rect.h); };
  place(menu_bar_, r.menu);
  place(channels_->Tree(), r.list);
  place(pad_, r.pad);
  place(video_, r.picture);
  // The status bar: the message at the left, the facts at the right.
  const int facts_w = std::min(r.status.w / 2, facts_->fontMetrics().horizontalAdvance(QString(72, QLatin1Char('x'))));
  status_->Widget()->setGeometry(r.status.x + 4, r.status.y, std::max(0, r.status.w - facts_w - 12), r.status.h);
  facts_->setGeometry(r.status.x + r.status.w - facts_w - 6, r.status.y, facts_w, r.status.h);
  status_->Fit();
  if (grid_) {
    grid_->SetArea(QRect(r.picture.x, r.picture.y, r.picture.w, r.picture.h));
    grid_->Place(mode_);
  }
}

void CLiveViewDlg::Relayout() {
  if (desktop_) {
    RelayoutDesktop();
    return;
  }
  // Back to the skin's own rules. Without this the grid would keep the rectangle the desktop
  // layout gave it when Place runs below.
  if (grid_) grid_->SetArea(QRect());
  const float s = SkinFrame::ScreenScale();
  mainwin::Layout l = mainwin::LayoutMain(mode_, width(), height(), s, skin_.Area().Height());
  auto place = [](QWidget* w, const skin::Rect& r) { w->setGeometry(r.x, r.y, r.w, r.h); };
  place(video_, l.videoView);
  place(status_->Widget(), l.statusLine);
  status_->Fit();
  place(channels_->Tree(), l.channelList);
  if (grid_) grid_->Place(mode_);
}

// The one place where mode_ changes. It is also called with the mode already set, to apply places
// and visibility again after the layout or the grid changed, so each step has to bear being
// repeated; a held motion is released only on a real change.
void CLiveViewDlg::SwitchMode(ViewMode mode) {
  if (mode != mode_) PtzRelease();
  // Only the full screen shows the picture turned; every way out of it sets it upright.
  if (mode_ == ViewMode::FullScreen && mode != ViewMode::FullScreen) live_view_->SetRotation(0);
  mode_ = mode;
  // desktop_full_ is cleared before the window state changes: event() reacts to that change only
  // while the flag is set, and would otherwise call back into this function.
  if (mode != ViewMode::FullScreen && desktop_full_) {
    desktop_full_ = false;
    setWindowState(windowState() & ~Qt::WindowFullScreen);
  }
  Relayout();
  const bool full = mode == ViewMode::FullScreen;
  if (desktop_) {
    ShowDesktopParts();
    return;
  }
  if (menu_bar_) {
    menu_bar_->hide();
    facts_->hide();
    pad_->hide();
  }
  video_->setVisible(mode != ViewMode::ChannelList);
  status_->Widget()->setVisible(mode == ViewMode::Video || mode == ViewMode::Ptz);
  channels_->Tree()->setVisible(mode == ViewMode::ChannelList);
  skin_.ShowPtzControls(mode == ViewMode::Ptz);
  if (grid_) {
    // Tiles carry their own status: the grid takes the place of the picture and the line.
    if (grid_->Shown()) {
      video_->hide();
      status_->Widget()->hide();
    }
    grid_->ShowParts(mode_);
  }
  for (int i = 0; i < 4; ++i) skin_.ToolButton(i)->setVisible(!full);
  skin_.CloseButton()->setVisible(!full);
  skin_.SnapshotButton()->setVisible(!full);
  if (sound_) sound_->Button()->setVisible(!full);
  // The picture is raised above the other widgets. When the grid is shown the picture stays
  // hidden, and raising it does not bring it back. A window higher than wide turns it: 480 by 800
  // is turned, 800 by 480 is not.
  if (full) {
    video_->raise();
    if (height() > width()) live_view_->SetRotation(1);
  }
  if (mode == ViewMode::ChannelList) channels_->Tree()->setFocus();
  else setFocus();
  repaint();
}

// The desktop's half of SwitchMode, run after the places are set. The skin's buttons are hidden in
// every mode because the menu bar, the keys and the pad stand in for them.
void CLiveViewDlg::ShowDesktopParts() {
  const bool full = mode_ == ViewMode::FullScreen;
  // No skin: no drawn frame, tool bar or pad.
  for (int i = 0; i < 4; ++i) skin_.ToolButton(i)->hide();
  skin_.CloseButton()->hide();
  skin_.SnapshotButton()->hide();
  skin_.ShowPtzControls(false);
  if (sound_) sound_->Button()->hide();
  menu_bar_->setVisible(!full);
  facts_->setVisible(!full);
  status_->Widget()->setVisible(!full);
  // Unlike in the skin, ChannelList does not replace the picture here: the list appears beside it,
  // even when the panel was switched off. It has to be filled before it is shown, since the panel
  // can open without ShowChannelList.
  const bool list = !full && (panel_shown_ || mode_ == ViewMode::ChannelList);
  if (list) BuildChannelList();
  channels_->Tree()->setVisible(list);
  pad_->setVisible(mode_ == ViewMode::Ptz);
  video_->setVisible(true);
  if (grid_) {
    if (grid_->Shown()) video_->hide();
    grid_->ShowParts(mode_);
    grid_->Button()->hide();  // G and the View menu
  }
  if (full) {
    video_->raise();
    if (height() > width()) live_view_->SetRotation(1);
  }
  ShowFacts();
  if (mode_ == ViewMode::ChannelList) channels_->Tree()->setFocus();
  else setFocus();
  update();
}

// Takes the ids of the skin's buttons, and the V and P keys come through here as well. An id that
// is neither a button of the tool or title bar nor a pan/tilt/zoom command does nothing.
void CLiveViewDlg::OnCommand(int id) {
  // ModeAfterButton is told whether there is anything to show, a playing channel or the grid. When
  // it answers with the current mode nothing is switched, so nothing is laid out or painted again.
  auto switch_for = [this](mainwin::ToolButton button) {
    const ViewMode next = mainwin::ModeAfterButton(mode_, button, playing_ || GridShown());
    if (next != mode_) SwitchMode(next);
  };
  switch (id) {
    case MainSkin::kVideoId:
      // A channel highlighted plays; the device's entry refills a grid already shown.
      if (mode_ == ViewMode::ChannelList) {
        // ChooseHighlighted may already have moved mode_ to Video; switch_for reads mode_
        // afterwards and so works from the new one. The device's entry without a grid only changes
        // the mode.
        const ChannelList::Pick pick = channels_->Highlighted();
        if (pick == ChannelList::Pick::kChannel) ChooseHighlighted();
        else if (pick == ChannelList::Pick::kDevice && GridShown()) FillGridWithAllChannels();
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

// No motion may start once the shutdown has begun, since its login is about to end. PtzRelease has
// no such test: a stop must still get through.
void CLiveViewDlg::PtzPress(int command, PtzControl::HoldBy by, const QAbstractButton* button) {
  if (!shut_down_) ptz_.Press(command, by, button);
}

void CLiveViewDlg::PtzRelease() { ptz_.Release(); }

void CLiveViewDlg::ShowVideo() { OnCommand(MainSkin::kVideoId); }
void CLiveViewDlg::TogglePtz() { OnCommand(MainSkin::kPtzId); }

void CLiveViewDlg::LeaveFullScreen() {
  if (mode_ != ViewMode::FullScreen) return;
  SwitchMode(ViewMode::Video);
  live_view_->SetRotation(0);
}

// Empty when the selected tile has no channel. Otherwise the tile's last picture is saved, or the
// single view's when there is no grid.
QString CLiveViewDlg::Snapshot() {
  // Named after the device of what is shown.
  if (LiveDevice* d = ShownDevice()) capture_->SetDevice(d->FilesHost(), d->Port());
  if (!GridShown()) return capture_->Snapshot(playing_);
  const GridTile* tile = grid_->SelectedTile();
  if (!tile || tile->channel < 0) {
    Say(QStringLiteral("The selected tile shows no channel"));
    return QString();
  }
  return capture_->SavePicture(tile->LastPicture(), tile->channel);
}

void CLiveViewDlg::ToggleRecord() {
  if (LiveDevice* d = ShownDevice()) capture_->SetDevice(d->FilesHost(), d->Port());
  if (GridShown()) {
    // The selected tile's channel, as the single view records its own.
    GridTile* tile = grid_->SelectedTile();
    // A channel alone is not enough: a tile waiting for its device has one, but no started player
    // to record from.
    if (!tile || tile->channel < 0 || !tile->Player() || !tile->Player()->Started()) {
      Say(QStringLiteral("The selected tile shows no channel"));
      return;
    }
    // The callback keeps the tile's pointer, so the recording has to end while the tile exists;
    // on_tile_stop ends it together with the tile's channel.
    capture_->ToggleRecordOf(tile->Player(), [tile](bool on) { tile->SetRecordingMark(on); });
  } else {
    capture_->ToggleRecord(playing_);
  }
  ShowFacts();
}

// The handheld grid covers the status line, so the text goes over the tiles instead. In the list
// mode it goes to the status line's own brief message.
void CLiveViewDlg::Say(const QString& text) {
  if (GridShown() && mode_ != ViewMode::ChannelList) grid_->Note(text);
  else status_->ShowBrief(text);
}

void CLiveViewDlg::ToggleFullScreen() {
  if (mode_ == ViewMode::FullScreen) {
    LeaveFullScreen();
    return;
  }
  // Nothing to show full: a stopped view would leave a black screen without any buttons.
  if (!playing_ && !GridShown()) return;
  // A window on a desktop takes the window manager's full screen; leaving Full gives it back.
  if (!AppScreen::FullScreen() && !isFullScreen()) {
    desktop_full_ = true;
    setWindowState(windowState() | Qt::WindowFullScreen);
  }
  SwitchMode(ViewMode::FullScreen);
}

void CLiveViewDlg::ShowChannelList() {
  const ViewMode next = mainwin::ModeAfterButton(mode_, mainwin::ToolButton::Camera, playing_);
  if (next != mode_) SwitchMode(next);
  BuildChannelList();
}

// Fills the list once, from the devices known at that moment. Later ones are added and removed one
// by one by AddDevice and RemoveDevice, so the early return misses nothing.
void CLiveViewDlg::BuildChannelList() {
  if (channels_->Built()) return;
  for (const auto& d : devices_)
    channels_->AddDevice(d->Id(), d->Label(), d->ChannelCount(), d->Camera());
  NameDevices();
  if (QTreeWidgetItem* root = channels_->Tree()->topLevelItem(0)) channels_->Tree()->setCurrentItem(root);
}

// A single recorder is just "DVR"; as soon as there are two devices each goes by its label. Needed
// after every change in their number, because the name of the one that stays can change too.
void CLiveViewDlg::NameDevices() {
  for (const auto& d : devices_)
    channels_->RenameDevice(d->Id(), devices_.size() == 1 && !d->Camera() ? QStringLiteral("DVR") : d->Label());
}

QString CLiveViewDlg::TileName(session::DeviceLink* link, int channel) const {
  const QString name = QString::asprintf("ChannelNo%d", channel + 1);
  LiveDevice* d = DeviceOf(link);
  // The first device's channels as they always were; the others' say whose they are.
  if (!d || d == devices_.front().get()) return name;
  QString label = d->Label();
  label.remove(QRegularExpression(QStringLiteral("^[a-zA-Z]+://")));
  if (d->Camera() && d->ChannelCount() <= 1) return label;
  return label + QLatin1Char(' ') + name;
}

std::vector<int> CLiveViewDlg::Devices() const {
  std::vector<int> ids;
  for (const auto& d : devices_) ids.push_back(d->Id());
  return ids;
}

LiveDevice* CLiveViewDlg::DeviceById(int id) const {
  for (const auto& d : devices_)
    if (d->Id() == id) return d.get();
  return nullptr;
}

// Links are told apart by address, which works because each LiveDevice owns its own for life. A
// null link finds nothing.
LiveDevice* CLiveViewDlg::DeviceOf(const session::DeviceLink* link) const {
  for (const auto& d : devices_)
    if (&d->Link() == link) return d.get();
  return nullptr;
}

// This is the first device's link, while LoggedIn() asks the single view's device; the two differ
// once a channel of another device is viewed.
session::DeviceLink& CLiveViewDlg::Link() { return devices_.front()->Link(); }
bool CLiveViewDlg::LoggedIn() const { return view_device_ && view_device_->Link().Online(); }
session::DeviceLink* CLiveViewDlg::LinkOf(int device) {
  LiveDevice* d = DeviceById(device);
  return d ? &d->Link() : nullptr;
}
int CLiveViewDlg::ViewDevice() const { return view_device_ ? view_device_->Id() : -1; }

// -1 for an index out of range, a tile without a channel, or a link that is no longer in devices_.
int CLiveViewDlg::TileDevice(int tile) const {
  if (!grid_ || tile < 0 || tile >= grid_->View()->TileCount() || grid_->View()->Tile(tile)->channel < 0) return -1;
  LiveDevice* d = DeviceOf(grid_->View()->SourceOf(tile));
  return d ? d->Id() : -1;
}

// The device that snapshots, recordings and pan/tilt/zoom act on: the selected tile's in the grid.
// An empty tile has none, so the single view's device stands in.
LiveDevice* CLiveViewDlg::ShownDevice() const {
  if (GridShown()) {
    const int d = TileDevice(grid_->View()->Selected());
    if (d >= 0) return DeviceById(d);
  }
  return view_device_;
}

// The live view is made for one link and has to be replaced for another device. Stop runs first,
// while live_view_ and view_device_ still belong to the old channel, and capture_ gets the new
// pointer at once because the old object is gone. For the same device nothing happens, and a
// playing channel carries on.
void CLiveViewDlg::ViewOn(LiveDevice* device) {
  if (device == view_device_ && live_view_) return;
  Stop();
  view_device_ = device;
  live_view_ = std::make_unique<session::LiveChannel>(device->Link(), Player_Default());
  live_view_->SetSound(true);
  capture_->SetSingleView(live_view_.get(), device->FilesHost(), device->Port());
}

void CLiveViewDlg::AddDevice() {
  if (shut_down_) return;
  // The dialog takes the keyboard, so the release of a held key would not arrive here.
  PtzRelease();
  CLoginDlg login(this);
  login.setWindowTitle(QStringLiteral("Tarvo \u2014 Add device"));
  if (login.exec() != QDialog::Accepted) return;
  const int id = AddDevice(login.Taken());
  if (id < 0) {
    TarvoMessage(this, QStringLiteral("This device is in the list already."));
    return;
  }
  // The new device's channels, to pick from.
  if (!DesktopLayout()) ShowChannelList();
  else if (!DeviceListShown()) ToggleDeviceList();
  channels_->Highlight(0, id);
}

// Takes over a login already made and returns the new device's id, or -1 when the device is there
// already. Without a LiveDevice to own it that login would stay open, so it is ended here.
int CLiveViewDlg::AddDevice(const DeviceLogin& device) {
  for (const auto& d : devices_) {
    if (!d->Is(device.address, device.port)) continue;
    // The login just made is nobody's.
    if (device.login) NetClient_Logout(device.login);
    if (device.camera) device.camera->Logout();
    return -1;
  }
  LiveViewReconnect::Window* window = this;
  const int id = next_device_++;
  devices_.push_back(std::make_unique<LiveDevice>(
      id, device, window, [this, id] { return view_device_ && view_device_->Id() == id; },
      [this, id](int channel) { return PlayChannel(channel, id); }));
  LiveDevice* d = devices_.back().get();
  // A list not built yet needs nothing: BuildChannelList will read this device from devices_.
  if (channels_->Built()) channels_->AddDevice(id, d->Label(), d->ChannelCount(), d->Camera());
  NameDevices();
  // Comes after the push to devices_: tile names and the picture limit look the link up through
  // DeviceOf.
  grid_->AddDevice(&d->Link(), GridHost::DeviceKey(d->Address(), d->Port()));
  ShowFacts();
  return id;
}

// The entry highlighted in a visible list comes first, then the device on show. When neither gives
// an id, RemoveDevice gets -1 and finds nothing.
void CLiveViewDlg::RemoveShownDevice() {
  int device = -1;
  if (mode_ == ViewMode::ChannelList || DeviceListShown()) channels_->Highlighted(nullptr, &device);
  if (device < 0 && ShownDevice()) device = ShownDevice()->Id();
  RemoveDevice(device);
}

// Takes the device out of everything that uses its link before the link ends: the motion, the
// single view, the grid, the list.
void CLiveViewDlg::RemoveDevice(int device) {
  LiveDevice* d = DeviceById(device);
  if (!d || shut_down_) return;
  // The last device is never removed by itself, it means logging out. So devices_ keeps at least
  // one entry, and front() is used without a test elsewhere.
  if (devices_.size() == 1) {
    LogOut();
    return;
  }
  // A held motion may be of this device: its stop goes out while the login exists.
  PtzRelease();
  ptz_.Flush();
  if (d == view_device_) {
    Stop();
    // At least two devices are left here: removing the first moves the view to the second,
    // removing any other moves it to the first.
    LiveDevice* next = devices_.front().get() == d ? devices_[1].get() : devices_.front().get();
    ViewOn(next);
  }
  // Leaving the grid must not try to go back to a channel of this device.
  if (before_grid_device_ == device) before_grid_ = before_grid_device_ = -1;
  grid_->RemoveDevice(&d->Link());
  channels_->RemoveDevice(device);
  // Copied now, because d points to nothing after the erase below.
  const QString said = d->Label();
  d->End();
  devices_.erase(std::find_if(devices_.begin(), devices_.end(), [d](const auto& p) { return p.get() == d; }));
  NameDevices();
  ShowWhatPlays();
  Say(QStringLiteral("Logged out of %1").arg(said));
}

// Looks only at the first device's record. False when there is no record, when no channel is
// remembered (a negative one), or when the channel cannot be played.
bool CLiveViewDlg::PlayRememberedChannel() {
  settings::LoginHistory history;
  history.Load();
  const LiveDevice* first = devices_.front().get();
  const settings::LoginRecord* rec = history.Find(ToU16(first->Address()), first->Port());
  return rec && rec->channel >= 0 && PlayChannel(rec->channel);
}

bool CLiveViewDlg::PlayChannel(int channel) { return PlayChannel(channel, devices_.front()->Id()); }

// The list decides whether the channel exists: it has to be built first, and an entry that cannot
// be highlighted ends the call.
bool CLiveViewDlg::PlayChannel(int channel, int device) {
  BuildChannelList();
  if (!channels_->Highlight(channel, device)) return false;
  return PlayListedChannel(channel, device, true);
}

void CLiveViewDlg::ChooseHighlighted() {
  int channel = -1, device = -1;
  switch (channels_->Highlighted(&channel, &device)) {
    case ChannelList::Pick::kChannel: PlayListedChannel(channel, device, true); break;
    case ChannelList::Pick::kDevice: ShowAllChannels(); break;
    case ChannelList::Pick::kNone: break;
  }
}

// True means the choice was accepted, not that a picture is there: the grid may have taken the
// channel, or the device may still be logging in again. user_interaction decides whether the
// channel is remembered for the next start.
bool CLiveViewDlg::PlayListedChannel(int channel, int device, bool user_interaction) {
  LiveDevice* d = DeviceById(device);
  if (!d) return false;
  // While the grid is shown the channel belongs in its selected tile, and the single view is left
  // alone.
  if (grid_ && grid_->TakeChannel(channel, &d->Link())) {
    SwitchMode(ViewMode::Video);
    return true;
  }
  ViewOn(d);
  if (d->Reconnect().LoginLost()) {
    // The login again runs on its own; it plays this channel once the device is back.
    Stop();
    return d->Reconnect().PlayWhenBack(channel, user_interaction);
  }
  // The channel count is trusted only while the link is online. With 4 channels 0 to 3 pass, and
  // channel 4 is refused as "Channel 5 cannot be played."
  if (d->Link().Online() && (channel < 0 || channel >= d->ChannelCount() || channel >= NET_MAX_STREAM_CHANNELS)) {
    Stop();
    SetStatus(QStringLiteral("Channel %1 cannot be played.").arg(channel + 1));
    return false;
  }
  // The channel already playing is not started again, which would interrupt it; only the mode goes
  // back to the picture.
  if (channel != channels_->Playing() || device != channels_->PlayingDevice()) {
    Stop();
    // 0 by 0 lifts the limit, which is a rule for recorders only. It is set before each start
    // because the same live view may have played with another limit.
    if (d->Camera()) live_view_->SetMaxPicture(0, 0);
    else live_view_->SetMaxPicture(picture_limit_.width, picture_limit_.height);
    live_view_->Start(channel, video_);
    ptz_channel_ = channel;
    playing_ = true;
    if (user_interaction) {
      // Remembered for the next start; only for a device whose login is remembered.
      settings::LoginHistory history;
      // Read anew just before writing, so that settings saved elsewhere since the start are kept.
      history.Load();
      if (history.SetChannel(ToU16(d->Address()), d->Port(), channel)) history.Save();
    }
    status_timer_.start();
    // Marked before ShowWhatPlays, which takes the channel's number from the list.
    channels_->MarkPlaying(channel, device);
    SetStatus(QString::fromLatin1(core::kTextBuffering));
    ShowWhatPlays();
  }
  SwitchMode(ViewMode::Video);
  return true;
}

// Does nothing but release the motion when no channel plays, so it can be called at any time. The
// recording ends before the stream it is fed from.
void CLiveViewDlg::Stop() {
  PtzRelease();  // the motion belongs to the channel
  if (!playing_) return;
  capture_->StopRecording(shut_down_);
  status_timer_.stop();
  live_view_->Stop();
  // The view goes black rather than keep a stopped channel's last picture, which would
  // look live next to "The device is disconnected!" or under another channel's messages.
  video_->Clear();
  channels_->MarkStopped();
  playing_ = false;
  // Otherwise the next channel would show this one's figures until its first tick, since ShowFacts
  // runs as soon as it starts.
  last_rate_ = last_fps_ = 0;
  ShowWhatPlays();
}

void CLiveViewDlg::SetStatus(const QString& text) { status_->Set(text); }

QString CLiveViewDlg::DeviceLabel(const QString& address, int port) { return LiveDevice::Label(address, port); }

void CLiveViewDlg::ShowWhatPlays() {
  if (shut_down_) return;
  QString what = view_device_->Label();
  if (playing_ && channels_->Playing() >= 0)
    what += QString::fromUtf8(" \u2014 Channel %1").arg(channels_->Playing() + 1);
  setWindowTitle(QString::fromUtf8("Tarvo \u2014 ") + what);
  if (!playing_) {
    status_->ClearBanner();
    ShowFacts();
    return;
  }
  // The desktop's status bar names them all the time; the handheld's line for a while.
  if (!desktop_) status_->ShowBanner(what);
  ShowFacts();
}

void CLiveViewDlg::OnStatusTick() {
  // At one tick a second the idle time is reset about every 30 seconds of playing.
  if (++g_idle_ticks >= 30) {
    ScreenAwake::ResetIdle();
    g_idle_ticks = 0;
  }
  if (!playing_) {
    ShowFacts();  // the grid's selected tile
    return;
  }
  live_view_->Tick();
  const int32_t rate = live_view_->BitRateKbps();
  const std::string refusal = live_view_->AboveCif() == 1 ? std::string() : live_view_->Refusal();
  // 1 when AboveCif() is 1, which also suppresses a refusal's text; 2 for a refusal; 0 when
  // neither holds.
  const int32_t status = live_view_->AboveCif() == 1 ? 1 : refusal.empty() ? 0 : 2;
  const int32_t fps = live_view_->ShownRate();
  // A rate of 0 keeps the figures out of ShowFacts, which wants both numbers above 0.
  last_rate_ = status == 1 ? 0 : rate;
  last_fps_ = fps;
  if (refusal != told_refusal_) {
    // Once per refusal, for whoever reads the program's output.
    if (!refusal.empty()) std::fprintf(stderr, "%s\n", refusal.c_str());
    told_refusal_ = refusal;
  }
  core::StatusDecision d = core::DecideStatus(mode_, rate, status, fps, refusal);
  // A stream lost or unreadable says so, whatever the figures were.
  if (live_view_->GetState() == session::LiveChannel::State::kWaiting ||
      live_view_->StatusText() == session::kTextCannotRead) {
    d.text = live_view_->StatusText();
    d.show = mode_ == ViewMode::Video || mode_ == ViewMode::Ptz;
  }
  // DecideStatus can ask for this when its message would not be seen in the full screen, where
  // there is no status line.
  if (d.leave_full_screen) {
    SwitchMode(ViewMode::Video);
    live_view_->SetRotation(0);
  }
  if (status == 1) video_->update();
  // A brief message keeps its place until its time is over; the figures wait for a later tick.
  if (status_->BriefShowing(platform::TickCount())) return;
  if (sound_->NoSoundToSay(Player_NoSoundDevice() != 0)) {
    status_->ShowBrief(QStringLiteral("No sound"));
    return;
  }
  if (d.show) SetStatus(QString::fromUtf8(d.text.c_str()));
  ShowFacts();
}

// The three sound keys differ only in the member function passed in. The volume is read after the
// change, so muting and stepping reach the player in the same way.
void CLiveViewDlg::ChangeSound(void (settings::SoundChoice::*change)()) {
  const QString said = sound_->Change(change);
  Player_SetVolume(sound_->Choice().WaveVolume());
  status_->ShowBrief(said);
}

void CLiveViewDlg::AddPictureLimitMenu() {
  {
    settings::LoginHistory history;
    history.Load();
    picture_limit_ = history.Pictures();
  }
  auto* menu = new QMenu(this);
  auto* group = new QActionGroup(menu);
  // The group makes the choices exclude each other. setChecked does not emit triggered, so
  // building the menu saves nothing; a stored limit that is not in the table leaves every choice
  // unchecked.
  for (const settings::PictureLimit& limit : settings::kPictureLimits) {
    QAction* choice = menu->addAction(QString::fromStdString(limit.MenuText()));
    choice->setCheckable(true);
    choice->setChecked(limit == picture_limit_);
    group->addAction(choice);
    connect(choice, &QAction::triggered, this, [this, limit] { SetPictureLimit(limit); });
  }
  auto* action = new QAction(QStringLiteral("Largest picture"), this);
  action->setMenu(menu);
  addAction(action);
}

// Takes effect in the player and the grid at once, then is stored. The file is loaded first so
// that saving keeps its other settings.
void CLiveViewDlg::SetPictureLimit(const settings::PictureLimit& limit) {
  picture_limit_ = limit;
  ApplyPictureLimit();
  settings::LoginHistory history;
  history.Load();
  history.SetPictures(limit);
  history.Save();
  status_->ShowBrief(QStringLiteral("Largest picture: ") + QString::fromStdString(limit.MenuText()));
}

void CLiveViewDlg::ApplyPictureLimit() {
  const auto w = static_cast<uint32_t>(picture_limit_.width), h = static_cast<uint32_t>(picture_limit_.height);
  // The recorders' rule; a camera by URL shows what it sends.
  if (!view_device_->Camera()) Player_SetMaxPicture(w, h);
  if (grid_) grid_->View()->SetMaxPicture(picture_limit_.width, picture_limit_.height);
}

void CLiveViewDlg::ToggleMute() { ChangeSound(&settings::SoundChoice::ToggleMute); }
void CLiveViewDlg::VolumeUp() { ChangeSound(&settings::SoundChoice::Louder); }
void CLiveViewDlg::VolumeDown() { ChangeSound(&settings::SoundChoice::Softer); }

// A tap goes to the full screen and back. Clicks that click_gate_ refuses are dropped, and without
// a playing channel there is nothing to enlarge.
void CLiveViewDlg::OnVideoClicked(uint32_t now_ms) {
  if (!click_gate_.Accept(now_ms)) return;
  if (mode_ == ViewMode::FullScreen) {
    SwitchMode(ViewMode::Video);
    live_view_->SetRotation(0);
  } else if (playing_) {
    SwitchMode(ViewMode::FullScreen);
  }
}

void CLiveViewDlg::ToggleGrid() {
  if (!grid_->Shown()) {
    // Read before Stop, which clears both the playing flag and the list's mark.
    before_grid_ = playing_ ? channels_->Playing() : -1;
    before_grid_device_ = playing_ ? channels_->PlayingDevice() : -1;
    Stop();
    grid_->Open(&devices_.front()->Link());
    SwitchMode(mode_ == ViewMode::ChannelList ? ViewMode::Video : mode_);
    return;
  }
  // Back to what was shown before the grid: its channel again, or nothing.
  const int before = std::exchange(before_grid_, -1);
  const int before_device = std::exchange(before_grid_device_, -1);
  // A tile of that channel lends its picture until the single view's own first one.
  QImage bridge;
  // Done before Close, while the tiles still have their channels and pictures. The loop does not
  // run when nothing played before, and ends at the first picture found.
  for (int i = 0; before >= 0 && bridge.isNull() && i < grid_->View()->TileCount(); ++i)
    if (grid_->View()->Tile(i)->channel == before && TileDevice(i) == before_device)
      bridge = grid_->View()->Tile(i)->LastPicture();
  // The grid has to be closed before PlayChannel, or TakeChannel would put the channel into a tile
  // again.
  grid_->Close();
  SwitchMode(mode_ == ViewMode::FullScreen ? ViewMode::Video : mode_);
  // PlayChannel also succeeds for a device still logging in; Started() keeps the borrowed picture
  // from standing there as if it were live.
  if (before >= 0 && PlayChannel(before, before_device) && live_view_->Started())
    video_->ShowUntilNext(bridge);
}

bool CLiveViewDlg::GridPicturesShown() const { return grid_->PicturesShown(); }

void CLiveViewDlg::NextTile() { StepTile(1); }
void CLiveViewDlg::PreviousTile() { StepTile(-1); }

void CLiveViewDlg::StepTile(int step) {
  if (!GridShown()) return;
  GridView* view = grid_->View();
  const int n = view->TileCount();
  if (n == 0) return;
  // Wraps at both ends. With 4 tiles, a step of -1 from tile 0 gives (-1 + 4) % 4 = 3, and +1 from
  // tile 3 gives 0; the added n is needed because % keeps the sign in C++.
  const int next = ((view->Selected() + step) % n + n) % n;
  // A tile shown alone gives its place to the next one.
  if (view->Solo() >= 0) view->ToggleSolo(next);
  else view->Select(next);
}

void CLiveViewDlg::ToggleTileAlone() {
  if (GridShown()) grid_->View()->ToggleSolo(grid_->View()->Selected());
}

void CLiveViewDlg::NextTileCount() {
  if (!GridShown()) {
    Say(QStringLiteral("The tiles are in the grid: G first"));
    return;
  }
  grid_->View()->NextTileCount();
}

void CLiveViewDlg::ShowAllChannels() {
  if (!GridShown()) ToggleGrid();
  FillGridWithAllChannels();
}

void CLiveViewDlg::FillGridWithAllChannels() {
  // The device of the list's entry, else the one shown.
  int device = -1;
  const bool listed = (mode_ == ViewMode::ChannelList || DeviceListShown()) &&
                      channels_->Highlighted(nullptr, &device) != ChannelList::Pick::kNone;
  LiveDevice* d = listed ? DeviceById(device) : nullptr;
  if (!d) d = ShownDevice();
  if (!d) return;
  // A null source stands for the home device, whose tiles carry no device of their own.
  grid_->FillWithAllChannels(d->ChannelCount(), d == devices_.front().get() ? nullptr : &d->Link());
  if (GridShown() && mode_ == ViewMode::ChannelList) SwitchMode(ViewMode::Video);
}

int CLiveViewDlg::PlayingChannel() const { return playing_ ? channels_->Playing() : -1; }

// The stop of a held motion is flushed out before the channel ends. GridLoginLost does the same
// but stops nothing, since the tiles wait for their device themselves.
void CLiveViewDlg::StopForLostLogin() {
  PtzRelease();
  ptz_.Flush();
  Stop();
}

void CLiveViewDlg::GridLoginLost() {
  PtzRelease();
  ptz_.Flush();
}

// Remembers the selected tile's channel as it answers, so with an empty tile selected, or outside
// the grid, the last channel known is returned.
int CLiveViewDlg::PtzChannel() const {
  if (GridShown() && grid_->View()->SelectedChannel() >= 0)
    ptz_channel_ = grid_->View()->SelectedChannel();
  return ptz_channel_;
}

// The full screen has no status line, so it is left for the message to be seen.
void CLiveViewDlg::ShowLoginLost() {
  if (mode_ == ViewMode::FullScreen) {
    SwitchMode(ViewMode::Video);
    live_view_->SetRotation(0);
  }
  video_->update();
}

bool CLiveViewDlg::event(QEvent* e) {
  // A key released in another window never reaches this one; the window manager's full
  // screen moves the pad away from under the mouse.
  if (e->type() == QEvent::WindowDeactivate || e->type() == QEvent::WindowStateChange ||
      e->type() == QEvent::Hide)
    PtzRelease();
  // The window manager (its own key, a double click on a frame) ended the full screen.
  if (e->type() == QEvent::WindowStateChange && desktop_full_ && !isFullScreen()) {
    desktop_full_ = false;
    if (mode_ == ViewMode::FullScreen) SwitchMode(ViewMode::Video);
  }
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
  // The picture or the grid covers the window in this mode.
  if (mode_ == ViewMode::FullScreen) return;
  QPainter p(this);
  if (desktop_) {
    // The desktop's colours; a line between the side panel and the picture.
    p.fillRect(rect(), palette().window());
    const QRect picture = GridShown() ? grid_->View()->geometry() : video_->geometry();
    p.fillRect(picture, Qt::black);
    // A picture starting at 0 has no panel beside it and needs no line.
    if (picture.x() > 0) p.fillRect(QRect(picture.x() - 1, picture.y(), 1, picture.height()), palette().mid());
    return;
  }
  skin_.PaintCached(this, p, mode_ == ViewMode::Ptz);
}

// The order counts: the layout is chosen first, then the frame is drawn, and only then Relayout
// runs, because LayoutMain needs the height of the frame's area. The pass inside UseLayout may
// still have used the old area, so it does not replace this one.
void CLiveViewDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // Wide enough, the desktop layout; narrower, the skin's.
  const bool desktop = mainwin::UseDesktopLayout(width(), height());
  if (desktop != desktop_) UseLayout(desktop);
  if (!desktop_) skin_.DrawFrame(this, rect());
  Relayout();
  if (!desktop_) skin_.Layout(width(), height());
  if (sound_ && !desktop_) sound_->Place(skin_);
  if (mode_ == ViewMode::FullScreen) live_view_->SetRotation(width() > height() ? 0 : 1);
  update();
}

// True when the key was taken, also for a repeat of a held key: it is swallowed without acting, or
// holding F11 would flip the full screen back and forth. Keypad keys match like the others because
// the mask drops their extra modifier.
bool CLiveViewDlg::HandleKey(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers() & kKeyModifiers;
  for (const KeyRow& row : KeyTable()) {
    if (row.key != e->key() || row.modifiers != mods) continue;
    if (!(row.modes & ModeBit(mode_))) continue;  // another row may take it in this mode
    if (!e->isAutoRepeat()) (this->*row.action)();
    return true;
  }
  return false;
}

void CLiveViewDlg::keyPressEvent(QKeyEvent* e) {
  ptz_.HandleArrowKey(e, mode_, width(), height());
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
  ptz_.HandleArrowKey(e, mode_, width(), height());
  QDialog::keyReleaseEvent(e);
}

// Lets the window's keys work whatever has the focus. True keeps the event from the focused
// widget.
bool CLiveViewDlg::eventFilter(QObject* watched, QEvent* event) {
  const bool key_event = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
  // The window sees keys before the focused control; arrow keys still reach the list.
  if (watched == channels_->Tree() && key_event) {
    auto* key = static_cast<QKeyEvent*>(event);
    ptz_.HandleArrowKey(key, mode_, width(), height());
    // The result of HandleArrowKey is ignored above so that arrows still move the highlight; only
    // keys from the table are kept from the list.
    if (event->type() == QEvent::KeyPress && HandleKey(key)) return true;
  }
  // A button or the picture reached with Tab: the window's keys still act, and Enter
  // (as Space does) presses the button, or is a tap on the picture.
  if (key_event && watched != channels_->Tree() && tab_stops_.contains(static_cast<QWidget*>(watched))) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (ptz_.HandleArrowKey(key, mode_, width(), height())) return true;
    if (event->type() != QEvent::KeyPress) return false;
    // Taken before the key table, where Enter would toggle the selected tile instead of pressing
    // the button that has the focus.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (auto* button = qobject_cast<QAbstractButton*>(watched)) button->click();
      else if (watched == video_) OnVideoClicked(platform::TickCount());
      return true;
    }
    if (HandleKey(key)) return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Needs the grid and the sound button, so it is the constructor's last step. The list is left out
// of the loop because it has its event filter already and keeps its own focus policy.
void CLiveViewDlg::SetTabOrder() {
  // The list, the picture, the tool bar (grid button between PTZ and Full), the title bar.
  tab_stops_ = {channels_->Tree(), video_, skin_.ToolButton(0), skin_.ToolButton(1), skin_.ToolButton(2),
                grid_->Button(), skin_.ToolButton(3), skin_.SnapshotButton(), sound_->Button(),
                skin_.CloseButton()};
  for (QWidget* w : tab_stops_) {
    if (w != channels_->Tree()) {
      // Focus comes by Tab only: a click on a button does not take it from the window or the list.
      w->setFocusPolicy(Qt::TabFocus);
      w->installEventFilter(this);
    }
  }
  for (qsizetype i = 1; i < tab_stops_.size(); ++i) setTabOrder(tab_stops_[i - 1], tab_stops_[i]);
}
