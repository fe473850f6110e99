// The main window's grid: where it goes in each mode, the tool bar's grid button, the
// layout remembered per device, and a chosen channel going into the selected tile.
#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "session/ViewMode.h"

class GridTile;
class GridView;
class QLabel;
class QTimer;
class MainSkin;
class QWidget;
class SkinButton;
namespace session {
class DeviceLink;
}

class GridHost {
 public:
  // The grid hidden, with the layout remembered for the device (else all its channels),
  // and the grid button in the tool bar's gap after the third button.
  GridHost(QWidget* window, MainSkin& skin, const QString& address, int port, int button_id,
           int channel_count);
  // The grid goes with it: its tiles' channels end before the links they are on.
  ~GridHost();
  GridHost(const GridHost&) = delete;
  GridHost& operator=(const GridHost&) = delete;

  GridView* View() const { return view_; }
  SkinButton* Button() const { return button_; }
  bool Shown() const { return shown_; }
  // The key a device's layout is remembered under: "address:port", a camera's URL itself.
  static std::string DeviceKey(const QString& address, int port);
  // The device of the layout remembered at the start: tiles without a device of their own
  // are its channels.
  void SetHome(session::DeviceLink* link);
  // Another device of the window: the tiles remembered for it go into tiles that show
  // nothing, and its tiles are remembered under its key from now on.
  void AddDevice(session::DeviceLink* link, const std::string& key);
  // Its tiles stop and show nothing; the next device is the home when it was that one.
  void RemoveDevice(session::DeviceLink* link);
  // The tiles start on their devices' links (the home's for the others), or wait for them
  // while they are down.
  void Open(session::DeviceLink* link);
  // The tiles stop; the selected tile's channel, -1 for none.
  int Close();
  void Place(core::ViewMode mode);
  // The desktop layout gives the grid its place (the picture's); null: the skin's rules.
  void SetArea(const QRect& area) { area_ = area; }
  // The button and, while the grid is shown, the grid in the place of a mode (the window
  // hides the picture and the status line, whose place the grid takes).
  void ShowParts(core::ViewMode mode);
  // Every tile with a channel has shown a picture.
  bool PicturesShown() const;
  void FillWithAllChannels(int channel_count, session::DeviceLink* source = nullptr);
  // A channel chosen while the grid is shown goes into the selected tile: true then.
  bool TakeChannel(int channel, session::DeviceLink* source = nullptr);
  // The selected tile; never null while the grid has tiles.
  GridTile* SelectedTile() const;
  // A short note over the bottom of the grid, where the tiles hide the status line; it
  // goes after a moment. Empty: the note goes at once.
  void Note(const QString& text);
  QString NoteShown() const;
  // After the selection moved or the layout changed.
  std::function<void()> changed;

 private:
  QWidget* window_;
  MainSkin& skin_;
  struct Device {
    session::DeviceLink* link;  // null for the home until SetHome
    std::string key;            // of grid.conf
    std::string saved;          // its layout text written or read last
  };
  void Save();
  std::vector<Device> devices_;  // the home first
  GridView* view_ = nullptr;
  SkinButton* button_ = nullptr;
  bool shown_ = false;
  QRect area_;
  QLabel* note_ = nullptr;
  QTimer* note_timer_ = nullptr;
};
