# tarvo_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS gui integration] [GMOCK] [SERIAL])
# One GoogleTest program, each of its tests registered with CTest.
function(tarvo_test name)
  cmake_parse_arguments(T "GMOCK;SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_GMOCK)
    target_link_libraries(${name} PRIVATE GTest::gmock_main GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    TARVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TARVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # Test discovery cannot carry a list, so the labels travel as one word such as
  # "integration+threaded"; ctest -L and -LE take regular expressions, which match inside it.
  string(REPLACE ";" "+" labels "${labels}")
  # SERIAL: tests that play in real time and judge gaps run with the machine to themselves,
  # as they would on a user's, not squeezed between parallel sanitizer runs.
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial})
endfunction()

# tarvo_fuzz(NAME SOURCES f.cpp LIBS x [CORPUS dir])
# With TARVO_BUILD_FUZZ (clang) a libFuzzer program; otherwise a replay program that runs
# the checked-in corpus through the same entry point as an ordinary test.
function(tarvo_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  if(TARVO_BUILD_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  elseif(TARVO_BUILD_TESTS)
    add_executable(replay_${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    target_link_libraries(replay_${name} PRIVATE ${F_LIBS})
    add_test(NAME fuzz_replay.${name} COMMAND replay_${name} ${F_CORPUS})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "unit;fuzz" TIMEOUT 300)
  endif()
endfunction()
