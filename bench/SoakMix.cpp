/*
 * Builds request bytes for a repeating cycle of fourteen kinds and judges the answers to them.
 * MixEntry packs the bytes together with the outcome they should have, and CheckResponse and
 * CheckNotification later decode an answer and compare it with that same MixRequest, so a caller
 * has to keep the request until its answers are in. No state is kept between calls. A check passes
 * with an empty string and otherwise returns a message that starts with the request's label.
 */
#include "SoakMix.h"

#include "eKQModule.h"

#include <cstdio>
#include <cstring>

namespace kqbench {

namespace {

const char kA[] = "LPT Printer A";
const char kB[] = "LPT Printer B";
const char kUnknown[] = "No Such Printer";
const uint32_t kUnknownCommand = 0x10039999u;

// The builder runs twice, here and in the helpers below: with a null buffer it yields the length
// to allocate, then it writes into the vector of that size. Both calls must get the same
// arguments, or the length would not fit the content.
std::vector<unsigned char> Resolve(uint32_t mode, const char* printer) {
    char composite[ekq::kMaxCompositeName + 1];
    ekq::BuildComposite(composite, sizeof composite, "soak", printer);
    std::vector<unsigned char> d(ekq::BuildResolve(nullptr, 0, mode, composite));
    ekq::BuildResolve(d.data(), d.size(), mode, composite);
    return d;
}

std::vector<unsigned char> Name(uint32_t command, const char* printer) {
    std::vector<unsigned char> d(ekq::BuildNameRequest(nullptr, 0, command, printer));
    ekq::BuildNameRequest(d.data(), d.size(), command, printer);
    return d;
}

std::vector<unsigned char> Status(const char* printer) {
    std::vector<unsigned char> d(ekq::BuildStatus(nullptr, 0, 0, printer));
    ekq::BuildStatus(d.data(), d.size(), 0, printer);
    return d;
}

// sizeof counts the literal's terminator, so one is taken off and the 12 visible characters travel
// as the payload.
std::vector<unsigned char> Send(uint32_t sendId, const char* printer) {
    static const char payload[] = "soak payload";
    std::vector<unsigned char> d(ekq::BuildSend(nullptr, 0, sendId, 0, payload, sizeof payload - 1, printer));
    ekq::BuildSend(d.data(), d.size(), sendId, 0, payload, sizeof payload - 1, printer);
    return d;
}

// A bare command word padded with zeros to length bytes. PutU32 writes four bytes, so length must
// be at least 4.
std::vector<unsigned char> Word(uint32_t w, size_t length) {
    std::vector<unsigned char> d(length, 0);
    ekq::PutU32(d.data(), w);
    return d;
}

// Must match the switch in MixEntry: cases 0 to 12 plus the default, which serves 13. A larger
// value would repeat "channels A", a smaller one would drop kinds from the end.
const unsigned kKinds = 14;

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

}  // namespace

unsigned MixSize() { return kKinds; }

MixRequest MixEntry(unsigned i, uint32_t sendId) {
    // The index wraps, so callers can count on without end: 14 gives "resolve A" again and 19
    // gives "status A".
    switch (i % kKinds) {
    case 0: return {"resolve A", Resolve(ekq::RESOLVE_NAME_ONLY, kA), Outcome::Success, 0, false, 0, kA};
    case 1: return {"resolve+connect B", Resolve(ekq::RESOLVE_AND_CONNECT, kB), Outcome::Success, 0, false, 0, kB};
    case 2:
        return {"resolve unknown", Resolve(ekq::RESOLVE_NAME_ONLY, kUnknown), Outcome::Failure,
                ekq::RC_INVALID_PRINTER, false, 0, ""};
    case 3: return {"deviceid A", Name(ekq::CMD_DEVICEID, kA), Outcome::Success, 0, false, 0, ""};
    case 4: return {"channels B", Name(ekq::CMD_CHANNELINFO, kB), Outcome::Success, 0, false, 0, ""};
    case 5: return {"status A", Status(kA), Outcome::SuccessOrFail, 0, false, 0, ""};
    case 6: return {"send A", Send(sendId, kA), Outcome::Success, 0, true, sendId, ""};
    case 7: return {"status B", Status(kB), Outcome::SuccessOrFail, 0, false, 0, ""};
    case 8:
        return {"deviceid unknown", Name(ekq::CMD_DEVICEID, kUnknown), Outcome::Failure, ekq::RC_INVALID_PRINTER,
                false, 0, ""};
    case 9:
        return {"unknown command", Word(kUnknownCommand, 8), Outcome::Failure, ekq::RC_NOT_SUPPORTED, false, 0, ""};
    case 10:
        // The same command word is cut at two lengths: 4 bytes must bring the bare refusal, while
        // the 9 bytes of the next case must bring a full response carrying the same code.
        return {"4 bytes of data", Word(ekq::CMD_STATUS, 4), Outcome::Refusal, ekq::RC_DATA_TOO_SHORT, false, 0, ""};
    case 11:
        return {"short status", Word(ekq::CMD_STATUS, 9), Outcome::Failure, ekq::RC_DATA_TOO_SHORT, false, 0, ""};
    case 12: return {"send B", Send(sendId, kB), Outcome::Success, 0, true, sendId, ""};
    default: return {"channels A", Name(ekq::CMD_CHANNELINFO, kA), Outcome::Success, 0, false, 0, ""};
    }
}

std::string CheckResponse(const MixRequest& r, uint32_t type, const unsigned char* data, size_t length) {
    ekq::Answer a = ekq::DecodeAnswer(type, data, length);
    // Settled first because a refusal is not a Response, so the kind and command word checks
    // further down would reject the very answer wanted here.
    if (r.outcome == Outcome::Refusal) {
        if (a.kind != ekq::AnswerKind::Refusal || a.returnCode != r.code)
            return std::string(r.label) + ": not the refusal, code " + Hex(a.returnCode);
        return std::string();
    }
    if (a.kind != ekq::AnswerKind::Response) return std::string(r.label) + ": not a response";
    // The expected command word is read back from the request's own first four bytes, so
    // MixRequest needs no extra field for it.
    uint32_t command = r.data.size() >= 4 ? ekq::GetU32(r.data.data()) : 0;
    if (a.commandType != command) return std::string(r.label) + ": command word " + Hex(a.commandType);
    bool ok = ekq::Succeeded(a.returnCode);
    switch (r.outcome) {
    case Outcome::Success:
        if (!ok) return std::string(r.label) + ": failed with " + Hex(a.returnCode);
        break;
    case Outcome::SuccessOrFail:
        // One scripted failure code is let through, since the script may hit any status request;
        // another failing code is still an error.
        if (!ok && a.returnCode != kScriptedFailure) return std::string(r.label) + ": failed with " + Hex(a.returnCode);
        break;
    case Outcome::Failure:
        if (a.returnCode != r.code) return std::string(r.label) + ": code " + Hex(a.returnCode) + " not " + Hex(r.code);
        break;
    case Outcome::Refusal: break;
    }
    if (!r.resolvedName.empty()) {
        // std::string may not be built from a null pointer, so a missing result is replaced by an
        // empty literal.
        std::string got(reinterpret_cast<const char*>(a.result ? a.result : reinterpret_cast<const unsigned char*>("")),
                        a.resultLength);
        // The result has to include its terminating zero: a name of 13 characters must come back
        // as 14 bytes, and a missing or doubled terminator fails.
        if (got != r.resolvedName + std::string(1, '\0')) return std::string(r.label) + ": resolved to " + got;
    }
    return std::string();
}

// Matched by send id, since two sends in flight differ in nothing else that is checked here.
std::string CheckNotification(const MixRequest& r, uint32_t type, const unsigned char* data, size_t length) {
    ekq::Answer a = ekq::DecodeAnswer(type, data, length);
    if (a.kind != ekq::AnswerKind::Notification) return std::string(r.label) + ": not a notification";
    if (a.sendId != r.sendId) return std::string(r.label) + ": send id " + Hex(a.sendId);
    if (!ekq::Succeeded(a.returnCode)) return std::string(r.label) + ": notification code " + Hex(a.returnCode);
    return std::string();
}

}  // namespace kqbench
