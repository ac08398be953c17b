# cmake -DBUILD=dir -DPREFIX=dir -DCONFIG=cfg -P InstallTree.cmake
# A fresh install of every component, as the package holds it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --config ${CONFIG}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${PREFIX} failed (${rc})")
endif()
