# kq_dll_exports(target file.def)
#
# Exports a DLL's functions by name at the ordinals of its .def file and gives
# it an import library that resolves the functions' prototypes. The .def file
# names stdcall functions decorated (Name@bytes @ordinal); each toolchain gets
# the form it needs:
#   MinGW: --kill-at exports them undecorated, and dlltool -k writes the
#          import library (the linker's own lacks the @bytes, so a caller
#          compiled against the stdcall prototype would not resolve);
#   MSVC, clang-cl: the undecorated names, which the linker matches to the
#          decorated symbols and writes into the import library as such.
# A new DLL folder needs three lines:
#   add_library(Name SHARED a.cpp b.cpp)
#   kq_dll_exports(Name Name.def)
#   kq_version_resource(Name "what it is")   (KqVersion.cmake)
# and, when it ships, a line in KqInstall.cmake.
# The .def text for MSVC and clang-cl: stdcall names without their @bytes.
function(kq_msvc_def_text text out)
  string(REGEX REPLACE "([A-Za-z_][A-Za-z0-9_]*)@[0-9]+" "\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(kq_dll_exports target def)
  get_filename_component(def ${def} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  set_property(GLOBAL APPEND PROPERTY KQ_DLL_DEFS ${def})
  set_target_properties(${target} PROPERTIES PREFIX "")
  if(MSVC)
    file(READ ${def} text)
    kq_msvc_def_text("${text}" text)
    set(msvc_def ${CMAKE_CURRENT_BINARY_DIR}/${target}.msvc.def)
    file(CONFIGURE OUTPUT ${msvc_def} CONTENT "${text}" @ONLY)
    target_sources(${target} PRIVATE ${msvc_def})
  else()
    if(NOT KQ_DLLTOOL)
      message(FATAL_ERROR "KQ_DLLTOOL is not set: the toolchain file names the dlltool to use")
    endif()
    target_sources(${target} PRIVATE ${def})
    target_link_options(${target} PRIVATE -Wl,--kill-at)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${KQ_DLLTOOL} -m i386 -k -d ${def} -D $<TARGET_FILE_NAME:${target}> -l $<TARGET_LINKER_FILE:${target}>
      VERBATIM)
  endif()
endfunction()
