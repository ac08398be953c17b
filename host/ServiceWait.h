// Waiting for the service to reach a state, as sc and services.msc do:
// polled, with a bound.
#pragma once
#include <windows.h>

namespace kqhost {

const DWORD kStopWaitMs = 30000;
// The host's own start is bounded at 60 s (ServiceTiming); a little more here.
const DWORD kStartWaitMs = 70000;

struct ServiceWaited {
    bool reached = false;
    SERVICE_STATUS_PROCESS status = {};
};

// Until the service is in state, or has stopped, or the bound has passed;
// the handle needs SERVICE_QUERY_STATUS.
ServiceWaited WaitForState(SC_HANDLE service, DWORD state, DWORD boundMs);

}  // namespace kqhost
