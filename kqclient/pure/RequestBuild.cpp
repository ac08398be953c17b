/*
 * Turns checked options into the bytes of one request. BuildRequest calls the matching ekq builder
 * twice: without a buffer to learn the size, then into a vector of exactly that size once it is
 * known to fit the limit. On failure it leaves data alone and sets error, which for an oversized
 * send also names the largest payload that would fit.
 */
#include "RequestBuild.h"

#include "eKQModule.h"

namespace kqclient {

size_t LargestPayload(uint32_t limit, size_t printerLength) {
    const size_t fixed = ekq::kSendPayloadOffset + printerLength + 1;
    // The comparison keeps the unsigned subtraction from wrapping: if fixed came to 40, a limit of
    // 100 would leave 60, and a limit of 40 or less leaves 0.
    return limit > fixed ? limit - fixed : 0;
}

std::string PayloadLimitText(uint32_t limit, size_t printerLength) {
    return "the largest payload for this printer name is " + std::to_string(LargestPayload(limit, printerLength)) +
           " bytes (device receiver size " + std::to_string(limit) + " bytes, registry value ReceiverSize)";
}

bool BuildRequest(const Options& o, uint32_t limit, std::vector<unsigned char>* data, std::string* error) {
    const char* printer = o.printer.c_str();
    std::string composite = o.printer;
    if (o.command == Command::Resolve && !o.raw) {
        char buffer[ekq::kMaxCompositeName + 1];
        if (!ekq::BuildComposite(buffer, sizeof buffer, o.embedded.c_str(), printer)) {
            *error = "printer and embedded name do not fit the composite form";
            return false;
        }
        // Copied because buffer ends with this block, while both builder passes below need the
        // name.
        composite = buffer;
    }
    size_t n = 0;
    switch (o.command) {
    case Command::Resolve: n = ekq::BuildResolve(nullptr, 0, o.resolveMode, composite.c_str()); break;
    case Command::DeviceId: n = ekq::BuildDeviceId(nullptr, 0, printer); break;
    case Command::Channels: n = ekq::BuildChannelInfo(nullptr, 0, printer); break;
    case Command::Status: n = ekq::BuildStatus(nullptr, 0, o.argument, printer); break;
    case Command::Send:
        n = ekq::BuildSend(nullptr, 0, o.sendId, o.argument, o.payload.data(), o.payload.size(), printer);
        break;
    case Command::Printers:
    case Command::None: break;
    }
    // Also reached for Printers and None, which have no request and leave n at 0.
    if (n == 0) {
        *error = "request cannot be built (name or data over the protocol's limits)";
        return false;
    }
    // A request of exactly limit bytes still passes.
    if (n > limit) {
        *error = "request of " + std::to_string(n) + " bytes is larger than the device takes";
        *error += o.command == Command::Send ? ": " + PayloadLimitText(limit, o.printer.size())
                                             : " (receiver size " + std::to_string(limit) +
                                                   " bytes, registry value ReceiverSize)";
        return false;
    }
    data->assign(n, 0);
    // The arguments must stay the same as in the sizing switch above: n was measured from them,
    // and the results are not checked again.
    switch (o.command) {
    case Command::Resolve: ekq::BuildResolve(data->data(), n, o.resolveMode, composite.c_str()); break;
    case Command::DeviceId: ekq::BuildDeviceId(data->data(), n, printer); break;
    case Command::Channels: ekq::BuildChannelInfo(data->data(), n, printer); break;
    case Command::Status: ekq::BuildStatus(data->data(), n, o.argument, printer); break;
    case Command::Send:
        ekq::BuildSend(data->data(), n, o.sendId, o.argument, o.payload.data(), o.payload.size(), printer);
        break;
    case Command::Printers:
    case Command::None: break;
    }
    return true;
}

}  // namespace kqclient
