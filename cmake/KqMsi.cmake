# CPack's External generator: the MSI of the staged install tree, by
# scripts/msi.sh (wixl). cpack -G External, or the package preset.
set(tree ${CPACK_TEMPORARY_DIRECTORY})
# Staged per component: one tree of them all, as the ZIP holds it.
if(NOT EXISTS ${tree}/bin)
  set(tree ${CPACK_TEMPORARY_DIRECTORY}/msi-tree)
  file(GLOB parts LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
  foreach(part ${parts})
    if(IS_DIRECTORY ${part} AND NOT part STREQUAL tree)
      file(COPY ${part}/ DESTINATION ${tree})
    endif()
  endforeach()
endif()
set(msi ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
execute_process(COMMAND bash ${CPACK_KQ_MSI_SCRIPT} --version ${CPACK_PACKAGE_VERSION} --out ${msi} ${tree}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/msi.sh failed (${rc})")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})
