# GoogleTest from Debian's sources, and a helper to add a test program.
include(GoogleTest)

if(BUILD_TESTING AND NOT TARGET gtest)
  set(KQ_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KQ_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own sources are not ours to keep warning-free.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
endif()

# kq_add_gtest(name SOURCES a.cpp ... LIBS lib ... [LOCK res ...])
# LOCK names the shared machine state (registry, fixed object names,
# printers) that tests of the program change; CTest runs all such tests
# one at a time.
function(kq_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LOCK;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} gtest gtest_main)
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  set(props TIMEOUT 120)
  if(A_LOCK)
    # One lock for all shared machine state: the discovered tests' property
    # cannot carry a list, and a joined name would not match the others.
    list(APPEND props RESOURCE_LOCK kq_machine_state)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 180
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    PROPERTIES ${props})
endfunction()
