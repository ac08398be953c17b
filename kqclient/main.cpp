// kqclient: a client module on the command line. Sends one request to the
// "LocalDevice" communicator, waits for its answers and prints them.
#include "AnswerFormat.h"
#include "ClientModule.h"
#include "ClientOptions.h"
#include "eKQModule.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kqclient;

namespace {

// Largest answer this module takes; device ids and channel lists are small.
constexpr int kReceiveSize = 65536;

bool BuildRequest(const Options& o, std::vector<unsigned char>* data, std::string* error) {
    const char* printer = o.printer.c_str();
    size_t n = 0;
    switch (o.command) {
    case Command::Resolve: {
        std::string composite = o.printer;
        if (!o.raw) {
            char buffer[ekq::kMaxCompositeName + 1];
            if (!ekq::BuildComposite(buffer, sizeof buffer, o.embedded.c_str(), printer)) {
                *error = "printer or embedded name too long for the composite form";
                return false;
            }
            composite = buffer;
        }
        data->resize(ekq::BuildResolve(nullptr, 0, o.resolveMode, composite.c_str()));
        n = data->empty() ? 0 : ekq::BuildResolve(data->data(), data->size(), o.resolveMode, composite.c_str());
        break;
    }
    case Command::DeviceId:
    case Command::Channels: {
        uint32_t command = o.command == Command::DeviceId ? ekq::CMD_DEVICEID : ekq::CMD_CHANNELINFO;
        data->resize(ekq::BuildNameRequest(nullptr, 0, command, printer));
        n = data->empty() ? 0 : ekq::BuildNameRequest(data->data(), data->size(), command, printer);
        break;
    }
    case Command::Status:
        data->resize(ekq::BuildStatus(nullptr, 0, o.argument, printer));
        n = data->empty() ? 0 : ekq::BuildStatus(data->data(), data->size(), o.argument, printer);
        break;
    case Command::Send:
        data->resize(ekq::BuildSend(nullptr, 0, o.sendId, o.argument, o.payload.data(), o.payload.size(), printer));
        n = data->empty() ? 0
                          : ekq::BuildSend(data->data(), data->size(), o.sendId, o.argument, o.payload.data(),
                                           o.payload.size(), printer);
        break;
    case Command::None: break;
    }
    if (n == 0 || n + ekq::kEnvelopeHeaderSize > 8192) {
        *error = n ? "request larger than the device's default mailbox (8192 bytes)"
                   : "printer name longer than 255 characters";
        return false;
    }
    data->resize(n);
    return true;
}

void TakeResponse(const Message& m, Outcome* out) {
    ekq::Answer a = ekq::DecodeAnswer(m.type, reinterpret_cast<const unsigned char*>(m.data.data()), m.data.size());
    out->haveResponse = true;
    out->refusal = a.kind == ekq::AnswerKind::Refusal;
    out->commandType = a.commandType;
    out->returnCode = a.kind == ekq::AnswerKind::Invalid ? ekq::RC_DATA_TOO_SHORT : a.returnCode;
    if (a.result) out->result.assign(reinterpret_cast<const char*>(a.result), a.resultLength);
}

void TakeNotification(const Message& m, Outcome* out) {
    ekq::Answer a = ekq::DecodeAnswer(m.type, reinterpret_cast<const unsigned char*>(m.data.data()), m.data.size());
    out->haveNotification = true;
    out->notifyCode = a.returnCode;
    out->sendId = a.sendId;
    if (a.result) out->notifyResult.assign(reinterpret_cast<const char*>(a.result), a.resultLength);
}

void Run(const Options& o, Outcome* out) {
    std::vector<unsigned char> request;
    if (!BuildRequest(o, &request, &out->error)) {
        out->state = State::LocalError;
        return;
    }
    std::string own = o.ownName.empty() ? "kqclient-" + std::to_string(GetCurrentProcessId()) : o.ownName;
    ClientModule module;
    int rc = module.Open(own.c_str(), kReceiveSize);
    if (rc != 0) {
        out->state = State::LocalError;
        out->error = rc == COMM_NAME_IN_USE ? "communicator name \"" + own + "\" is in use"
                                            : "cannot create communicator \"" + own + "\" (" + std::to_string(rc) + ")";
        return;
    }
    uint32_t packetId = (GetTickCount() ^ (GetCurrentProcessId() << 16)) | 1u;
    rc = module.Request(o.device.c_str(), packetId, request.data(), static_cast<uint32_t>(request.size()));
    if (rc != 0) {
        out->state = State::LocalError;
        out->error = "cannot queue the request (" + std::to_string(rc) + ")";
        return;
    }
    int status = 0;
    if (!module.WaitDelivery(packetId, o.timeoutMs, &status)) {
        out->state = State::Timeout;
        return;
    }
    if (status != 0) {
        out->state = State::Undelivered;
        out->deliveryStatus = status;
        return;
    }
    Message m;
    if (!module.WaitMessage(ekq::MSG_RESPONSE, packetId, o.timeoutMs, &m)) {
        out->state = State::Timeout;
        return;
    }
    TakeResponse(m, out);
    // An accepted send answers twice: now, and when the printer has replied.
    if (o.command == Command::Send && !out->refusal && ekq::Succeeded(out->returnCode)) {
        out->expectNotification = true;
        if (!module.WaitMessage(ekq::MSG_NOTIFICATION, packetId, o.timeoutMs, &m)) {
            out->state = State::Timeout;
            return;
        }
        TakeNotification(m, out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    bool help = false;
    if (!ParseOptions(argc, argv, &options, &error, &help)) {
        if (help) {
            std::fputs(Usage(), stdout);
            return EXIT_OK;
        }
        std::fprintf(stderr, "kqclient: %s\n%s", error.c_str(), Usage());
        return EXIT_USAGE;
    }
    Outcome outcome;
    outcome.command = options.command;
    outcome.printer = options.printer;
    Run(options, &outcome);

    std::string text = options.json ? FormatJson(outcome) : FormatText(outcome);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    std::string line = ErrorLine(outcome, options.device, options.timeoutMs);
    if (!line.empty()) std::fprintf(stderr, "kqclient: %s\n", line.c_str());
    return ExitCode(outcome);
}
