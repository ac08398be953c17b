// Status requests for the first printer written straight into the device's
// mailbox, as a module does that sends and never reads its answers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace kqbench {

// n envelopes; request i (0-based) comes from srcName(i) with packet id
// packetId(i). False when the mailbox cannot be opened or a write fails.
bool WriteStatusRequests(unsigned long n, const std::function<std::string(unsigned long)>& srcName,
                         const std::function<uint32_t(unsigned long)>& packetId);

}  // namespace kqbench
