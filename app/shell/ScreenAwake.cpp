/*
 * Asks the desktop's screen saver over D-Bus to hold off for as long as the object lives. The
 * constructor keeps the cookie from the reply, and the destructor hands it back to end the hold.
 */
#include "app/shell/ScreenAwake.h"

#ifdef TARVO_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

namespace {

// Plain method calls: an interface object would introspect the service first.
QDBusMessage Make(const char* method, const QVariantList& args) {
  QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver",
                                                  "/org/freedesktop/ScreenSaver",
                                                  "org.freedesktop.ScreenSaver", method);
  m.setArguments(args);
  return m;
}

}  // namespace

ScreenAwake::ScreenAwake() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Blocks for the cookie, for one second at most; an error or timeout leaves it 0, which counts
  // as not granted.
  QDBusMessage reply = bus.call(Make("Inhibit", {QStringLiteral("tarvo"), QStringLiteral("Live video")}),
                                QDBus::Block, 1000);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
    cookie_ = reply.arguments().first().toUInt();
}

ScreenAwake::~ScreenAwake() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (cookie_ == 0 || !bus.isConnected()) return;
  bus.call(Make("UnInhibit", {cookie_}), QDBus::Block, 1000);
}

void ScreenAwake::ResetIdle() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Nothing is needed from the reply, so the caller does not wait.
  if (bus.isConnected()) bus.asyncCall(Make("SimulateUserActivity", {}));
}
#else
// Built without D-Bus, cookie_ stays 0 and Granted() is false.
ScreenAwake::ScreenAwake() = default;
ScreenAwake::~ScreenAwake() = default;
void ScreenAwake::ResetIdle() {}
#endif
