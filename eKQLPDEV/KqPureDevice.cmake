# kqpure_device: the device's Win32-free logic (request parsing, the answers'
# bytes, provider result conversion, the reply thread's policy and its trace
# budget, provider paths). Included by this folder's build and by the native
# fuzz build, so its sources are listed here only.
add_library(kqpure_device STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RequestParse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModuleAnswer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReturnCode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReplyPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceBudget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProviderPath.cpp)
target_include_directories(kqpure_device PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kqpure_device PUBLIC kqprotocol kqpure_base)
