/*
 * Turns the argument list into an Options in one pass from left to right. Options and positional
 * words may be mixed freely: the first word that is not an option is the command, the second the
 * printer. What must be present is checked after the loop, once everything has been seen. A
 * failure stops the pass at once, with the fields set so far left in the Options.
 */
#include "ClientOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kqclient {

namespace {

// Base 0 lets the prefix choose: "16", "0x10" and "020" all give 16. Negative values down to
// -2147483648 are taken as their 32-bit pattern, so "-1" gives 0xFFFFFFFF. On failure *value is
// not touched.
bool Number(const char* text, uint32_t* value) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 0);
    // *end catches trailing characters as in "12x", and also text without any digits, where end
    // stays at the start.
    if (errno || *end || v < -2147483648LL || v > 0xFFFFFFFFLL) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs digits into bytes: "1b:40" gives 0x1b (1 * 16 + 11) and 0x40. Separators are skipped
// wherever they stand, even inside a pair, so "1 b" is 0x1b too. An odd number of digits or no
// digits at all fails.
bool Hex(const char* text, std::string* out) {
    out->clear();
    // The first digit of a pair waiting for its second; -1 when none waits.
    int high = -1;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ' || *p == ':' || *p == '-') continue;
        int d = HexDigit(*p);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out->push_back(static_cast<char>(high * 16 + d));
            high = -1;
        }
    }
    return high < 0 && !out->empty();
}

}  // namespace

const char* Usage() {
    return "usage: kqclient [--json] [--timeout MS] [--device NAME] [--name OWN] COMMAND PRINTER [options]\n"
           "commands:\n"
           "  resolve PRINTER   [--name-only] [--mode N] [--embedded TEXT] [--raw]\n"
           "                    resolve the composite form of PRINTER (--raw: PRINTER is the composite)\n"
           "  deviceid PRINTER  read the printer's device id\n"
           "  channels PRINTER  read the printer's channel list\n"
           "  status PRINTER    [--arg N]  read the printer's status\n"
           "  send PRINTER      (--text TEXT | --hex HEX) [--send-id N] [--arg N]\n"
           "                    send data; waits for the response and the notification\n"
           "exit codes: 0 success, 1 failure code, 2 time-out, 3 device not reachable,\n"
           "            4 usage, 5 local failure\n";
}

// The words have to match those ParseOptions compares with, since they go into messages about the
// command line.
const char* CommandWord(Command command) {
    switch (command) {
    case Command::Resolve: return "resolve";
    case Command::DeviceId: return "deviceid";
    case Command::Channels: return "channels";
    case Command::Status: return "status";
    case Command::Send: return "send";
    case Command::None: break;
    }
    return "";
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error, bool* help) {
    *help = false;
    bool havePayload = false;
    bool havePrinter = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        // Sets the error itself when the value is missing. A value is taken as it stands, even
        // with a leading dash: "--text --json" sends the text "--json".
        auto needs = [&](const char* what) {
            if (!next) *error = a + " needs " + what;
            return next != nullptr;
        };
        // Help ends the pass with no error text, so the caller has to look at *help before it
        // reports a failure. A mistake further left is reported first.
        if (a == "--help" || a == "-h") {
            *help = true;
            return false;
        } else if (a == "--json") {
            o->json = true;
        } else if (a == "--timeout") {
            uint32_t v;
            if (!needs("a number of milliseconds")) return false;
            // The upper limit is one hour. A negative number has become a large unsigned one by
            // now ("-1" is 4294967295) and fails the same test.
            if (!Number(next, &v) || v == 0 || v > 3600000) return *error = "bad --timeout " + std::string(next), false;
            o->timeoutMs = v;
            ++i;
        } else if (a == "--device" || a == "--name") {
            if (!needs("a communicator name")) return false;
            if (std::strlen(next) == 0 || std::strlen(next) > 31)
                return *error = a + ": communicator names have 1 to 31 characters", false;
            (a == "--device" ? o->device : o->ownName) = next;
            ++i;
        } else if (a == "--name-only") {
            // Writes the same field as --mode, so the later of the two wins.
            o->resolveMode = 1;
        } else if (a == "--mode" || a == "--arg" || a == "--send-id") {
            uint32_t v;
            if (!needs("a number")) return false;
            if (!Number(next, &v)) return *error = "bad number for " + a + ": " + next, false;
            (a == "--mode" ? o->resolveMode : a == "--arg" ? o->argument : o->sendId) = v;
            ++i;
        } else if (a == "--embedded") {
            if (!needs("a text")) return false;
            o->embedded = next;
            ++i;
        } else if (a == "--raw") {
            o->raw = true;
        } else if (a == "--text") {
            if (!needs("a text")) return false;
            o->payload = next;
            havePayload = true;
            ++i;
        } else if (a == "--hex") {
            if (!needs("hex bytes")) return false;
            // --hex and --text fill the same payload; the later one replaces the earlier.
            if (!Hex(next, &o->payload)) return *error = "bad --hex " + std::string(next), false;
            havePayload = true;
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is not an option and goes on to the positional words.
            return *error = "unknown option " + a, false;
        } else if (o->command == Command::None) {
            if (a == "resolve") o->command = Command::Resolve;
            else if (a == "deviceid") o->command = Command::DeviceId;
            else if (a == "channels") o->command = Command::Channels;
            else if (a == "status") o->command = Command::Status;
            else if (a == "send") o->command = Command::Send;
            else return *error = "unknown command " + a, false;
        } else if (!havePrinter) {
            o->printer = a;
            havePrinter = true;
        } else {
            return *error = "unexpected argument " + a, false;
        }
    }
    if (o->command == Command::None) return *error = "no command given", false;
    if (!havePrinter) return *error = std::string(CommandWord(o->command)) + " needs a printer name", false;
    // havePayload alone is not enough: --text "" sets it and still leaves nothing to send.
    if (o->command == Command::Send && (!havePayload || o->payload.empty()))
        return *error = "send needs --text or --hex with at least one byte", false;
    return true;
}

}  // namespace kqclient
