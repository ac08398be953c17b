// The request data of one kqclient command, within what the device takes.
// No system calls.
#pragma once
#include "ClientOptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqclient {

// Most payload bytes a send to a printer name of this length can carry when
// the device takes at most limit bytes of request data; 0 when none fit.
size_t LargestPayload(uint32_t limit, size_t printerLength);

// The "largest payload" sentence of the messages about data that does not fit.
std::string PayloadLimitText(uint32_t limit, size_t printerLength);

// Builds the request data from checked options (the payload already read).
// False with a message when it would be larger than limit.
bool BuildRequest(const Options& options, uint32_t limit, std::vector<unsigned char>* data, std::string* error);

}  // namespace kqclient
