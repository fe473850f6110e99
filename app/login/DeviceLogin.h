// What a successful login hands to the main window: the device, its credentials and the
// login already made, for a recorder or a camera by URL alike.
#pragma once

#include <QString>
#include <memory>

#include "netclient/NetClient.h"
#include "session/CameraLink.h"
#include "session/DeviceLink.h"

struct DeviceLogin {
  // A recorder's address, or a camera's URL as shown (never with user or password).
  QString address;
  // A recorder's port; the URL's port for a camera.
  int port = 0;
  QString user_name, password;
  // A recorder: the login made and what the device said of itself.
  NetLoginHandle login = 0;
  NetDeviceInfo info{};
  // A camera by URL: its link, already logged in (its session open), and its channels.
  std::shared_ptr<session::CameraLink> camera;
  session::LinkInfo camera_info;

  bool Camera() const { return camera != nullptr; }
  // The camera's host, or the recorder's address: what names its files.
  QString FilesHost() const;
};

// A camera's link for the URL and credentials the user gave.
std::shared_ptr<session::CameraLink> MakeCameraLink(const session::CameraAddress& address, const QString& user,
                                                    const QString& password);
