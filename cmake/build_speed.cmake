# Applied once every component is added, to every C++ target of the project. Unity batches only
# where a target has several C++ source files: a batch of one gains nothing, and a source file
# compiled as part of another is held to the rules of a header.
#
# A library's or program's batches are bounded by the size of their sources as well as by their
# count: a batch shares the headers and the templates they instantiate once, but it is compiled
# again whole when one of its files changes, so a change to a large file recompiles that file and
# at most a few small neighbours, not seven large ones. A file larger than the bound is compiled
# on its own. The test programs keep batches of a fixed count (KV_TEST_UNITY_BATCH).
set(KV_UNITY_BATCH_BYTES 24000 CACHE STRING "largest sum of source sizes of one unity batch")

# kv_size_batches(<target> <sources...>): the target's C++ sources in groups, in their order,
# each holding at most CMAKE_UNITY_BUILD_BATCH_SIZE files and KV_UNITY_BATCH_BYTES bytes.
function(kv_size_batches target)
  get_target_property(dir ${target} SOURCE_DIR)
  set(group 0)
  set(files "")
  set(bytes 0)
  set(groups "")
  foreach(source IN LISTS ARGN)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$" OR source MATCHES "\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
    if(NOT EXISTS ${path})
      continue()   # generated during the build: compiled on its own
    endif()
    file(SIZE ${path} size)
    list(LENGTH files count)
    math(EXPR sum "${bytes} + ${size}")
    if(count GREATER 0 AND (sum GREATER KV_UNITY_BATCH_BYTES OR count GREATER_EQUAL CMAKE_UNITY_BUILD_BATCH_SIZE))
      kv_close_batch(${target} ${group} ${files})
      math(EXPR group "${group} + 1")
      set(files "")
      set(sum ${size})
    endif()
    list(APPEND files ${path})
    set(bytes ${sum})
  endforeach()
  kv_close_batch(${target} ${group} ${files})
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# A batch of one file is no batch: without a group its file is compiled on its own.
function(kv_close_batch target group)
  list(LENGTH ARGN count)
  if(count GREATER 1)
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP ${target}_${group})
  endif()
endfunction()

# Precompiled headers for the test programs: the standard library, nlohmann-json, GoogleTest and
# the base layer's common headers, which every test source includes, are compiled once. A
# precompiled header is only used by compile steps with the flags it was made with, so a host
# target of the test programs' kind makes it and every test program reuses it (GCC says so,
# -Winvalid-pch, where one is refused; the step then parses the headers as usual). The libraries
# and programs parse their headers themselves: with a precompiled header GCC 12 reports
# out-of-bounds copies in inlined string code that are not there.
set(KV_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <expected> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
  <shared_mutex> <source_location> <span> <sstream> <string> <string_view> <thread>
  <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h>
  [["lib/base/error.h"]] [["lib/base/log.h"]] [["lib/base/json.h"]])

if(KV_PCH AND NOT KV_FUZZ)
  # What the base layer gives every target that links it, without linking it.
  add_executable(kv_pch_test ${PROJECT_SOURCE_DIR}/cmake/pch/host.cpp)
  target_link_libraries(kv_pch_test PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads
    GTest::gmock)
  kv_test_optimisation(kv_pch_test)
  target_precompile_headers(kv_pch_test PRIVATE ${KV_PCH_HEADERS})
  set_target_properties(kv_pch_test PROPERTIES UNITY_BUILD OFF EXCLUDE_FROM_ALL ON KV_TEST_PROGRAM OFF)
  set(kv_use_pch ON)
endif()

function(kv_build_speed dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(cxx 0)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(cpp|cc|cxx)$")
        math(EXPR cxx "${cxx} + 1")
      endif()
    endforeach()
    get_target_property(unity ${target} UNITY_BUILD)
    get_target_property(test ${target} KV_TEST_PROGRAM)
    if(cxx LESS_EQUAL 1)
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    elseif(unity AND NOT test)
      kv_size_batches(${target} ${sources})
    endif()
    # Test programs compiled with stricter rules of their own (-pedantic, -Werror) keep parsing.
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(kv_use_pch AND test AND cxx GREATER 0 AND NOT options MATCHES "-pedantic|-Werror")
      target_precompile_headers(${target} REUSE_FROM kv_pch_test)
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    kv_build_speed(${child})
  endforeach()
endfunction()
kv_build_speed(${PROJECT_SOURCE_DIR})
