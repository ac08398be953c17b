/*
 * Translates between the words an administrator types or reads and the values the service manager
 * works with. Account and start type go from text to value: the command line parser calls these
 * functions once to check an argument and again to store it, so they keep no state and write their
 * result only on success. In the other direction a recovery plan and the reported facts of a
 * service become text. The numeric codes are compared with local copies of the Windows constants.
 */
#include "ServiceSettings.h"

#include "AsciiCase.h"
#include "HostArgs.h"
#include "ServiceNames.h"

#include <cstdio>

namespace kqhost {

namespace {

std::string Lower(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = kq::AsciiLower(c);
    return out;
}

// SERVICE_* values of winsvc.h, kept here so this file needs no Windows header.
enum : uint32_t {
    // Only the first value is written out and the rest count up from it to kPaused = 7, so the
    // order must not change.
    kStopped = 1, kStartPending, kStopPending, kRunning, kContinuePending, kPausePending, kPaused,
};
enum : uint32_t { kAutoStart = 2, kDemandStart = 3, kDisabled = 4 };

std::string Hex(uint32_t v) {
    // Room enough: "0x", eight digits and the terminator take 11 bytes.
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", static_cast<unsigned>(v));
    return b;
}

}  // namespace

bool ResolveAccount(const std::string& text, ServiceAccount* out, std::string* error) {
    // The lower-case copy serves only the comparisons with the fixed names; a named account is
    // stored as it was typed.
    const std::string word = Lower(text);
    ServiceAccount a;
    if (word == "localservice" || word == "nt authority\\localservice") {
        a.kind = ServiceAccount::LocalService;
        a.startName = "NT AUTHORITY\\LocalService";
    } else if (word == "networkservice" || word == "nt authority\\networkservice") {
        a.kind = ServiceAccount::NetworkService;
        a.startName = "NT AUTHORITY\\NetworkService";
    } else if (word == "localsystem" || word == ".\\localsystem" || word == "nt authority\\system") {
        a.kind = ServiceAccount::LocalSystem;
        a.startName = "LocalSystem";
    } else if (word.compare(0, 11, "nt service\\") == 0) {
        // A virtual account carries the name of its service; any other
        // name is refused by the manager when the service starts.
        if (word != Lower("NT SERVICE\\" KQHOST_SERVICE_NAME)) {
            *error = "'" + text + "' is not this service's virtual account: NT SERVICE\\" KQHOST_SERVICE_NAME;
            return false;
        }
        a.kind = ServiceAccount::Virtual;
        a.startName = "NT SERVICE\\" KQHOST_SERVICE_NAME;
    } else {
        // Reached by any text that is none of the fixed names. A backslash decides which of the
        // two forms is tested.
        const size_t slash = text.find('\\'), at = text.find('@');
        // Exactly one backslash with something on both sides: ".\bob" passes, while "\bob", "dom\"
        // and "a\b\c" do not.
        const bool domainForm = slash != std::string::npos && slash > 0 && slash + 1 < text.size() &&
                                text.find('\\', slash + 1) == std::string::npos;
        // Counts only without a backslash, so "dom\a@b" is judged as a domain name alone. The
        // first "@" needs text on both sides.
        const bool upnForm = slash == std::string::npos && at != std::string::npos && at > 0 && at + 1 < text.size();
        bool printable = !text.empty();
        // The cast keeps bytes from 0x80 up from being negative and so taken for control
        // characters.
        for (char c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '/' || c == ':' || c == '*' || c == '?')
                printable = false;
        // A bare "bob" is refused here: it has neither form, and the message shows how to write a
        // local account.
        if (!printable || (!domainForm && !upnForm)) {
            *error = "'" + text +
                     "' is not an account: localservice, networkservice, localsystem, NT SERVICE\\" KQHOST_SERVICE_NAME
                     ", or DOMAIN\\user (.\\user for a local one)";
            return false;
        }
        a.kind = ServiceAccount::Named;
        a.startName = text;
        // The text cannot be empty here, since printable started as false for an empty one.
        // "DOM\svc$" needs no password, "DOM\bob" does, and ParseHostArgs insists on
        // --password-stdin accordingly.
        a.needsPassword = text.back() != '$';
    }
    *out = a;
    return true;
}

// *out is left alone when the word is unknown.
bool ParseStartKind(const std::string& text, StartKind* out) {
    const std::string word = Lower(text);
    if (word == "demand") *out = StartKind::Demand;
    else if (word == "auto") *out = StartKind::Auto;
    else if (word == "delayed") *out = StartKind::Delayed;
    else return false;
    return true;
}

const char* StartKindWord(StartKind kind) {
    switch (kind) {
    case StartKind::Demand: return "demand";
    case StartKind::Auto: return "auto";
    case StartKind::Delayed: return "delayed";
    }
    return "";
}

Recovery DefaultRecovery() {
    Recovery r;
    // The delays are milliseconds, so both restarts come after 5 seconds; the reset period is in
    // seconds, 86400 being 24 hours. DescribeRecovery words this plan as "restart after 5 s,
    // restart after 5 s, nothing (failures counted afresh after 24 h)".
    r.steps = {{true, 5000}, {true, 5000}, {false, 0}};
    r.resetSeconds = 86400;
    r.onNonCrashFailures = true;
    return r;
}

std::string DescribeRecovery(const Recovery& recovery) {
    std::string out;
    for (size_t i = 0; i < recovery.steps.size(); ++i) {
        const RecoveryStep& s = recovery.steps[i];
        if (!out.empty()) out += ", ";
        // Whole seconds, rounded down: 1500 ms would read "1 s". The hours below are cut in the
        // same way.
        out += s.restart ? "restart after " + std::to_string(s.delayMs / 1000) + " s" : std::string("nothing");
    }
    return out + " (failures counted afresh after " + std::to_string(recovery.resetSeconds / 3600) + " h)";
}

std::string ServiceStateName(uint32_t state) {
    switch (state) {
    case kStopped: return "STOPPED";
    case kStartPending: return "START_PENDING";
    case kStopPending: return "STOP_PENDING";
    case kRunning: return "RUNNING";
    case kContinuePending: return "CONTINUE_PENDING";
    case kPausePending: return "PAUSE_PENDING";
    case kPaused: return "PAUSED";
    default: break;
    }
    return "UNKNOWN(" + std::to_string(state) + ")";
}

// Only the two outcomes of a refused or failed device start have their own words; any other code
// gets the general phrase.
std::string HostExitMeaning(uint32_t code) {
    switch (code) {
    case HOST_EXIT_NOT_STARTED: return "the device did not start (no mailbox after the start)";
    case HOST_EXIT_ALREADY_RUNNING: return "another device is already running";
    default: break;
    }
    return "a code of the host's own";
}

std::vector<std::string> DescribeService(const ServiceFacts& f) {
    std::vector<std::string> lines;
    std::string head = "service " KQHOST_SERVICE_NAME ": " + ServiceStateName(f.state) + " (state " +
                       std::to_string(f.state) + ")";
    // Process id 0 stands for no process and is left out.
    if (f.processId) head += ", process id " + std::to_string(f.processId);
    lines.push_back(head);
    std::string win32 = std::to_string(f.win32Exit) + " (" + Hex(f.win32Exit) + ")";
    // The system's words are added only to a real error; code 0 is shown as "0 (0x0)" alone.
    if (f.win32Exit && !f.win32ExitText.empty()) win32 += ": " + f.win32ExitText;
    lines.push_back("  WIN32_EXIT_CODE   : " + win32);
    // 1066: ERROR_SERVICE_SPECIFIC_ERROR, the code beside it is the host's.
    std::string specific = std::to_string(f.specificExit) + " (" + Hex(f.specificExit) + ")";
    // The host's code is explained only beside 1066. Codes 1066 and 2 give "1066 (0x42a)" on the
    // line above and "2 (0x2): the device did not start (no mailbox after the start)" on this one.
    if (f.win32Exit == 1066) specific += ": " + HostExitMeaning(f.specificExit);
    lines.push_back("  SERVICE_EXIT_CODE : " + specific);
    std::string start;
    switch (f.startType) {
    // The delayed flag is looked at only for an automatic start; with the other types it has no
    // effect on the text.
    case kAutoStart: start = f.delayed ? "delayed (AUTO_START, delayed)" : "auto (AUTO_START)"; break;
    case kDemandStart: start = "demand (DEMAND_START)"; break;
    case kDisabled: start = "disabled (DISABLED)"; break;
    default: start = std::to_string(f.startType); break;
    }
    lines.push_back("  START_TYPE        : " + start);
    lines.push_back("  SERVICE_START_NAME: " + f.account);
    lines.push_back("  BINARY_PATH_NAME  : " + f.commandLine);
    // 1077: ERROR_SERVICE_NEVER_STARTED, nothing failed.
    if (f.state == kStopped && f.win32Exit != 0 && f.win32Exit != 1077)
        lines.push_back("  the last start failed: the Application event log (source " KQHOST_SERVICE_NAME
                        ") and the trace tell why");
    return lines;
}

}  // namespace kqhost
