// The main window: live video with a status line, the channel list, the pan/tilt/zoom
// panel, or the video alone; a tool bar switches between them. The window places its parts
// and routes keys, buttons and menus to them; each part owns one thing (ChannelList,
// StatusLine, SoundControl, Capture, PtzControl, GridHost, LiveViewReconnect).
#pragma once

#include "app/settings/PictureLimit.h"

#include <QDialog>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/liveview/LiveViewReconnect.h"
#include "app/login/DeviceLogin.h"
#include "app/liveview/MainLayout.h"
#include "app/liveview/PtzControl.h"
#include "app/settings/SoundChoice.h"
#include "app/skin/MainSkin.h"
#include "netclient/NetClient.h"
#include "session/DeviceLink.h"
#include "session/LiveChannel.h"
#include "session/RecorderLink.h"
#include "session/ViewMode.h"

class QAbstractButton;
class QLabel;
class QMenuBar;
class DesktopPad;
class Capture;
class ChannelList;
class GridHost;
class GridView;
class LiveDevice;
class ScreenAwake;
class SkinButton;
class SoundControl;
class StatusLine;
class VideoView;

class CLiveViewDlg : public QDialog, private LiveViewReconnect::Window {
  Q_OBJECT

 public:
  // The result of the window when the user logs out: the login dialog comes back.
  static constexpr int kLoggedOut = 2;
  static constexpr int kGridButtonId = 2011;

  // Takes over the login the login window made (login, info); the window's link logs in
  // again with these credentials whenever the login is lost.
  CLiveViewDlg(const QString& address, int port, const QString& user_name, const QString& password,
               NetLoginHandle login, const NetDeviceInfo& info, QWidget* parent = nullptr);
  // Takes over what the login dialog logged in to: a recorder or a camera by URL.
  explicit CLiveViewDlg(const DeviceLogin& device, QWidget* parent = nullptr);
  ~CLiveViewDlg() override;

  core::ViewMode Mode() const { return mode_; }
  void SwitchMode(core::ViewMode mode);
  // A command of a skin button (tool bar, close, pan/tilt/zoom).
  void OnCommand(int id);
  // The Camera button.
  void ShowChannelList();
  // Highlights the entry of a 0-based channel and chooses it, as a double click does: a
  // channel of the first device, or of the device given.
  bool PlayChannel(int channel) override;
  bool PlayChannel(int channel, int device);
  // Plays the channel remembered for this device, if it has one; false otherwise.
  bool PlayRememberedChannel();
  // Chooses the highlighted entry of the list.
  void ChooseHighlighted();
  // A click in the video view.
  void OnVideoClicked(uint32_t now_ms);

  bool Playing() const { return playing_; }
  // The first device's link: online, or logging in again after a loss.
  session::DeviceLink& Link();
  // The device the single view shows is logged in.
  bool LoggedIn() const;

  // Several devices at once, each on a link of its own that heals by itself; numbered
  // from 0 in the order they came, a number never given again while the window lives.
  // "Add device": the login dialog over the window; the device joins the others.
  void AddDevice();
  // A device logged in to elsewhere joins; its number, -1 when it is in the window already
  // (its login is then ended).
  int AddDevice(const DeviceLogin& device);
  // Logs out of one device, its tiles and its picture stop; the last one is Log out.
  void RemoveDevice(int device);
  int DeviceCount() const { return static_cast<int>(devices_.size()); }
  // The devices' numbers, in the list's order.
  std::vector<int> Devices() const;
  session::DeviceLink* LinkOf(int device);
  // The device whose channel the single view plays (or played last).
  int ViewDevice() const;
  // The device of a grid's tile, -1 for none.
  int TileDevice(int tile) const;
  // The 0-based channel pan/tilt/zoom steers: the one that plays, or the grid's selected
  // tile's; the last one that did, 0 at first.
  int PtzChannel() const;
  bool PicturesShown() const;
  // The status message, without the device and channel shown for a while below it.
  QString StatusText() const;
  QString StatusLine() const;
  // "127.0.0.1:37777", and "[::1]:37777" for an address that has colons of its own.
  static QString DeviceLabel(const QString& address, int port);
  bool StatusVisible() const;
  VideoView* Video() const { return video_; }
  QTreeWidget* ChannelTree() const;
  MainSkin& Skin() { return skin_; }
  // The once-a-second status update, run at once.
  void OnStatusTick();

  // The grid of channels (key G and the tool bar's grid button); leaving it plays the
  // selected tile's channel alone.
  void ToggleGrid();
  bool GridShown() const override;
  GridView* Grid() const;
  // The note shown over the grid, empty when none.
  QString GridNote() const;
  SkinButton* GridButton() const;
  // Every tile with a channel has shown a picture.
  bool GridPicturesShown() const;
  // Every channel of the device into the grid (the channel list's device entry).
  void FillGridWithAllChannels();
  // The device entry's double click, Enter on it and its menu: the grid, with every
  // channel of the device.
  void ShowAllChannels();
  // The grid from the keyboard: the next or previous tile selected (PgDown, PgUp), the
  // selected tile alone and back (Enter), 1, 4, 9 or 16 tiles (T).
  void NextTile();
  void PreviousTile();
  void ToggleTileAlone();
  void NextTileCount();

  // The desktop layout of a wide window (menu bar, side panel, status bar) or the skinned
  // handheld one; both show the same parts and act alike.
  bool DesktopLayout() const { return desktop_; }
  QMenuBar* MenuBar() const { return menu_bar_; }
  // The status bar's device, channel, figures and recording state (desktop layout).
  QString Facts() const;
  DesktopPad* Pad() const { return pad_; }
  // L: the desktop layout's side panel shown or hidden; in the handheld layout, the
  // channel list (Camera) and back.
  void ToggleDeviceList();
  bool DeviceListShown() const;

  // Actions of keys and menus.
  void LeaveFullScreen();
  // Full and back (F11, the menu); a window on a desktop also takes the window manager's
  // full screen while in Full.
  void ToggleFullScreen();
  // The tool bar's Video and PTZ buttons (V, P); C is ShowChannelList.
  void ShowVideo();
  void TogglePtz();
  void Exit() { reject(); }
  void LogOut() { done(kLoggedOut); }
  // The device list's entry, or the selected tile's device, for Remove device.
  void RemoveShownDevice();
  // A PNG of the picture shown; the path written, empty when there was no picture or
  // the file could not be written. The status line says which.
  QString Snapshot();
  void ToggleRecord();
  void SnapshotKey() { Snapshot(); }
  bool Recording() const;
  const QString& RecordingPath() const;
  // The file a grid's tile is recording to, empty when it is not recording.
  QString TileRecordingPath(int tile) const;
  // Sound: each change goes to the player at once, is said briefly in the status line
  // and is remembered in the settings file.
  void ToggleMute();
  void VolumeUp();
  void VolumeDown();
  const settings::SoundChoice& Sound() const;
  // The largest picture a recorder's channel is shown at (the menu's "Largest picture"):
  // the CIF rule unless raised; remembered in the settings file, applied to the channel
  // and the grid's tiles from their next start.
  void SetPictureLimit(const settings::PictureLimit& limit);
  settings::PictureLimit PictureLimit() const { return picture_limit_; }
  // The title bar's sound button, left of the close button: a click mutes or unmutes.
  static constexpr int kSoundButtonId = 2010;
  SkinButton* SoundButton() const;

  // One row per key: the modes (bits of ViewMode values) in which it acts and what it
  // does. Keys not in the table do nothing; none of them ends the program but Ctrl+Q.
  struct KeyRow {
    int key;
    Qt::KeyboardModifiers modifiers;
    unsigned modes;
    void (CLiveViewDlg::*action)();
  };
  static constexpr unsigned ModeBit(core::ViewMode m) { return 1u << static_cast<int>(m); }
  static constexpr unsigned kAnyMode = ~0u;
  static const std::vector<KeyRow>& KeyTable();
  // Pan/tilt/zoom while a key or a button is held; a tap is a press and a release. The
  // window also stops a held motion when it loses the keyboard, changes its mode or its
  // state (full screen), stops its channel or closes (PtzControl for the rest).
  void PtzPress(int command, PtzControl::HoldBy by = PtzControl::HoldBy::Key,
                const QAbstractButton* button = nullptr);
  void PtzRelease();
  PtzControl::HoldBy PtzHeldBy() const { return ptz_.HeldBy(); }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  void AddPictureLimitMenu();
  void ApplyPictureLimit();
  void Relayout();
  // The device's channels in the list, once.
  void BuildChannelList();
  bool PlayListedChannel(int channel, int device, bool user_interaction);
  LiveDevice* DeviceById(int id) const;
  LiveDevice* DeviceOf(const session::DeviceLink* link) const;
  // The single view on a device's link; what plays stops first when it changes.
  void ViewOn(LiveDevice* device);
  // The device entries' names: "DVR" for a recorder alone, else each one's address.
  void NameDevices();
  QString TileName(session::DeviceLink* link, int channel) const;
  // The device shown: the selected tile's in the grid, the single view's elsewhere.
  LiveDevice* ShownDevice() const;
  void Stop();
  void SetStatus(const QString& text);
  // A short note where it is seen: over the grid while the grid is shown, else the status
  // line.
  void Say(const QString& text);
  void ChangeSound(void (settings::SoundChoice::*change)());
  void ShowWhatPlays();
  bool HandleKey(QKeyEvent* e);
  void Shutdown();
  void SetTabOrder();
  void StepTile(int step);
  void UseLayout(bool desktop);
  void BuildMenuBar(const std::vector<QAction*>& actions);
  void ShowFacts();
  void RelayoutDesktop();
  void ShowDesktopParts();
  // What a lost login does to the window (LiveViewReconnect::Window).
  void ShowStatus(const QString& text) override { SetStatus(text); }
  int PlayingChannel() const override;
  void StopForLostLogin() override;
  void GridLoginLost() override;
  void ShowLoginLost() override;

  core::ViewMode mode_ = core::ViewMode::Ptz;
  // Declared before what holds channels on their links, so that those go first.
  std::vector<std::unique_ptr<LiveDevice>> devices_;
  int next_device_ = 0;
  LiveDevice* view_device_ = nullptr;  // the single view's
  std::unique_ptr<session::LiveChannel> live_view_;
  QTimer link_timer_;  // once a second: the link's pause counts down
  settings::PictureLimit picture_limit_;
  PtzControl ptz_{this};
  MainSkin skin_;
  VideoView* video_ = nullptr;
  std::unique_ptr<ChannelList> channels_;
  std::unique_ptr<::StatusLine> status_;  // the class, not the accessor below
  std::unique_ptr<Capture> capture_;
  std::unique_ptr<SoundControl> sound_;
  std::unique_ptr<GridHost> grid_;
  QTimer status_timer_;  // once a second while a channel plays
  mainwin::ClickGate click_gate_;
  std::unique_ptr<ScreenAwake> awake_;
  bool playing_ = false;
  bool shut_down_ = false;
  std::string told_refusal_;  // the refusal last written to standard error
  int before_grid_ = -1, before_grid_device_ = -1;
  bool desktop_ = false;
  int32_t last_rate_ = 0, last_fps_ = 0;  // the single view's figures of the last second
  bool panel_shown_ = true;  // the desktop layout's side panel, as the user left it
  QMenuBar* menu_bar_ = nullptr;
  QLabel* facts_ = nullptr;
  DesktopPad* pad_ = nullptr;
  QFont skin_font_;
  QPalette skin_status_colours_;  // the handheld layout's type, kept while the desktop's is used
  QList<QWidget*> tab_stops_;  // what Tab visits, in order
  bool desktop_full_ = false;  // the window manager's full screen taken for Full  // the channel that played alone when the grid opened
  mutable int ptz_channel_ = 0;
};
