# What is installed and packed, in three components:
#   runtime      the device, its trace library and the service host
#   tools        the client module, the simulated provider and its sample
#   development  the public headers, the import libraries and the CMake
#                package eKQ (eKQ::protocol, eKQ::communicator, eKQ::util,
#                eKQ::device) for module authors
# A shipped DLL or EXE gets its line in kq_install_binaries below.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KQ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/eKQ)
set(KQ_INSTALL_COMM_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/eKQ)

# The in-tree targets name their source folders; installed, their headers
# lie under the prefix instead.
function(kq_install_includes target)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(wrapped "")
  foreach(dir ${dirs})
    list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
  endforeach()
  foreach(dir ${ARGN})
    list(APPEND wrapped "$<INSTALL_INTERFACE:${dir}>")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endfunction()

kq_install_includes(kqcommon ${KQ_INSTALL_COMM_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR})
kq_install_includes(kqpure_comm ${KQ_INSTALL_COMM_INCLUDEDIR})
kq_install_includes(kqbase ${KQ_INSTALL_COMM_INCLUDEDIR})
kq_install_includes(kqpure_base ${KQ_INSTALL_COMM_INCLUDEDIR})
kq_install_includes(eKQUtil ${CMAKE_INSTALL_INCLUDEDIR})
set_target_properties(kqprotocol PROPERTIES EXPORT_NAME protocol)
set_target_properties(kqcommon PROPERTIES EXPORT_NAME communicator)
set_target_properties(kqpure_comm PROPERTIES EXPORT_NAME communicator_wire)
set_target_properties(kqbase PROPERTIES EXPORT_NAME base)
set_target_properties(kqpure_base PROPERTIES EXPORT_NAME base_pure)
set_target_properties(eKQUtil PROPERTIES EXPORT_NAME util)
set_target_properties(eKQLPDEV PROPERTIES EXPORT_NAME device)
# A host calling the device's export needs its header.
target_link_libraries(eKQLPDEV INTERFACE kqprotocol)

# kq_install_binaries(component target...): the DLLs and EXEs into bin/;
# the import libraries of those exported go with development.
function(kq_install_binaries component)
  install(TARGETS ${ARGN}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endfunction()

install(TARGETS eKQLPDEV eKQUtil EXPORT eKQTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
kq_install_binaries(runtime kqhost KQPIPP)
kq_install_binaries(tools kqclient KQPLPTSim)
install(FILES ${PROJECT_SOURCE_DIR}/lptsim/KQPLPTSim.sample.toml DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

install(TARGETS kqprotocol kqcommon kqpure_comm kqbase kqpure_base EXPORT eKQTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/common/CCommunicator.h ${PROJECT_SOURCE_DIR}/common/CommBase.h
  ${PROJECT_SOURCE_DIR}/common/pure/CommResult.h ${PROJECT_SOURCE_DIR}/base/pure/Buffer.h
  DESTINATION ${KQ_INSTALL_COMM_INCLUDEDIR} COMPONENT development)
install(EXPORT eKQTargets NAMESPACE eKQ:: DESTINATION ${KQ_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/eKQConfig.cmake.in ${CMAKE_BINARY_DIR}/eKQConfig.cmake
  INSTALL_DESTINATION ${KQ_INSTALL_CMAKEDIR})
# Same major version, and 32-bit only: a 64-bit project is told it does not fit.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/eKQConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/eKQConfig.cmake ${CMAKE_BINARY_DIR}/eKQConfigVersion.cmake
  DESTINATION ${KQ_INSTALL_CMAKEDIR} COMPONENT development)

# What the user of the ZIP reads first.
configure_file(${CMAKE_CURRENT_LIST_DIR}/package-README.txt.in ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION . COMPONENT runtime)

set(CPACK_PACKAGE_NAME eKQLPDEV)
set(CPACK_PACKAGE_VENDOR ZARNO)
set(CPACK_PACKAGE_VERSION ${KQ_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME eKQLPDEV-${KQ_VERSION}-win32)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL runtime tools development)
# One ZIP holding every component.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# The MSI of the same tree (cpack -G External): scripts/msi.sh with wixl.
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KqMsi.cmake)
set(CPACK_KQ_MSI_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/msi.sh)
include(CPack)
