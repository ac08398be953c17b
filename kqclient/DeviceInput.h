// What kqclient reads besides its arguments: the device's receiver size from
// the registry, and the bytes of a send from a file or standard input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kqclient {

// Largest request data the device takes: "ReceiverSize" under HKLM
// "SOFTWARE\ZARNO\eKQAPI", read as the device reads it (8192 when missing or
// below 1).
uint32_t DeviceReceiverSize();

struct PayloadRead {
    enum Result { Ok, TooLarge, Failed } result = Failed;
    std::string bytes;      // Ok
    uint64_t size = 0;      // TooLarge: the file's size, 0 for standard input
    std::string error;      // Failed: what the system said
};

// Reads at most maxBytes from path ("-": standard input, binary). A file or
// input with more is TooLarge, and no more than maxBytes + 1 bytes are read.
PayloadRead ReadPayload(const std::string& path, size_t maxBytes);

}  // namespace kqclient
