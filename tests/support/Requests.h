// Well-formed requests of the five commands, made by the protocol header's
// own builders, so the tests send what a module sends. Malformed data is
// still made by hand (Words, AppendText), byte by byte.
#pragma once
#include "TestModule.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <string>

namespace kqtest {

namespace detail {
// Measures, then writes; a request the builder refuses is a fault of the test.
template <class Build>
Bytes Built(const char* what, Build build) {
    Bytes b(build(nullptr, 0));
    if (b.empty() || build(b.data(), b.size()) != b.size()) {
        ADD_FAILURE() << "the protocol's builder refused a " << what << " request";
        return Bytes();
    }
    return b;
}
}  // namespace detail

inline Bytes Resolve(uint32_t mode, const std::string& composite) {
    return detail::Built("resolve", [&](unsigned char* out, size_t capacity) {
        return ekq::BuildResolve(out, capacity, mode, composite.c_str());
    });
}

inline Bytes DeviceId(const std::string& printer) {
    return detail::Built("device id", [&](unsigned char* out, size_t capacity) {
        return ekq::BuildDeviceId(out, capacity, printer.c_str());
    });
}

inline Bytes ChannelInfo(const std::string& printer) {
    return detail::Built("channel info", [&](unsigned char* out, size_t capacity) {
        return ekq::BuildChannelInfo(out, capacity, printer.c_str());
    });
}

inline Bytes Status(uint32_t argument, const std::string& printer) {
    return detail::Built("status", [&](unsigned char* out, size_t capacity) {
        return ekq::BuildStatus(out, capacity, argument, printer.c_str());
    });
}

inline Bytes Send(uint32_t sendId, uint32_t argument, const std::string& payload, const std::string& printer) {
    return detail::Built("send", [&](unsigned char* out, size_t capacity) {
        return ekq::BuildSend(out, capacity, sendId, argument, payload.data(), payload.size(), printer.c_str());
    });
}

}  // namespace kqtest
