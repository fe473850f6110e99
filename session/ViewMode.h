// The main window's view modes; the value 3 is not used.
#pragma once

namespace core {

enum class ViewMode : int { Video = 0, ChannelList = 1, Ptz = 2, FullScreen = 4 };

}  // namespace core
