// One device of the main window, a recorder or a camera by URL: its link, which logs in
// again by itself when the login is lost, and what that loss does to the window. A loss
// only touches the single view while it shows this device; the grid's tiles of this device
// wait for it themselves, and the other devices carry on.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/liveview/LiveViewReconnect.h"
#include "app/login/DeviceLogin.h"
#include "session/DeviceLink.h"

class LiveDevice : private LiveViewReconnect::Window {
 public:
  // window: what the loss does to the window; shown: whether the single view shows this
  // device; play: plays one of its channels alone.
  LiveDevice(int id, const DeviceLogin& login, LiveViewReconnect::Window* window, std::function<bool()> shown,
             std::function<bool(int channel)> play);
  // Logs out off the GUI thread; nothing is shown any more.
  ~LiveDevice() override;
  LiveDevice(const LiveDevice&) = delete;
  LiveDevice& operator=(const LiveDevice&) = delete;

  int Id() const { return id_; }
  // The recorder's address, or the camera's URL (without credentials).
  const QString& Address() const { return address_; }
  int Port() const { return port_; }
  bool Camera() const { return camera_; }
  // What its snapshots and recordings are named after: the address, the camera's host.
  const QString& FilesHost() const { return files_host_; }
  // "127.0.0.1:37777", "[::1]:37777", a camera's URL as it is.
  QString Label() const { return Label(address_, port_); }
  static QString Label(const QString& address, int port);
  // The same device: one address and port, one URL.
  bool Is(const QString& address, int port) const;
  session::DeviceLink& Link() { return *link_; }
  const session::DeviceLink& Link() const { return *link_; }
  int ChannelCount() const { return link_->Info().channel_count; }
  LiveViewReconnect& Reconnect() { return *reconnect_; }
  // The window's end: nothing more is shown or played, the link logs out.
  void End();

 private:
  void ShowStatus(const QString& text) override;
  bool PlayChannel(int channel) override { return play_(channel); }
  int PlayingChannel() const override { return shown_() ? window_->PlayingChannel() : -1; }
  bool GridShown() const override { return window_->GridShown(); }
  void StopForLostLogin() override;
  void GridLoginLost() override { window_->GridLoginLost(); }
  void ShowLoginLost() override;

  const int id_;
  const QString address_;
  const int port_;
  const bool camera_;
  QString files_host_;
  LiveViewReconnect::Window* const window_;
  const std::function<bool()> shown_;
  const std::function<bool(int)> play_;
  std::unique_ptr<session::DeviceLink> link_;
  std::unique_ptr<LiveViewReconnect> reconnect_;
};
