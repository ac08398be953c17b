// Starts the device and tells whether it really started: whether its mailbox
// was free before and is there after, opened as a client module opens it,
// and, when not, what the trace and the registry tell (StartReport judges).
#pragma once
#include "DeviceHost.h"
#include "StartReport.h"

#include <string>

namespace kqhost {

struct StartOutcome {
    std::string serviceName;  // as the device reports it
    bool attempted = false;   // false: another device held the mailbox name, so no start was made
    int rc = 0;               // the start's result when attempted (0 even for a failed start)
    StartFacts facts;
    StartVerdict verdict = StartVerdict::NotStarted;
};

// A second device is not started at all: its provider could disturb the
// ports of the one already serving them.
StartOutcome StartDevice(DeviceHost& device);

}  // namespace kqhost
