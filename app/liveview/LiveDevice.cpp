/*
 * Turns a finished login into a running link: a recorder or a camera by URL becomes a backend, the
 * backend goes into a DeviceLink, and a LiveViewReconnect watches that link. The reconnect object
 * calls back into this one as its window, and what touches the single view is passed on only while
 * shown_ says that view is on this device. The reconnect works on the link, so it ends and is
 * destroyed first.
 */
#include "app/liveview/LiveDevice.h"

#include "app/settings/LoginHistory.h"
#include "app/shell/QtHost.h"
#include "platform/CodePage.h"
#include "session/RecorderLink.h"
#include "session/UrlCamera.h"

LiveDevice::LiveDevice(int id, const DeviceLogin& login, LiveViewReconnect::Window* window,
                       std::function<bool()> shown, std::function<bool(int)> play)
    : id_(id),
      address_(login.address),
      port_(login.port),
      camera_(login.Camera()),
      files_host_(login.FilesHost()),
      window_(window),
      shown_(std::move(shown)),
      play_(std::move(play)) {
  std::shared_ptr<session::LinkBackend> backend;
  session::LinkInfo info;
  bool online = false;
  // The device's main and sub stream, as the settings file keeps them.
  settings::LoginRecord streams;
  {
    settings::LoginHistory history;
    history.Load();
    const std::u16string key(reinterpret_cast<const char16_t*>(address_.utf16()),
                             static_cast<size_t>(address_.size()));
    if (const settings::LoginRecord* r = history.Find(key, port_)) streams = *r;
  }
  if (login.Camera()) {
    session::CameraAddress sub;
    std::string why;
    // A sub URL that is empty or cannot be parsed is passed over; the camera then gets no sub
    // address from here.
    if (!streams.subUrl.empty() && session::ParseCameraUrl(platform::Utf16ToUtf8(streams.subUrl), &sub, &why))
      login.camera->SetSubAddress(sub);
    backend = login.camera;
    info = login.camera_info;
    online = true;  // the dialog opened its session
  } else {
    auto recorder = std::make_shared<session::RecorderLink>(address_.toStdString(), port_, login.user_name.toStdString(),
                                                            login.password.toStdString());
    // Adopting the dialog's login saves making a second one; with login 0 the link goes through
    // Start() below instead.
    if (login.login) recorder->Adopt(login.login);
    recorder->SetStreamTypes(streams.mainStream, streams.subStream);
    online = login.login != 0;
    info.channel_count = login.info.channelCount;
    info.type_index = login.info.typeIndex;
    backend = std::move(recorder);
  }
  link_ = std::make_unique<session::DeviceLink>(std::move(backend), QtHost());
  if (online) link_->StartOnline(info);
  else link_->Start();
  // The base is private, so the conversion has to be made here, inside the class; make_unique
  // could not make it.
  LiveViewReconnect::Window* mine = this;
  reconnect_ = std::make_unique<LiveViewReconnect>(mine, link_.get());
}

LiveDevice::~LiveDevice() {
  End();
  reconnect_.reset();
  link_.reset();
}

// Runs more than once: the window's shutdown calls it and the destructor does again, so both calls
// must bear being repeated.
void LiveDevice::End() {
  reconnect_->End();
  link_->Stop();  // logs out off this thread
}

QString LiveDevice::Label(const QString& address, int port) {
  // A camera's URL says its port itself, when it is not the scheme's own.
  if (session::IsCameraUrl(address.toStdString())) return address;
  const QString host = address.contains(QLatin1Char(':')) ? "[" + address + "]" : address;
  return host + ":" + QString::number(port);
}

bool LiveDevice::Is(const QString& address, int port) const {
  // Host names in any case of letters; a camera's path as it was written.
  if (camera_) return address_ == address;
  return address_.compare(address, Qt::CaseInsensitive) == 0 && port_ == port;
}

void LiveDevice::ShowStatus(const QString& text) {
  if (shown_()) window_->ShowStatus(text);
}

void LiveDevice::StopForLostLogin() {
  if (shown_()) window_->StopForLostLogin();
}

void LiveDevice::ShowLoginLost() {
  if (shown_()) window_->ShowLoginLost();
}
