# Warnings, definitions and runtime for each of the three toolchains:
# MinGW-w64 (GCC or clang), MSVC cl and clang-cl.
option(KQ_WARNINGS_AS_ERRORS "Fail the build on any compiler or linker warning" OFF)

add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# Internal invariants (KqAssert.h) are checked in the builds the tests run;
# the Release build compiles them away.
add_compile_definitions($<$<CONFIG:Debug,RelWithDebInfo>:KQ_ASSERTIONS=1>)

if(MSVC)
  # cl and clang-cl.
  add_compile_options(/W4 /permissive-)
  # One definition for the CRT's deprecation warnings: the shared code bounds
  # its string calls itself and keeps the calls that MinGW also has.
  add_compile_definitions(_CRT_SECURE_NO_WARNINGS)
  # The runtime is linked in so each module stands alone.
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  if(KQ_WARNINGS_AS_ERRORS)
    add_compile_options(/WX)
    add_link_options(/WX)
  endif()
  set(KQ_NO_WARNINGS /w)
else()
  add_compile_options(-Wall -Wextra)
  add_link_options(-static -static-libgcc -static-libstdc++)
  if(KQ_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
    add_link_options(-Wl,--fatal-warnings)
  endif()
  set(KQ_NO_WARNINGS -w)
endif()
