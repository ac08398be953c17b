# kqippcodec: the IPP provider's parts without Windows headers (message
# encoding, HTTP reading, URL and mapping-file parsing, replies, jobs
# followed, the printers' queues, TLS record framing and certificate pins,
# the requester's name and language). Included by this folder's build and by
# the native fuzz build, so its sources are
# listed here only.
add_library(kqippcodec STATIC
  ${CMAKE_CURRENT_LIST_DIR}/IppWire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrinterUri.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IppConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IppReplies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Requester.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JobFollow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrinterQueues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TlsRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TlsTrust.cpp)
target_include_directories(kqippcodec PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kqippcodec PUBLIC kqprotocol kqpure_base)
