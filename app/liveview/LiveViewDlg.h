// The main window: live video with a status line, the channel list, the pan/tilt/zoom
// panel, or the video alone; a tool bar switches between them.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "app/liveview/MainLayout.h"
#include "app/skin/MainSkin.h"
#include "app/settings/SoundChoice.h"
#include "session/LiveView.h"
#include "session/LoginRetry.h"
#include "session/LoginTask.h"
#include "session/PtzHold.h"
#include "session/StreamRecorder.h"
#include "session/ViewMode.h"

class GridView;
class ScreenAwake;
class SkinButton;
class VideoView;

class CLiveViewDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kChannelListId = 1002;
  static constexpr int kStatusLineId = 2005;
  // The result of the window when the user logs out: the login dialog comes back.
  static constexpr int kLoggedOut = 2;
  static constexpr int kGridButtonId = 2011;

  CLiveViewDlg(const QString& address, int port, const QString& user_name, const QString& password,
               QWidget* parent = nullptr);
  ~CLiveViewDlg() override;

  core::ViewMode Mode() const { return mode_; }
  void SwitchMode(core::ViewMode mode);
  // A command of a skin button (tool bar, close, pan/tilt/zoom).
  void OnCommand(int id);
  // The Camera button.
  void ShowChannelList();
  // Highlights the entry of a 0-based channel and chooses it, as a double click does.
  bool PlayChannel(int channel);
  // Plays the channel remembered for this device, if it has one; false otherwise.
  bool PlayRememberedChannel();
  // Chooses the highlighted entry of the list.
  void ChooseHighlighted();
  // A click in the video view.
  void OnVideoClicked(uint32_t now_ms);

  bool Playing() const { return playing_; }
  bool PicturesShown() const;
  // The status message, without the device and channel shown for a while below it.
  QString StatusText() const { return status_text_; }
  QString StatusLine() const { return status_->toPlainText(); }
  // "127.0.0.1:37777", and "[::1]:37777" for an address that has colons of its own.
  static QString DeviceLabel(const QString& address, int port);
  bool StatusVisible() const { return status_->isVisible(); }
  VideoView* Video() const { return video_; }
  QTreeWidget* ChannelTree() const { return tree_; }
  MainSkin& Skin() { return skin_; }
  // The status update of timer 1, run at once.
  void OnStatusTick();

  // The grid of channels (key G and the tool bar's grid button); leaving it plays the
  // selected tile's channel alone.
  void ToggleGrid();
  bool GridShown() const { return grid_on_; }
  GridView* Grid() const { return grid_; }
  SkinButton* GridButton() const { return grid_button_; }
  // Every tile with a channel has shown a picture.
  bool GridPicturesShown() const;
  // Every channel of the device into the grid (the channel list's device entry).
  void FillGridWithAllChannels();

  // Actions of keys and menus.
  void LeaveFullScreen();
  void ToggleFullScreen();
  void Exit() { reject(); }
  void LogOut() { done(kLoggedOut); }
  // A PNG of the picture shown; the path written, empty when there was no picture or
  // the file could not be written. The status line says which.
  QString Snapshot();
  void ToggleRecord();
  void SnapshotKey() { Snapshot(); }
  bool Recording() const { return recorder_.IsOpen(); }
  const QString& RecordingPath() const { return recording_path_; }
  // Sound: each change goes to the player at once, is said briefly in the status line
  // and is remembered in the settings file.
  void ToggleMute();
  void VolumeUp();
  void VolumeDown();
  const settings::SoundChoice& Sound() const { return sound_; }
  // The title bar's sound button, left of the close button: a click mutes or unmutes.
  static constexpr int kSoundButtonId = 2010;
  SkinButton* SoundButton() const { return sound_button_; }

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
  // Pan/tilt/zoom while a key or a button is held; a tap is a press and a release.
  void PtzPress(int command);
  void PtzRelease();

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  struct ChannelNode {
    int kind = 0;  // 0 the device, 1 a channel
    int channel = 0;
    QTreeWidgetItem* entry = nullptr;
  };

  void Relayout();
  void BuildChannelList();
  bool PlayNode(ChannelNode* node, bool user_interaction);
  void Stop();
  // silent: the first login attempt says nothing (a closed control connection); else the
  // loss is shown at once (a dead link).
  void OnDeviceDisconnected(bool silent = true);
  void SetStatus(const QString& text);
  // A note that the once-a-second update leaves in place for a moment.
  void ShowBrief(const QString& text);
  void ChangeSound(void (settings::SoundChoice::*change)());
  void ShowSoundState();
  void PlaceSoundButton();
  void ShowWhatPlays();
  void StopRecording();
  // Where a new snapshot or recording of the playing channel goes; empty without a folder.
  QString MediaPath(const char* xdg_variable, int location, const char* extension);
  bool HandleArrowKey(QKeyEvent* e);
  bool HandleKey(QKeyEvent* e);
  void Shutdown();
  // The grid's parts (LiveViewGrid.cpp).
  void CreateGrid();
  void PlaceGrid();
  void ShowGridParts();
  bool GridTakesChannel(int channel);
  bool GridTakesDisconnect();
  // The silent login again after a lost connection: the device's result code.
  int32_t LoginAgain();
  // The login again after a lost connection on a thread of its own, then with a growing
  // pause, until the device is back; and a lost stream opened again (LiveViewReconnect.cpp).
  void InitReconnect();
  void EndReconnect();
  void Reconnect();
  void OnReconnectDone();
  void OnReconnectTick();
  void HealStream();
  bool Reconnecting() const { return relogin_needed_ && !grid_on_; }
  static ChannelNode* NodeOf(QTreeWidgetItem* item);

  QString address_, user_name_, password_;
  int port_ = 0;
  core::ViewMode mode_ = core::ViewMode::Ptz;
  core::LiveView live_view_;
  core::PtzHold ptz_hold_;
  core::StreamRecorder recorder_;
  QString recording_path_;
  MainSkin skin_;
  VideoView* video_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QPlainTextEdit* status_ = nullptr;
  QTimer timer1_;
  QString status_text_, banner_;
  QTimer banner_timer_;
  mainwin::ClickGate click_gate_;
  std::unique_ptr<ScreenAwake> awake_;
  GridView* grid_ = nullptr;
  SkinButton* grid_button_ = nullptr;
  bool grid_on_ = false;
  std::string grid_saved_;  // the layout text written last

  bool list_built_ = false;
  QTreeWidgetItem* current_entry_ = nullptr;
  bool playing_ = false;
  bool relogin_needed_ = false;
  bool shut_down_ = false;
  core::LoginTask reconnect_;
  core::ReconnectBackoff backoff_;
  QTimer reconnect_timer_;
  int reconnect_in_ = 0;      // seconds before the next attempt
  int replay_channel_ = -1;   // played again once logged in
  std::vector<std::unique_ptr<ChannelNode>> nodes_;
  QIcon icons_[3];
  settings::SoundChoice sound_;
  SkinButton* sound_button_ = nullptr;
  QPixmap sound_looks_[2];  // on, muted
  uint32_t brief_since_ = 0;
  bool brief_ = false;
  bool said_no_sound_ = false;
  std::string told_refusal_;  // the refusal last written to standard error
};
