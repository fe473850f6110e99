// The main window after a lost connection: the login again on a thread of its own, so the
// window stays responsive (Exit and Log out work at any moment), tried again with a
// growing pause until the device is back, then the channel that played plays again. And
// a lost stream of a login that still works, opened again. The window's side of it goes
// through the Window interface; the grid, when shown, logs in again itself (LoginAgain).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>

#include "session/LoginRetry.h"
#include "session/LoginTask.h"

namespace core {
class LiveView;
}

class LiveViewReconnect : public QObject {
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
    // The motion ends and its commands go out; then the channel or the grid's tiles stop.
    virtual void StopForLostLogin() = 0;
    virtual void GridLoginLost() = 0;
    // After the logout: the window leaves full screen and shows the loss.
    virtual void ShowLoginLost() = 0;
  };

  LiveViewReconnect(Window* window, core::LiveView* live_view, QString address, int port,
                    QString user_name, QString password);
  ~LiveViewReconnect() override;

  // The login is lost and not yet back.
  bool LoginLost() const { return login_lost_; }
  // The device client's notice of a lost login. silent: the first attempt says nothing (a
  // closed control connection); else the loss is shown at once (a dead link).
  void OnDeviceDisconnected(bool silent = true);
  // A channel chosen while the login is lost: it plays once the device is back, and a
  // choice of the user's starts an attempt at once. The user's choice is taken.
  bool PlayWhenBack(int channel, bool user_interaction);
  // The silent login again after a lost connection, on the calling thread (the grid's):
  // the device's result code.
  int32_t LoginAgain();
  // Once a second while a channel plays, and when the device client says its stream is
  // lost: a lost stream is opened again, a lost login treated as such.
  void HealStream();
  // No attempt runs or starts after this; the window's end.
  void End();

 private:
  void Reconnect();
  void OnReconnectDone();
  void OnReconnectTick();

  Window* window_;
  core::LiveView* live_view_;
  QString address_, user_name_, password_;
  int port_;
  bool login_lost_ = false;
  bool ended_ = false;
  core::LoginTask task_;
  core::ReconnectBackoff backoff_;
  QTimer timer_;
  int reconnect_in_ = 0;     // seconds before the next attempt
  int replay_channel_ = -1;  // played again once logged in
};
