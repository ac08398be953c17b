// A send's way through the printer, in the parts that need no system call:
// what the printer says about taking jobs, the document format chosen from
// that and the mapping, the job's progress from Print-Job and
// Get-Job-Attributes answers, and the notification's bytes (KQPIPP.h).
// No Windows headers.
#pragma once
#include "IppWire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kqipp {

struct PrinterJobFacts {
    std::vector<std::string> formats;  // document-format-supported; empty: not given
    bool acceptingKnown = false;
    bool accepting = true;
    std::string stateMessage;          // printer-state-message
};

PrinterJobFacts JobFactsOf(const Response& r);

// The mapping's format when the printer lists it or lists none, else
// application/octet-stream when it lists that, else the mapping's all the
// same (the printer's refusal then says why). Formats compare without
// letter case and parameters. mapped: empty for the default.
std::string ChooseFormat(const std::string& mapped, const PrinterJobFacts& facts);

struct JobProgress {
    int32_t jobId = 0;
    int32_t state = 0;
    std::vector<std::string> reasons;
    int64_t impressions = -1;  // -1: not given
};

// What a Print-Job or Get-Job-Attributes answer says of the job (its job
// group); values it leaves out keep what was known.
void UpdateJob(const Response& r, JobProgress* job);
// canceled, aborted, completed
bool JobEnded(int32_t state);

struct JobNotice {
    JobProgress job;
    uint16_t ippStatus = 0;
    std::string message;
    uint32_t bytesSent = 0;
    uint32_t followed = 0;  // kqpipp::FollowEnd
};

// The notification's bytes, in the layout of KQPIPP.h.
std::vector<uint8_t> JobNoticeBytes(const JobNotice& n);

}  // namespace kqipp
