# Helpers for unit tests and fuzz targets.

if(ZELK_BUILD_TESTS)
  enable_testing()
endif()
if(ZELK_BUILD_TEST_SUPPORT)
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
  zelk_discover_tests(${name})
endfunction()

# zelk_discover_tests(TARGET [TEST_PREFIX prefix] [ENVIRONMENT VAR=VALUE...]
#                     [PROPERTIES name value...])
# Finds a test program's tests when CTest runs. Every test gets
# ZELK_SOURCE_ROOT and the given environment; PROPERTIES take single values.
# gtest_discover_tests spreads a list value over its name-value pairs, which
# shifts every property after it, so the environment is set in a file CTest
# reads once the tests are known.
function(zelk_discover_tests target)
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "ENVIRONMENT;PROPERTIES" ${ARGN})
  set(tests_var "${target}_TESTS")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 240
    TEST_PREFIX "${ARG_TEST_PREFIX}" TEST_LIST ${tests_var} PROPERTIES ${ARG_PROPERTIES})
  set(environment "ZELK_SOURCE_ROOT=${ZELK_SOURCE_ROOT}" ${ARG_ENVIRONMENT})
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(WRITE "${file}"
    "if(${tests_var})\n"
    "  set_tests_properties(\${${tests_var}} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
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
