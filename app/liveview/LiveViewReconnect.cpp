// The main window after a lost connection: the login again on a thread of its own, so the
// window stays responsive (Exit and Log out work at any moment), tried again with a
// growing pause until the device is back, then the channel that played plays again. And
// a lost stream of a login that still works, opened again.
#include <QMetaObject>
#include <algorithm>
#include <string>

#include "app/liveview/LiveViewDlg.h"
#include "session/DeviceSession.h"
#include "session/StatusText.h"

void CLiveViewDlg::InitReconnect() {
  reconnect_timer_.setInterval(1000);
  connect(&reconnect_timer_, &QTimer::timeout, this, &CLiveViewDlg::OnReconnectTick);
  if (core::DeviceSession* session = core::DeviceSession::Current()) {
    session->SetStreamLostNotice(
        [](uintptr_t context) {
          auto* dlg = reinterpret_cast<CLiveViewDlg*>(context);
          QMetaObject::invokeMethod(dlg, [dlg] { dlg->HealStream(); }, Qt::QueuedConnection);
        },
        reinterpret_cast<uintptr_t>(this));
  }
}

void CLiveViewDlg::EndReconnect() {
  reconnect_timer_.stop();
  reconnect_.Abandon();  // a login that still succeeds is logged out by its thread
  if (core::DeviceSession* session = core::DeviceSession::Current())
    session->SetStreamLostNotice(nullptr, 0);
}

void CLiveViewDlg::Reconnect() {
  if (shut_down_) return;
  reconnect_timer_.stop();
  const std::string address = address_.toStdString(), user = user_name_.toStdString();
  std::string password = password_.toStdString();
  // Not called after Abandon, which the window's end runs before the window goes.
  reconnect_.Start(address, port_, user, password, [this] {
    QMetaObject::invokeMethod(this, [this] { OnReconnectDone(); }, Qt::QueuedConnection);
  });
  std::fill(password.begin(), password.end(), '\0');
}

void CLiveViewDlg::OnReconnectDone() {
  core::LoginTask::Outcome outcome;
  if (shut_down_ || !reconnect_.Take(&outcome)) return;
  core::DeviceSession* session = core::DeviceSession::Current();
  if (outcome.result != 0 || !session) {
    reconnect_in_ = backoff_.Next();
    OnReconnectTick();  // says how long the pause is
    reconnect_timer_.start();
    return;
  }
  session->Adopt(outcome.login, outcome.info);
  relogin_needed_ = false;
  backoff_.Reset();
  if (replay_channel_ < 0 || !PlayChannel(replay_channel_)) SetStatus(QString());
}

void CLiveViewDlg::OnReconnectTick() {
  if (reconnect_timer_.isActive()) --reconnect_in_;
  if (reconnect_in_ > 0) {
    SetStatus(QString::fromLatin1(core::kTextDisconnected) + QLatin1Char('\n') +
              QString::fromStdString(core::ReconnectingText(reconnect_in_)));
    return;
  }
  SetStatus(QString::fromLatin1(core::kTextConnecting));
  Reconnect();
}

void CLiveViewDlg::HealStream() {
  if (shut_down_ || !playing_ || relogin_needed_ || grid_on_) return;
  switch (live_view_.Heal()) {
    case core::LiveView::Healing::kRestarted:
      SetStatus(QString::fromLatin1(core::kTextBuffering));
      break;
    case core::LiveView::Healing::kNeedLogin:
      OnDeviceDisconnected(false);
      break;
    case core::LiveView::Healing::kFine:
      break;
  }
}
