# Window tests on the offscreen platform, against the simulator.
find_package(Qt6 COMPONENTS Test QUIET)
# tests/support comes after this folder, so its target is named before it exists.
if(NOT TARGET Qt6::Test OR NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/support/CMakeLists.txt
   OR NOT TARGET tarvo-devsim)
  return()
endif()
get_property(TARVO_GUI_MAIN_WINDOW GLOBAL PROPERTY TARVO_GUI_MAIN_WINDOW)
set(_gui_tests LoginDlgTest.cpp AppScreenTest.cpp SkinTest.cpp VideoViewTest.cpp)
if(TARVO_GUI_MAIN_WINDOW)
  list(APPEND _gui_tests LiveViewDlgTest.cpp SoundKeysTest.cpp GridViewTest.cpp TextFitTest.cpp
       RecordingFilesTest.cpp UrlCameraTest.cpp SeveralDevicesTest.cpp ${CMAKE_SOURCE_DIR}/tests/rtsp/RtspServer.cpp)
endif()
add_executable(app_gui_tests GuiTestMain.cpp ${_gui_tests})
target_link_libraries(app_gui_tests PRIVATE tarvo_gui tarvo_devsim_fixture Qt6::Test GTest::gtest)
target_compile_definitions(app_gui_tests PRIVATE
  TARVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TARVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(app_gui_tests tarvo tarvo-devsim)
if(TARGET tarvo-cli)
  add_dependencies(app_gui_tests tarvo-cli)
endif()
gtest_discover_tests(app_gui_tests
  DISCOVERY_TIMEOUT 60
  DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS "gui" TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
