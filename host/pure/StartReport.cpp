/*
 * Decides from facts gathered elsewhere whether the device came up, and explains to the user why
 * it did not. StartFailureLines picks the telling lines of one process out of a trace text, and
 * ExplainStart builds the message around such lines, or lists likely causes when it is given none.
 * The verdict comes from JudgeStart alone, so explanation and verdict cannot disagree. Nothing
 * here reads a file or the registry; the results depend on the arguments only.
 */
#include "StartReport.h"

#include "AsciiCase.h"

#include <cctype>
#include <cstdlib>

namespace kqhost {

namespace {

// Both markers are searched for with exact case anywhere in a line's text.
const char kStartIn[] = "[KQSD_SERVICECONTROL] start(IN)";
const char kStartOut[] = "[KQSD_SERVICECONTROL] start(OUT)";
const size_t kMaxLineChars = 300;

std::string Lower(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = kq::AsciiLower(c);
    return out;
}

bool SaysFailure(const std::string& text) {
    // The text is lowered first, so the words in the list must be written in lower case. They also
    // match inside longer words: "fail" finds "Failed" and "failure".
    const std::string t = Lower(text);
    for (const char* word : {"fail", "error", "can't", "cannot"})
        if (t.find(word) != std::string::npos) return true;
    return false;
}

// "hh:mm:ss.mmm  pid  tid cat file:line | text": the pid and the text.
bool SplitLine(const std::string& line, unsigned long* pid, std::string* text) {
    // The first bar divides the line; later ones stay part of the text.
    size_t bar = line.find(" | ");
    if (bar == std::string::npos) return false;
    // The first blank ends the time, and the run of digits after the blanks is the process id:
    // "10:15:30.123  4242  17 ..." gives 4242.
    size_t at = line.find(' ');
    if (at == std::string::npos || at > bar) return false;
    while (at < bar && line[at] == ' ') ++at;
    size_t end = at;
    while (end < bar && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    // No digits means the line has another layout. Ten digits are enough for the largest 32-bit
    // id, 4294967295.
    if (end == at || end - at > 10) return false;
    *pid = std::strtoul(line.substr(at, end - at).c_str(), nullptr, 10);
    *text = line.substr(bar + 3);
    return true;
}

std::string Readable(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, kMaxLineChars)) {
        unsigned char u = static_cast<unsigned char>(c);
        // Control characters, tabs included, become "?", so that text from the trace or the
        // registry stays on one line and cannot steer a console.
        out += u < 0x20 || u == 0x7F ? '?' : c;
    }
    if (text.size() > kMaxLineChars) out += "...";
    return out;
}

}  // namespace

// A mailbox that was there before the start outweighs one found afterwards, since the later one
// may still belong to the other device.
StartVerdict JudgeStart(const StartFacts& f) {
    if (f.inUseBefore) return StartVerdict::AlreadyRunning;
    return f.readyAfter ? StartVerdict::Started : StartVerdict::NotStarted;
}

// Returns no lines for a device that started. Otherwise the first line names the problem, and what
// follows depends on how much is known.
std::vector<std::string> ExplainStart(const StartFacts& f) {
    std::vector<std::string> out;
    const std::string mailbox = "\"" + f.mailbox + "\"";
    switch (JudgeStart(f)) {
    case StartVerdict::Started: return out;
    case StartVerdict::AlreadyRunning:
        out.push_back("another device is already running: its mailbox " + mailbox +
                      " exists (another kqhost, or the service eKQLocalDevice, or a process keeps the last one's "
                      "section open); this one is not started");
        return out;
    case StartVerdict::NotStarted: break;
    }
    out.push_back("the device did not start: its mailbox " + mailbox + " does not exist after the start");
    // The trace's own words end the report; the likely causes below are guesses for when there are
    // none.
    if (!f.traceLines.empty()) {
        out.push_back("the trace " + f.traceFile + " says:");
        for (const std::string& line : f.traceLines) out.push_back("  " + line);
        return out;
    }
    if (!f.traceFile.empty())
        out.push_back(f.traceRead ? "the trace " + f.traceFile + " tells nothing of this start (see its category mask)"
                                  : "the trace " + f.traceFile + " cannot be read");
    out.push_back("likely causes:");
    if (f.provider == StartFacts::ProviderMissing) {
        out.push_back("  no port provider: HKLM\\SOFTWARE\\ZARNO\\KQPrinter\\KQProvider\\LPT has no Path value");
    } else {
        // The path is shown only when it is known, and passes through Readable because it comes
        // from outside the program.
        out.push_back(f.provider == StartFacts::ProviderSet
                          ? "  the provider " + Readable(f.providerPath) +
                                " (value Path) cannot be loaded or did not start; a bad simulator configuration is "
                                "told above"
                          : "  the port provider named by the Path value cannot be loaded or did not start");
        out.push_back("  the device's communicator cannot be created (the ReceiverSize value, or memory)");
    }
    if (f.traceFile.empty())
        out.push_back("the device's own account of it: set EKQ_TRACE_FILE=FILE (or the TraceFile value) and start again");
    return out;
}

// Goes through the trace once and keeps the failure lines that follow the last start(IN) of this
// process. The result is empty when that start also reached its start(OUT), or when the process
// has no start in the trace.
std::vector<std::string> StartFailureLines(const std::string& trace, unsigned long pid, size_t maxLines) {
    std::vector<std::string> found;
    bool inStart = false;
    size_t begin = 0;
    while (begin < trace.size()) {
        size_t end = trace.find('\n', begin);
        // The last line may lack its newline; begin then moves past the end and the loop stops.
        if (end == std::string::npos) end = trace.size();
        std::string line = trace.substr(begin, end - begin);
        begin = end + 1;
        unsigned long linePid = 0;
        std::string text;
        // Other processes may write to the same trace, and lines without the expected layout are
        // passed over.
        if (!SplitLine(line, &linePid, &text) || linePid != pid) continue;
        // A trace with CR LF line ends leaves the CR here, which Readable would turn into a "?".
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // Process ids come round again: only lines after this process's own
        // start count, and a start that went through leaves nothing to tell.
        if (text.find(kStartIn) != std::string::npos || text.find(kStartOut) != std::string::npos) {
            // start(IN) opens a new attempt and start(OUT) closes it; both drop what was collected
            // before, including lines left by an earlier process with the same id.
            inStart = text.find(kStartIn) != std::string::npos;
            found.clear();
            continue;
        }
        if (inStart && SaysFailure(text)) found.push_back(Readable(text));
    }
    // The marker takes the last of the allowed places: with maxLines 3 and five matches the first
    // two are kept and the third reads "...". maxLines therefore has to be at least 1.
    if (found.size() > maxLines) {
        found.resize(maxLines);
        found.back() = "...";
    }
    return found;
}

}  // namespace kqhost
