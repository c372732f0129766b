# Helpers for unit tests and fuzz targets.

if(ZELK_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# zelk_add_test(NAME SOURCES ... LIBS ...)
function(zelk_add_test name)
  if(NOT ZELK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock zelk_warnings)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 240
    PROPERTIES ENVIRONMENT "ZELK_SOURCE_ROOT=${ZELK_SOURCE_ROOT}")
endfunction()

# zelk_add_fuzz_target(NAME SOURCES ... LIBS ... CORPUS dir)
# The fuzz entry point is always built into a replay program that runs every
# file of the corpus once, so CTest checks the corpus on every run. With clang
# a libFuzzer binary NAME_fuzzer is built beside it for fuzzing by hand.
function(zelk_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCES} ${ZELK_SOURCE_ROOT}/cmake/fuzz_replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} zelk_warnings)
  if(ZELK_BUILD_TESTS)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name}_fuzzer EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name}_fuzzer PRIVATE ${ARG_LIBS} zelk_warnings)
  endif()
endfunction()
