# Helpers that keep every folder's CMakeLists short and alike.

# tolvane_add_library(<name> SOURCES ... DEPS ...)
# A static library of one source folder; src/ is the include root.
function(tolvane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Test code (executables, their helpers and the stand-in) is built with
# AddressSanitizer but without UndefinedBehaviorSanitizer's checks: under
# them GoogleTest's macros took half again as long to compile, and they would
# check the tests' own arithmetic. The product code they call keeps every
# check.
function(tolvane_sanitize_as_test_code target)
  if(TOLVANE_SANITIZE MATCHES "undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined,float-cast-overflow)
  endif()
endfunction()

# The heavy headers every test includes, compiled once for all test
# executables: GoogleTest and GoogleMock, JSON, fmt and the standard library.
# Qt compiles its users position-independent, and a precompiled header made
# otherwise is refused there: the tests that use Qt share a second one, made
# with Qt's flags (`qt` true).
function(tolvane_test_precompiled_headers pch qt)
  if(TARGET ${pch})
    return()
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/${pch}.cpp "// Carries the tests' precompiled headers.\n")
  add_library(${pch} OBJECT ${PROJECT_BINARY_DIR}/${pch}.cpp)
  # The platform library brings the flags (such as -pthread) every test
  # compiles with; a precompiled header made without them would go unused.
  target_link_libraries(${pch} PRIVATE tolvane_platform GTest::gmock GTest::gtest nlohmann_json::nlohmann_json fmt::fmt)
  if(qt)
    target_link_libraries(${pch} PRIVATE Qt6::Core)
    set_target_properties(${pch} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  tolvane_sanitize_as_test_code(${pch})
  target_compile_definitions(${pch} PRIVATE
    TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_precompile_headers(${pch} PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h>
    <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <set> <string> <thread> <vector>)
endfunction()

# tolvane_add_test(<name> SOURCES ... DEPS ... [LABELS ...] [OWN_SESSION_BUS] [SHARDS n])
# A GoogleTest executable; every test case becomes a CTest test. The test
# command compiles its sources eight to a unit: helpers in a file's anonymous
# namespace need names no other file of the executable uses (see
# TolvaneUnity.cmake).
function(tolvane_add_test name)
  # TIMEOUT: seconds a single test may take (default 120); kill-and-restart
  # tests need more on a machine with two cores.
  # OWN_SESSION_BUS: each shard runs under a D-Bus session (and test keyring)
  # of its own. The accessibility bus hangs off the session bus, and a screen
  # reader's client asks every application on it: another shard's
  # application, busy under a sanitizer, would stall those calls.
  # SHARDS: the executable's tests run in this many shards, whatever their
  # count: a few slow cases that mostly wait run side by side.
  cmake_parse_arguments(ARG "OWN_SESSION_BUS" "TIMEOUT;SHARDS" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # Where tests find checked-in fixtures and generated files.
  target_compile_definitions(${name} PRIVATE
    TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_DEPS MATCHES "Qt6::")
    tolvane_test_precompiled_headers(tolvane_test_pch_qt TRUE)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_precompile_headers(${name} REUSE_FROM tolvane_test_pch_qt)
  else()
    tolvane_test_precompiled_headers(tolvane_test_pch FALSE)
    target_precompile_headers(${name} REUSE_FROM tolvane_test_pch)
  endif()
  tolvane_sanitize_as_test_code(${name})
  set(labels ${name})
  if(ARG_LABELS)
    list(APPEND labels ${ARG_LABELS})
  endif()
  # The ThreadSanitizer stage builds only these (target tolvane_concurrency_tests).
  if("concurrency" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY TOLVANE_CONCURRENCY_TESTS ${name})
  endif()
  if(TOLVANE_TESTS_PER_SHARD)
    set(command ${name})
    if(ARG_OWN_SESSION_BUS)
      set(command ${PROJECT_SOURCE_DIR}/scripts/with-private-session.sh $<TARGET_FILE:${name}>)
    endif()
    if(NOT ARG_SHARDS)
      set(ARG_SHARDS 0)
    endif()
    tolvane_add_test_shards(${name} "${labels}" ${ARG_TIMEOUT} ${ARG_SHARDS} "${command}" ${ARG_SOURCES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# With TOLVANE_TESTS_PER_SHARD set (as the test command does), an executable's
# tests run in shards of about that many per process instead of one process
# per test: starting a sanitizer-built executable costs more than most of its
# tests, so this runs the whole suite in a third of the processor time. The
# shards are GoogleTest's own (GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX); their
# number comes from the TEST lines in the sources, or is `wanted` when that
# is above 0. A shard's time limit is three times a single test's. Shards
# start in the order of their limits, the longest first (CTest's COST, which
# a machine without timings of earlier runs goes by): the executables whose
# cases wait out minutes start early rather than end the run on their own.
function(tolvane_add_test_shards name labels timeout wanted command)
  set(count 0)
  foreach(source ${ARGN})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(path MATCHES "\\.cpp$" AND EXISTS ${path})
      file(STRINGS ${path} found REGEX "^[ \t]*TEST(_F|_P)?[ \t]*\\(")
      list(LENGTH found tests)
      math(EXPR count "${count} + ${tests}")
    endif()
  endforeach()
  math(EXPR shards "(${count} + ${TOLVANE_TESTS_PER_SHARD} - 1) / ${TOLVANE_TESTS_PER_SHARD}")
  if(wanted GREATER 0)
    set(shards ${wanted})
  endif()
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  math(EXPR shardTimeout "${timeout} * 3")
  foreach(index RANGE ${last})
    add_test(NAME ${name}.shard${index} COMMAND ${command})
    set_tests_properties(${name}.shard${index} PROPERTIES LABELS "${labels}" TIMEOUT ${shardTimeout}
      COST ${shardTimeout} ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# Adds every listed sub-folder that has a CMakeLists.txt, in the given order,
# so a subsystem appears in the build as soon as its folder exists.
macro(tolvane_add_existing_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
