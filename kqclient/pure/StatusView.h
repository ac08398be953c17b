// A printer's status and a send's job reply as people and programs read
// them: the IPP provider's "key=value;" text as labelled fields (state,
// reasons with their severity, supplies with their levels, message, and any
// key this client does not know as it stands), its 16-byte job reply as
// job id, state, IPP status and bytes. No system calls; texts are UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kqclient {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

struct Supply {
    unsigned index = 0;
    std::string name, type, color;
    bool haveLevel = false;
    int level = 0;      // 0..100 percent; -1 none, -2 unknown, -3 some left
    KeyValues other;    // marker<i>.<key> this client does not know
};

struct IppStatus {
    std::string state;
    std::vector<std::string> reasons;
    std::string message;
    bool haveAccepting = false, accepting = false;
    std::string jobs;
    std::vector<Supply> supplies;
    KeyValues other;  // keys this client does not know, in the order given
};

// True when the text is "key=value;" pairs from its first byte to its last.
bool ParseIppStatus(const std::string& text, IppStatus* out);

// "error", "warning" or "report" from the reason's suffix; "" for none.
std::string ReasonSeverity(const std::string& reason);

// "[#######...]  75%", or the meaning of the negative levels.
std::string LevelText(int level);

// The lines of the status fields, each "  label : value" as the rest of the
// people output, without a trailing newline.
std::vector<std::string> IppStatusLines(const IppStatus& status);

struct JobView {
    uint32_t jobId = 0, jobState = 0, ippStatus = 0, bytesSent = 0;
    std::string tail;  // bytes after the first 16, kept as they came
};

// The job reply of an accepted IPP send: its first 16 bytes; false when fewer.
bool DecodeJob(const std::string& bytes, JobView* out);
std::string JobStateName(uint32_t state);   // "processing", ... or ""
std::string IppStatusName(uint32_t status); // "successful-ok", ... or ""

// "  label        : value" as every line of the people output.
std::string Labelled(const std::string& label, const std::string& value);

}  // namespace kqclient
