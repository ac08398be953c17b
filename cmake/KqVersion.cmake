# kq_version_resource(target "description")
#
# Gives a DLL or EXE the version resource that Windows shows in the file's
# properties: FileVersion and ProductVersion from KQ_VERSION, the
# description, CompanyName and ProductName. One line per shipped file.
enable_language(RC)
set(KQ_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/KqVersion.rc.in)

function(kq_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KQ_RC_FILE_TYPE VFT_APP)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(KQ_RC_FILE_TYPE VFT_DLL)
  else()
    message(FATAL_ERROR "kq_version_resource: ${target} is neither an executable nor a DLL")
  endif()
  if(NOT KQ_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "kq_version_resource: KQ_VERSION '${KQ_VERSION}' is not major.minor.patch")
  endif()
  set(KQ_RC_NUMBERS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  # A resource string doubles its quotes.
  string(REPLACE "\"" "\"\"" KQ_RC_DESCRIPTION "${description}")
  # Names as the target really builds them, whatever its prefix or suffix.
  set(KQ_RC_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  set(KQ_RC_INTERNAL_NAME "$<TARGET_FILE_BASE_NAME:${target}>")
  file(READ ${KQ_VERSION_RC_TEMPLATE} text)
  string(CONFIGURE "${text}" text @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "${text}")
  target_sources(${target} PRIVATE ${rc})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KQ_VERSION_RC_TEMPLATE})
endfunction()
