// kqclient: a client module on the command line. Sends one request to the
// "LocalDevice" communicator, waits for its answers and prints them; or
// lists the spooler's printers with what the device answers for each.
#include "AnswerFormat.h"
#include "ClientModule.h"
#include "ClientOptions.h"
#include "DeviceInput.h"
#include "Interrupt.h"
#include "PrinterList.h"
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

// With --json the failure goes out twice, as JSON on stdout for a program and as text on stderr
// for a person.
int UsageFailure(bool json, const std::string& error, const std::string& hint) {
    if (json) WriteUtf8(stdout, FormatUsageJson(error, hint, AnsiToUtf8));
    WriteText(stderr, "kqclient: " + AnsiToUtf8(error) + "\n" + "run '" + hint + "' for the options\n");
    return EXIT_USAGE;
}

void TakeResponse(const Message& m, Outcome* out) {
    ekq::Answer a = ekq::DecodeAnswer(m.type, reinterpret_cast<const unsigned char*>(m.data.data()), m.data.size());
    out->haveResponse = true;
    out->refusal = a.kind == ekq::AnswerKind::Refusal;
    out->commandType = a.commandType;
    // An answer that could not be decoded has no code of its own, so it is reported as too short.
    out->returnCode = a.kind == ekq::AnswerKind::Invalid ? ekq::RC_DATA_TOO_SHORT : a.returnCode;
    // Copied by length, as the result may hold NULs.
    if (a.result) out->result.assign(reinterpret_cast<const char*>(a.result), a.resultLength);
}

void TakeNotification(const Message& m, Outcome* out) {
    ekq::Answer a = ekq::DecodeAnswer(m.type, reinterpret_cast<const unsigned char*>(m.data.data()), m.data.size());
    out->haveNotification = true;
    out->notifyCode = a.returnCode;
    out->sendId = a.sendId;
    if (a.result) out->notifyResult.assign(reinterpret_cast<const char*>(a.result), a.resultLength);
}

// The module's communicator, opened once for every request of the run.
bool OpenModule(const Options& o, uint32_t receiveSize, ClientModule* module, Outcome* out) {
    // The process id keeps the default names of two running clients apart.
    std::string own = o.ownName.empty() ? "kqclient-" + std::to_string(GetCurrentProcessId()) : o.ownName;
    int rc = module->Open(own.c_str(), static_cast<int>(receiveSize));
    if (rc == COMM_OK) return true;
    out->state = State::LocalError;
    out->error = rc == COMM_NAME_IN_USE ? "communicator name \"" + own + "\" is in use"
                                        : "cannot create communicator \"" + own + "\" (" + std::to_string(rc) + ")";
    return false;
}

// What a wait that took nothing says about the run.
bool Waited(ClientModule::Wait w, Outcome* out) {
    if (w == ClientModule::Wait::Got) return true;
    // Both cases leave the rest of the outcome as it was, so what had already arrived is still
    // printed.
    out->state = w == ClientModule::Wait::Interrupted ? State::Interrupted : State::Timeout;
    return false;
}

// Sends one request and collects its answers in order: delivery, response and, for an accepted
// send, the notification. Each wait gets the full time-out, so with the default of 5000 ms a send
// can take 15 seconds and another command 10. The state is written only when something goes wrong.
void Ask(ClientModule& module, const Options& o, const std::vector<unsigned char>& request, Outcome* out) {
    static uint32_t sequence = 0;
    // The counter changes the id even within one tick, and the set low bit keeps it from being 0.
    // Tick 0x1000, process 0x12 and the first request give 0x121101; the second request in the
    // same tick gives 0x121201.
    uint32_t packetId = (GetTickCount() ^ (GetCurrentProcessId() << 16) ^ (++sequence << 8)) | 1u;
    int rc = module.Request(o.device.c_str(), packetId, request.data(), static_cast<uint32_t>(request.size()));
    if (rc != COMM_OK) {
        out->state = State::LocalError;
        out->error = "cannot queue the request (" + std::to_string(rc) + ")";
        return;
    }
    int status = DELIVERY_OK;
    // A response that overtakes the delivery result is not lost; the module keeps it for the next
    // wait.
    if (!Waited(module.WaitDelivery(packetId, o.timeoutMs, &status), out)) return;
    if (status != DELIVERY_OK) {
        out->state = State::Undelivered;
        out->deliveryStatus = status;
        return;
    }
    Message m;
    if (!Waited(module.WaitMessage(ekq::MSG_RESPONSE, packetId, o.timeoutMs, &m), out)) return;
    TakeResponse(m, out);
    // An accepted send answers twice: now, and when the printer has replied.
    if (o.command == Command::Send && !out->refusal && ekq::Succeeded(out->returnCode)) {
        // Set before the wait, so that after a time-out the outcome still shows that a
        // notification was due.
        out->expectNotification = true;
        if (!Waited(module.WaitMessage(ekq::MSG_NOTIFICATION, packetId, o.timeoutMs, &m), out)) return;
        TakeNotification(m, out);
    }
}

// One command of the list against one printer; false when it could not be built.
bool AskFor(ClientModule& module, const Options& shared, Command command, const std::string& printer, uint32_t limit,
            Outcome* out) {
    // A copy, so that the command and printer of this request do not leak into the next one.
    Options o = shared;
    o.command = command;
    o.printer = printer;
    out->command = command;
    out->printer = printer;
    out->device = o.device;
    std::vector<unsigned char> request;
    std::string error;
    // The two name checks leave error empty, which is why a text is supplied below. They also come
    // first, so BuildRequest sees neither an empty nor an overlong name.
    if (printer.empty() || printer.size() > ekq::kMaxPrinterName || !BuildRequest(o, limit, &request, &error)) {
        out->state = State::LocalError;
        out->error = error.empty() ? "the name does not fit a request" : error;
        return false;
    }
    Ask(module, o, request, out);
    return true;
}

// Each printer in turn; once the device is not there or the user has had
// enough, the others are not asked and carry the same outcome.
int ListAndAsk(const Options& o, uint32_t limit, uint32_t receiveSize) {
    std::vector<SpoolerPrinter> printers;
    std::string error;
    if (!ListPrinters(&printers, &error)) {
        // A program reading the output still gets a valid, empty array.
        if (o.json) WriteUtf8(stdout, "[]\n");
        WriteText(stderr, "kqclient: " + AnsiToUtf8(error) + "\n");
        return EXIT_LOCAL;
    }
    std::vector<PrinterReport> reports;
    ClientModule module;
    Outcome opened;
    // Without printers no communicator is needed, and that counts as open.
    const bool open = printers.empty() || OpenModule(o, receiveSize, &module, &opened);
    // Stays Answered as long as printers may be asked; otherwise it holds the outcome passed on to
    // the remaining ones.
    State stop = open ? State::Answered : opened.state;
    std::string stopError = opened.error;
    for (const SpoolerPrinter& p : printers) {
        PrinterReport r;
        r.printer = p;
        r.resolve.command = Command::Resolve;
        r.resolve.printer = p.name;
        r.resolve.device = o.device;
        // Catches an interrupt that came between two waits, before another request goes out.
        if (stop == State::Answered && Interrupted()) stop = State::Interrupted;
        if (stop != State::Answered) {
            r.resolve.state = stop;
            r.resolve.error = stopError;
        } else if (AskFor(module, o, Command::Resolve, p.name, limit, &r.resolve) && r.Resolved()) {
            AskFor(module, o, Command::DeviceId, p.name, limit, &r.deviceId);
            // The status is asked for only after the device id was answered, so a time-out there
            // is not followed by a second one for the same printer.
            if (r.deviceId.state == State::Answered) AskFor(module, o, Command::Status, p.name, limit, &r.status);
        }
        for (const Outcome* asked : {&r.resolve, &r.deviceId, &r.status})
            if (asked->state == State::Undelivered || asked->state == State::Interrupted ||
                asked->state == State::Timeout) {
                // If the second of five printers times out, the last three get Timeout without
                // being asked. A LocalError is not in the test: a name that does not fit a request
                // concerns that printer alone.
                stop = asked->state;
                // These states are not explained by an error text, so none is passed on.
                stopError.clear();
            }
        reports.push_back(r);
    }
    if (o.json)
        WriteUtf8(stdout, FormatPrintersJson(reports, AnsiToUtf8));
    else
        WriteText(stdout, FormatPrintersText(reports, o.device, AnsiToUtf8));
    const int code = PrintersExitCode(reports);
    for (const PrinterReport& r : reports)
        for (const Outcome* asked : {&r.resolve, &r.deviceId, &r.status})
            if (asked->state != State::Answered && code != EXIT_OK) {
                // One line for the whole run, taken from the first outcome that failed; the report
                // on stdout shows the others.
                WriteText(stderr, "kqclient: " + AnsiToUtf8(ErrorLine(*asked, o.timeoutMs)) + "\n");
                return code;
            }
    return code;
}

}  // namespace

// Reads the options and the payload, asks, then prints. Mistakes in the call return early as usage
// failures, while failures in reading or asking are kept in the outcome and go through the normal
// report and exit code at the end.
int main(int argc, char** argv) {
    Options options;
    // Looked up apart from the parsing, so that a command line that fails to parse can still be
    // answered in JSON.
    const bool json = WantsJson(argc, argv);
    ParseOutcome parsed = ParseOptions(argc, argv, &options);
    switch (parsed.kind) {
    case ParseOutcome::Help:
    case ParseOutcome::Version: WriteText(stdout, AnsiToUtf8(parsed.text)); return EXIT_OK;
    case ParseOutcome::Usage: return UsageFailure(json, parsed.text, parsed.hint);
    case ParseOutcome::Run: break;
    }
    const std::string hint = std::string("kqclient ") + CommandWord(options.command) + " --help";
    const uint32_t limit = DeviceReceiverSize();
    // A limit of 8192 gives a mailbox of 65536, a limit of 100000 one of 100000.
    const uint32_t receiveSize = std::max(kMinReceiveSize, limit);
    // Has to come before any request, because each wait takes the interrupt handles as they are
    // when it starts.
    WatchInterrupts();
    if (options.command == Command::Printers) return ListAndAsk(options, limit, receiveSize);

    Outcome outcome;
    outcome.command = options.command;
    outcome.printer = options.printer;
    outcome.device = options.device;
    if (options.source == PayloadSource::File) {
        // The room for data depends on the length of the printer name as well as on the limit.
        const size_t largest = LargestPayload(limit, options.printer.size());
        PayloadRead read = ReadPayload(options.dataFile, largest);
        if (read.result == PayloadRead::TooLarge) {
            // A size of 0 can only mean standard input here, since a file that is too large has at
            // least one byte.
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
        // After a failed read this may be part of the data; the state check below keeps it from
        // being sent.
        options.payload = read.bytes;
    }

    std::vector<unsigned char> request;
    if (outcome.state == State::Answered) {
        std::string error;
        if (!BuildRequest(options, limit, &request, &error)) return UsageFailure(json, error, hint);
        // The module lives only in this block, so the communicator is closed before the answer is
        // printed.
        ClientModule module;
        if (OpenModule(options, receiveSize, &module, &outcome)) Ask(module, options, request, &outcome);
    }

    if (options.json)
        WriteUtf8(stdout, FormatJson(outcome, AnsiToUtf8));
    else
        WriteText(stdout, FormatText(outcome, AnsiToUtf8));
    // The report goes to stdout even after a failure; stderr gets a line only when there is
    // something to say.
    std::string line = ErrorLine(outcome, options.timeoutMs);
    if (!line.empty()) WriteText(stderr, "kqclient: " + AnsiToUtf8(line) + "\n");
    return ExitCode(outcome);
}
