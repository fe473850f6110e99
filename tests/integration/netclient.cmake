tarvo_test(netclient_integration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netclient_integration_test.cpp
  LIBS tarvo_netclient tarvo_devsim_fixture
  LABELS integration threaded
  TIMEOUT 120)
add_dependencies(netclient_integration_test tarvo-devsim)
