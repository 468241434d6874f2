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
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    kv_build_speed(${child})
  endforeach()
endfunction()
kv_build_speed(${PROJECT_SOURCE_DIR})
