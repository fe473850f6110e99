// The main window after a lost login: what the window shows and plays while the link logs
// in again by itself (off the GUI thread, with its growing pause), and the channel that
// played plays again once the device is back. The first attempt after a closed connection
// is silent; a dead link, a failed attempt or an idle window show the loss and the pause.
// The window's side goes through the Window interface; the grid's tiles wait for the link
// themselves.
#pragma once

#include <QString>

namespace session {
class DeviceLink;
struct LinkStatus;
}

class LiveViewReconnect {
 public:
  // What a lost login does to the window.
  class Window {
   public:
    virtual ~Window() = default;
    virtual void ShowStatus(const QString& text) = 0;
    // Plays a 0-based channel alone; false when it cannot.
    virtual bool PlayChannel(int channel) = 0;
    // The channel that plays alone, -1 for none.
    virtual int PlayingChannel() const = 0;
    virtual bool GridShown() const = 0;
    // The motion ends and its commands go out; then the channel stops.
    virtual void StopForLostLogin() = 0;
    virtual void GridLoginLost() = 0;
    // The window leaves full screen and shows the loss.
    virtual void ShowLoginLost() = 0;
  };

  LiveViewReconnect(Window* window, session::DeviceLink* link);
  ~LiveViewReconnect();
  LiveViewReconnect(const LiveViewReconnect&) = delete;
  LiveViewReconnect& operator=(const LiveViewReconnect&) = delete;

  // The login is lost and not yet back.
  bool LoginLost() const { return lost_; }
  // A channel chosen while the login is lost: it plays once the device is back, and a
  // choice of the user's cuts the pause short. The user's choice is taken.
  bool PlayWhenBack(int channel, bool user_interaction);
  // Nothing more is shown or played after this; the window's end.
  void End();

 private:
  void OnLink(const session::LinkStatus& status);

  Window* window_;
  session::DeviceLink* link_;
  int observer_ = 0;
  bool lost_ = false;
  bool told_ = false;        // the loss is on the status line
  int replay_channel_ = -1;  // played again once logged in
  bool ended_ = false;
};
