// The events the application object sends to the main window, so that the window needs
// nothing else of the application object.
#pragma once

#include <QEvent>

// The device client's disconnect notice, posted from its poll thread and handed to the
// main window on the GUI thread.
inline constexpr QEvent::Type kDeviceDisconnectedEvent = static_cast<QEvent::Type>(QEvent::User + 1);
