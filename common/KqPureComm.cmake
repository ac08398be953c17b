# kqpure_comm: the communicator's Win32-free parts (mailbox ring arithmetic,
# envelopes, the sender's queue). Included by this folder's build and by the
# native fuzz build, so its sources are listed here only.
add_library(kqpure_comm STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MailboxRing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Envelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SendQueue.cpp)
target_include_directories(kqpure_comm PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kqpure_comm PUBLIC kqprotocol kqpure_base)
