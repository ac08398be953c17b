// Whether the device really started, and why not, from facts gathered
// around the start (StartCheck); no system calls, so it is tested alone.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace kqhost {

struct StartFacts {
    std::string mailbox;       // "KQReceiver@LocalDevice"
    bool inUseBefore = false;  // the mailbox's name was taken before the start
    bool readyAfter = false;   // after the start the mailbox opens as a sender opens it
    std::string traceFile;     // empty: no trace file set
    bool traceRead = false;    // it could be read
    std::vector<std::string> traceLines;  // the failure lines of this start (StartFailureLines)
    enum Provider { ProviderUnknown, ProviderMissing, ProviderSet } provider = ProviderUnknown;
    std::string providerPath;  // ProviderSet: the Path value as it stands
};

enum class StartVerdict { Started, NotStarted, AlreadyRunning };

StartVerdict JudgeStart(const StartFacts& facts);

// Lines for the user, without a prefix; none when the device started.
std::vector<std::string> ExplainStart(const StartFacts& facts);

// The trace lines of process pid that tell how its last start failed: from
// its last "start(IN)" on, those that say "fail", "error", "can't" or
// "cannot", at most maxLines, each cut to a readable length and without
// control characters. The text begins at the start of a line.
std::vector<std::string> StartFailureLines(const std::string& trace, unsigned long pid, size_t maxLines);

}  // namespace kqhost
