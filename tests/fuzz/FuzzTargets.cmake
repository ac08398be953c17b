# The fuzz targets and the library each one exercises, for the replay in the
# test run and for the native fuzz build alike.
set(KQ_FUZZ_TARGETS mailbox_ring envelope send_queue request_parse ipp_response tls_records)
set(KQ_FUZZ_LIBS_mailbox_ring kqpure_comm)
set(KQ_FUZZ_LIBS_envelope kqpure_comm)
set(KQ_FUZZ_LIBS_send_queue kqpure_comm)
set(KQ_FUZZ_LIBS_request_parse kqpure_device)
set(KQ_FUZZ_LIBS_ipp_response kqippcodec)
set(KQ_FUZZ_LIBS_tls_records kqippcodec)
