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
    // Version 1 and later: how the job was followed, what it said at the end.
    uint32_t version = 0;
    uint32_t impressions = 0xFFFFFFFFu;  // unknown
    uint32_t followed = 0;
    std::string reasons;  // job-state-reasons, comma separated
    std::string message;  // the printer's status-message, UTF-8
    std::string tail;     // bytes of a later version this client does not read, as they came
};

// The job reply of an IPP send: its first 16 bytes and, when they are there,
// the versioned part; false when there are fewer than 16 bytes.
bool DecodeJob(const std::string& bytes, JobView* out);
// The printer refused the job: an IPP error status (0x0400 and above).
bool JobRefused(const JobView& job);
std::string FollowedName(uint32_t followed);  // "ended", "bound passed", ...
std::string JobStateName(uint32_t state);   // "processing", ... or ""
std::string IppStatusName(uint32_t status); // "successful-ok", ... or ""

// "  label        : value" as every line of the people output.
std::string Labelled(const std::string& label, const std::string& value);

}  // namespace kqclient
