# cmake -DSOURCE= -DWORK= -DPREFIX= -DGENERATOR= [-DMAKE=] [-DPLATFORM=] [-DTOOLCHAIN=] [-DGCC_DIR=]
#       -DCONFIG= [-DEMULATOR=] -P Consumer.cmake
# Configures and builds the consumer against the installed tree with the
# same toolchain, then runs it.
file(REMOVE_RECURSE ${WORK})
# eKQ_DIR rather than CMAKE_PREFIX_PATH: a cross toolchain re-roots prefixes
# under its sysroot.
set(args -S ${SOURCE} -B ${WORK} -G ${GENERATOR} -DeKQ_DIR=${PREFIX}/lib/cmake/eKQ -DCMAKE_BUILD_TYPE=${CONFIG})
foreach(pair "MAKE;CMAKE_MAKE_PROGRAM" "TOOLCHAIN;CMAKE_TOOLCHAIN_FILE" "GCC_DIR;KQ_MINGW_GCC_DIR")
  list(GET pair 0 var)
  list(GET pair 1 setting)
  if(${var})
    list(APPEND args -D${setting}=${${var}})
  endif()
endforeach()
if(PLATFORM)
  list(APPEND args -A ${PLATFORM})
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc})")
  endif()
endfunction()

run("configuring the consumer" ${CMAKE_COMMAND} ${args})
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK} --config ${CONFIG})
file(GLOB_RECURSE program ${WORK}/kqconsumer.exe)
if(NOT program)
  message(FATAL_ERROR "no kqconsumer.exe under ${WORK}")
endif()
list(GET program 0 program)
run("running the consumer" ${EMULATOR} ${program})
