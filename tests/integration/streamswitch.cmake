# The switch between a channel's sub and main stream, with real players, against the
# simulator and GStreamer's RTSP server.
if(TARGET tarvo_core AND TARGET tarvo-devsim AND TARGET cli_test_support AND TARGET tarvo-cli)
  tarvo_test(stream_switch_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_switch_test.cpp
      ${CMAKE_SOURCE_DIR}/tests/rtsp/RtspServer.cpp
    LIBS tarvo_core tarvo_devsim_fixture cli_test_support Threads::Threads
    LABELS integration threaded
    TIMEOUT 240)
  target_include_directories(stream_switch_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
    ${CMAKE_SOURCE_DIR}/tests/rtsp ${CMAKE_SOURCE_DIR}/tests/cli)
  add_dependencies(stream_switch_test tarvo-devsim tarvo-cli)
endif()
