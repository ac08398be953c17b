# GoogleTest, and a helper to add a test program.
#
# GoogleTest comes from KQ_GTEST_SOURCE_DIR, a source folder built with the
# project (the Linux cross presets name Debian's), or else from
# find_package(GTest): an installed GoogleTest built for the same target,
# found through GTest_DIR or CMAKE_PREFIX_PATH. Nothing is downloaded.
include(GoogleTest)

set(KQ_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest source folder to build with the project (empty: find_package)")

if(BUILD_TESTING AND NOT TARGET GTest::gtest)
  if(KQ_GTEST_SOURCE_DIR)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    # The project's own static runtime, not GoogleTest's choice.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory(${KQ_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest's own sources are not ours to keep warning-free.
    target_compile_options(gtest PRIVATE ${KQ_NO_WARNINGS})
    target_compile_options(gtest_main PRIVATE ${KQ_NO_WARNINGS})
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest)
    if(NOT GTest_FOUND)
      message(FATAL_ERROR "GoogleTest not found: set KQ_GTEST_SOURCE_DIR to a GoogleTest source folder, "
                          "GTest_DIR to an installed GoogleTest, or BUILD_TESTING=OFF")
    endif()
  endif()
endif()

# kq_add_gtest(name SOURCES a.cpp ... LIBS lib ... [LOCK res ...] [DEPENDS target ...]
#              [TIMEOUT seconds] [EMULATOR command ...])
# LOCK names the shared machine state (registry, fixed object names,
# printers) that tests of the program change; CTest runs all such tests
# one at a time. EMULATOR runs the program inside a command of its own (it
# ends with the Wine runner), TIMEOUT raises each test's time from 120 s.
function(kq_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LOCK;DEPENDS;EMULATOR" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main)
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  if(A_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${A_EMULATOR}")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Each test program's trace mask is its own: without it the trace library
  # reads the registry's, which the trace settings tests change while others
  # run. A test about the mask sets or clears it for the process it starts.
  set(props TIMEOUT ${A_TIMEOUT} ENVIRONMENT EKQ_TRACE_MASK=ffffffff)
  if(A_LOCK)
    # One lock for all shared machine state: the discovered tests' property
    # cannot carry a list, and a joined name would not match the others.
    list(APPEND props RESOURCE_LOCK kq_machine_state)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 180
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>
    PROPERTIES ${props})
endfunction()
