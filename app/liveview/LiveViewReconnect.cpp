#include "app/liveview/LiveViewReconnect.h"

#include "session/DeviceLink.h"
#include "session/StatusText.h"

LiveViewReconnect::LiveViewReconnect(Window* window, session::DeviceLink* link)
    : window_(window), link_(link) {
  observer_ = link_->AddObserver([this](const session::LinkStatus& s) { OnLink(s); });
}

LiveViewReconnect::~LiveViewReconnect() { End(); }

void LiveViewReconnect::End() {
  if (ended_) return;
  ended_ = true;
  link_->RemoveObserver(observer_);
}

void LiveViewReconnect::OnLink(const session::LinkStatus& s) {
  using session::LinkState;
  if (ended_) return;
  const QString lost_text = QString::fromLatin1(core::kTextDisconnected);
  switch (s.state) {
    case LinkState::kLost:
      if (lost_) return;
      lost_ = true;
      if (window_->GridShown()) {
        window_->GridLoginLost();
        return;
      }
      replay_channel_ = window_->PlayingChannel();
      // A closed connection is tried again at once and silently while a channel played.
      told_ = s.dead || replay_channel_ < 0;
      window_->StopForLostLogin();
      window_->ShowLoginLost();
      if (told_) window_->ShowStatus(lost_text);
      return;
    case LinkState::kRefused:
      if (lost_) told_ = true;
      return;
    case LinkState::kWaiting:
      if (lost_ && told_ && !window_->GridShown())
        window_->ShowStatus(lost_text + QLatin1Char('\n') + QString::fromStdString(s.Text()));
      return;
    case LinkState::kConnecting:
      if (lost_ && told_ && !window_->GridShown())
        window_->ShowStatus(QString::fromLatin1(core::kTextConnecting));
      return;
    case LinkState::kOnline:
      if (!lost_) return;
      lost_ = told_ = false;
      if (window_->GridShown()) return;  // the tiles open their streams again themselves
      if (replay_channel_ < 0 || !window_->PlayChannel(replay_channel_)) window_->ShowStatus(QString());
      return;
    case LinkState::kIdle:
      return;
  }
}

bool LiveViewReconnect::PlayWhenBack(int channel, bool user_interaction) {
  replay_channel_ = channel;
  if (user_interaction && link_->Status().state == session::LinkState::kWaiting) {
    told_ = true;
    window_->ShowStatus(QString::fromLatin1(core::kTextConnecting));
    link_->RetryNow();
  }
  return user_interaction;
}
