// kqclient: a client module on the command line. Sends one request to the
// "LocalDevice" communicator, waits for its answers and prints them.
#include "AnswerFormat.h"
#include "ClientModule.h"
#include "ClientOptions.h"
#include "DeviceInput.h"
#include "RequestBuild.h"
#include "SystemText.h"
#include "eKQModule.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kqclient;

namespace {

// Smallest mailbox of this module; a device with a larger receiver size may
// answer with as much.
constexpr uint32_t kMinReceiveSize = 65536;

int UsageFailure(bool json, const std::string& error, const std::string& hint) {
    if (json) WriteText(stdout, FormatUsageJson(error, hint, AnsiToUtf8));
    WriteText(stderr, "kqclient: " + error + "\n" + "run '" + hint + "' for the options\n");
    return EXIT_USAGE;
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

void Run(const Options& o, const std::vector<unsigned char>& request, uint32_t receiveSize, Outcome* out) {
    std::string own = o.ownName.empty() ? "kqclient-" + std::to_string(GetCurrentProcessId()) : o.ownName;
    ClientModule module;
    int rc = module.Open(own.c_str(), static_cast<int>(receiveSize));
    if (rc != COMM_OK) {
        out->state = State::LocalError;
        out->error = rc == COMM_NAME_IN_USE ? "communicator name \"" + own + "\" is in use"
                                            : "cannot create communicator \"" + own + "\" (" + std::to_string(rc) + ")";
        return;
    }
    uint32_t packetId = (GetTickCount() ^ (GetCurrentProcessId() << 16)) | 1u;
    rc = module.Request(o.device.c_str(), packetId, request.data(), static_cast<uint32_t>(request.size()));
    if (rc != COMM_OK) {
        out->state = State::LocalError;
        out->error = "cannot queue the request (" + std::to_string(rc) + ")";
        return;
    }
    int status = DELIVERY_OK;
    if (!module.WaitDelivery(packetId, o.timeoutMs, &status)) {
        out->state = State::Timeout;
        return;
    }
    if (status != DELIVERY_OK) {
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
    const bool json = WantsJson(argc, argv);
    ParseOutcome parsed = ParseOptions(argc, argv, &options);
    switch (parsed.kind) {
    case ParseOutcome::Help:
    case ParseOutcome::Version: WriteText(stdout, parsed.text); return EXIT_OK;
    case ParseOutcome::Usage: return UsageFailure(json, parsed.text, parsed.hint);
    case ParseOutcome::Run: break;
    }
    const std::string hint = std::string("kqclient ") + CommandWord(options.command) + " --help";
    const uint32_t limit = DeviceReceiverSize();

    Outcome outcome;
    outcome.command = options.command;
    outcome.printer = options.printer;
    outcome.device = options.device;
    if (options.source == PayloadSource::File) {
        const size_t largest = LargestPayload(limit, options.printer.size());
        PayloadRead read = ReadPayload(options.dataFile, largest);
        if (read.result == PayloadRead::TooLarge) {
            std::string what = read.size ? "data file of " + std::to_string(read.size) + " bytes"
                                         : "more than " + std::to_string(largest) + " bytes on standard input";
            return UsageFailure(json, what + " is too large: " + PayloadLimitText(limit, options.printer.size()), hint);
        }
        if (read.result == PayloadRead::Ok && read.bytes.empty())
            return UsageFailure(json, "send needs at least one byte; " + options.dataFile + " has none", hint);
        if (read.result == PayloadRead::Failed) {
            outcome.state = State::LocalError;
            outcome.error = read.error;
        }
        options.payload = read.bytes;
    }

    std::vector<unsigned char> request;
    if (outcome.state == State::Answered) {
        std::string error;
        if (!BuildRequest(options, limit, &request, &error)) return UsageFailure(json, error, hint);
        Run(options, request, std::max(kMinReceiveSize, limit), &outcome);
    }

    WriteText(stdout, options.json ? FormatJson(outcome, AnsiToUtf8) : FormatText(outcome));
    std::string line = ErrorLine(outcome, options.timeoutMs);
    if (!line.empty()) WriteText(stderr, "kqclient: " + line + "\n");
    return ExitCode(outcome);
}
