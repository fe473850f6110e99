# Qt part of the window program (included from CMakeLists.txt once Qt 6 is found).
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

# Draws the skin bitmaps; its output is committed under res/.
add_executable(tarvo-skingen res/gen/skingen.cpp)
target_link_libraries(tarvo-skingen PRIVATE Qt6::Gui)

set(TARVO_GUI_SOURCES
  AppScreen.cpp
  SkinBitmaps.cpp
  SkinButton.cpp
  SkinFrame.cpp
  MainSkin.cpp
  LoginDlg.cpp
  TarvoApp.cpp
)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/LiveViewDlg.cpp AND TARGET tarvo_player AND TARGET tarvo_netclient)
  list(APPEND TARVO_GUI_SOURCES LiveViewDlg.cpp VideoView.cpp ScreenAwake.cpp GridView.cpp LiveViewGrid.cpp
    LiveViewReconnect.cpp)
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

add_executable(tarvo main.cpp)
target_compile_definitions(tarvo PRIVATE TARVO_VERSION="${PROJECT_VERSION}")
target_link_libraries(tarvo PRIVATE tarvo_gui)

# Renders the windows to PNG files (scripts/screenshots).
add_executable(tarvo-screenshots Screenshots.cpp)
target_link_libraries(tarvo-screenshots PRIVATE tarvo_gui)
