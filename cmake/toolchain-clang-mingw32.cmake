# 32-bit Windows cross build with clang and lld, on the MinGW-w64 headers and
# CRT and the libstdc++ of the posix GCC cross compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KQ_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${KQ_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KQ_MINGW_TRIPLE})
# The sysroot keeps the host's /usr/include out of the search path.
set(CMAKE_SYSROOT /usr/${KQ_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${KQ_MINGW_TRIPLE}-windres)
set(KQ_DLLTOOL llvm-dlltool)

# clang 14 does not recognise a GCC folder named like "12-posix", so it finds
# neither libstdc++'s headers nor libgcc: name the newest posix one by hand.
if(NOT KQ_MINGW_GCC_DIR)
  file(GLOB _kq_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${KQ_MINGW_TRIPLE}/*-posix)
  list(SORT _kq_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
  list(GET _kq_gcc_dirs 0 _kq_gcc_dir)
  set(KQ_MINGW_GCC_DIR ${_kq_gcc_dir} CACHE PATH "GCC folder with the MinGW libstdc++ headers and libgcc")
endif()
set(_kq_cxx ${KQ_MINGW_GCC_DIR}/include/c++)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${_kq_cxx} ${_kq_cxx}/${KQ_MINGW_TRIPLE} ${_kq_cxx}/backward)
# GNU ld fails on clang's link order; -pthread brings winpthreads, which the
# posix libstdc++ needs and GCC's driver adds by itself. -B makes the driver
# take GCC's crtbegin.o and crtend.o instead of MinGW-w64's empty ones: only
# GCC's register the module's DWARF unwind tables with libgcc, and without
# them every throw ends in std::terminate (exit code 3).
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread -L${KQ_MINGW_GCC_DIR} -B${KQ_MINGW_GCC_DIR}")
  # A folder configured before -B was added keeps its cached flags.
  if(DEFINED CACHE{CMAKE_${kind}_LINKER_FLAGS} AND NOT CMAKE_${kind}_LINKER_FLAGS MATCHES "(^| )-B")
    set_property(CACHE CMAKE_${kind}_LINKER_FLAGS PROPERTY VALUE "${CMAKE_${kind}_LINKER_FLAGS} -B${KQ_MINGW_GCC_DIR}")
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${KQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
