// The window program as the owner of links and channels: their jobs run on the GUI
// thread, as queued calls of the application object.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include "session/Clock.h"

inline session::Host QtHost() {
  session::Host host;
  host.post = [](session::Job job) {
    // Gone at the very end: a late job is dropped with what it holds.
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
  };
  return host;
}
