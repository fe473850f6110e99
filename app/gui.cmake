# Qt part of the window program (included from CMakeLists.txt once Qt 6 is found).
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

set(TARVO_GUI_SOURCES
  shell/AppScreen.cpp
  shell/TarvoApp.cpp
  skin/SkinBitmaps.cpp
  skin/SkinButton.cpp
  skin/SkinFrame.cpp
  skin/MainSkin.cpp
  login/LoginDlg.cpp
)
if(TARGET tarvo_player AND TARGET tarvo_netclient)
  list(APPEND TARVO_GUI_SOURCES
    liveview/LiveViewDlg.cpp liveview/ChannelList.cpp liveview/StatusLine.cpp
    liveview/SoundControl.cpp liveview/Capture.cpp liveview/PtzControl.cpp liveview/GridHost.cpp
    liveview/LiveViewReconnect.cpp liveview/LiveDevice.cpp liveview/VideoView.cpp liveview/DesktopPad.cpp grid/GridView.cpp grid/TileCaption.cpp shell/ScreenAwake.cpp)
  set(TARVO_GUI_MAIN_WINDOW ON)
  set_property(GLOBAL PROPERTY TARVO_GUI_MAIN_WINDOW ON)
endif()

if(NOT TARGET tarvo_core)
  message(STATUS "app: tarvo_core missing, window program not built")
  return()
endif()

add_library(tarvo_gui STATIC ${TARVO_GUI_SOURCES})
target_include_directories(tarvo_gui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tarvo_gui PUBLIC tarvo_appmodel tarvo_core Qt6::Widgets Qt6::Network)
if(TARVO_GUI_MAIN_WINDOW)
  target_compile_definitions(tarvo_gui PUBLIC TARVO_GUI_MAIN_WINDOW=1)
  if(TARGET Qt6::DBus)
    target_link_libraries(tarvo_gui PUBLIC Qt6::DBus)
    target_compile_definitions(tarvo_gui PRIVATE TARVO_HAVE_DBUS=1)
  endif()
endif()

file(GLOB TARVO_SKIN_FILES RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/res
  ${CMAKE_CURRENT_SOURCE_DIR}/res/skin/*.png ${CMAKE_CURRENT_SOURCE_DIR}/res/icons/*.png)
list(TRANSFORM TARVO_SKIN_FILES PREPEND res/)
qt_add_resources(tarvo_gui tarvo_skin PREFIX "/" BASE res FILES ${TARVO_SKIN_FILES})

add_executable(tarvo shell/main.cpp)
target_compile_definitions(tarvo PRIVATE TARVO_VERSION="${PROJECT_VERSION}")
target_link_libraries(tarvo PRIVATE tarvo_gui)
