#include "app/liveview/LiveViewReconnect.h"

#include <QMetaObject>
#include <algorithm>
#include <string>

#include "session/DeviceSession.h"
#include "session/LiveView.h"
#include "session/StatusText.h"

LiveViewReconnect::LiveViewReconnect(Window* window, core::LiveView* live_view, QString address,
                                     int port, QString user_name, QString password)
    : window_(window),
      live_view_(live_view),
      address_(std::move(address)),
      user_name_(std::move(user_name)),
      password_(std::move(password)),
      port_(port) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &LiveViewReconnect::OnReconnectTick);
  if (core::DeviceSession* session = core::DeviceSession::Current()) {
    session->SetStreamLostNotice(
        [](uintptr_t context) {
          auto* self = reinterpret_cast<LiveViewReconnect*>(context);
          QMetaObject::invokeMethod(self, [self] { self->HealStream(); }, Qt::QueuedConnection);
        },
        reinterpret_cast<uintptr_t>(this));
  }
}

LiveViewReconnect::~LiveViewReconnect() { End(); }

void LiveViewReconnect::End() {
  if (ended_) return;
  ended_ = true;
  timer_.stop();
  task_.Abandon();  // a login that still succeeds is logged out by its thread
  if (core::DeviceSession* session = core::DeviceSession::Current())
    session->SetStreamLostNotice(nullptr, 0);
}

int32_t LiveViewReconnect::LoginAgain() {
  core::DeviceSession* session = core::DeviceSession::Current();
  if (!session) return NET_LOGIN_CONNECT_FAILED;
  const QByteArray address = address_.toUtf8(), user = user_name_.toUtf8();
  QByteArray password = password_.toUtf8();
  const int32_t code = session->Login(address.constData(), port_, user.constData(), password.constData());
  password.fill('\0');
  if (code == 0) login_lost_ = false;
  return code;
}

void LiveViewReconnect::OnDeviceDisconnected(bool silent) {
  if (window_->GridShown()) {
    login_lost_ = true;
    window_->GridLoginLost();
    if (core::DeviceSession* session = core::DeviceSession::Current()) session->Logout();
    return;
  }
  if (login_lost_) return;  // already trying
  replay_channel_ = window_->PlayingChannel();
  login_lost_ = true;
  window_->StopForLostLogin();
  if (core::DeviceSession* session = core::DeviceSession::Current()) session->Logout();
  window_->ShowLoginLost();
  backoff_.Reset();
  if (replay_channel_ >= 0) {
    if (!silent) window_->ShowStatus(QString::fromLatin1(core::kTextDisconnected));
    Reconnect();  // the first attempt at once
  } else {
    window_->ShowStatus(QString::fromLatin1(core::kTextDisconnected));  // the next choice logs in
  }
}

bool LiveViewReconnect::PlayWhenBack(int channel, bool user_interaction) {
  replay_channel_ = channel;
  if (user_interaction && !task_.Running()) {
    window_->ShowStatus(QString::fromLatin1(core::kTextConnecting));
    Reconnect();
  }
  return user_interaction;
}

void LiveViewReconnect::Reconnect() {
  if (ended_) return;
  timer_.stop();
  const std::string address = address_.toStdString(), user = user_name_.toStdString();
  std::string password = password_.toStdString();
  // Not called after Abandon, which End runs before this object goes.
  task_.Start(address, port_, user, password, [this] {
    QMetaObject::invokeMethod(this, [this] { OnReconnectDone(); }, Qt::QueuedConnection);
  });
  std::fill(password.begin(), password.end(), '\0');
}

void LiveViewReconnect::OnReconnectDone() {
  core::LoginTask::Outcome outcome;
  if (ended_ || !task_.Take(&outcome)) return;
  core::DeviceSession* session = core::DeviceSession::Current();
  if (outcome.result != 0 || !session) {
    reconnect_in_ = backoff_.Next();
    OnReconnectTick();  // says how long the pause is
    timer_.start();
    return;
  }
  session->Adopt(outcome.login, outcome.info);
  login_lost_ = false;
  backoff_.Reset();
  if (replay_channel_ < 0 || !window_->PlayChannel(replay_channel_)) window_->ShowStatus(QString());
}

void LiveViewReconnect::OnReconnectTick() {
  if (timer_.isActive()) --reconnect_in_;
  if (reconnect_in_ > 0) {
    window_->ShowStatus(QString::fromLatin1(core::kTextDisconnected) + QLatin1Char('\n') +
                        QString::fromStdString(core::ReconnectingText(reconnect_in_)));
    return;
  }
  window_->ShowStatus(QString::fromLatin1(core::kTextConnecting));
  Reconnect();
}

void LiveViewReconnect::HealStream() {
  if (ended_ || window_->PlayingChannel() < 0 || login_lost_ || window_->GridShown()) return;
  switch (live_view_->Heal()) {
    case core::LiveView::Healing::kRestarted:
      window_->ShowStatus(QString::fromLatin1(core::kTextBuffering));
      break;
    case core::LiveView::Healing::kNeedLogin:
      OnDeviceDisconnected(false);
      break;
    case core::LiveView::Healing::kFine:
      break;
  }
}
