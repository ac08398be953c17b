// Handle count, private committed bytes, working set and CPU time used of
// this process, for leak checks and for what an idle host costs.
#pragma once

namespace kqhost {

struct ProcessStats {
    unsigned long handles = 0;
    unsigned long privateBytes = 0;
    unsigned long workingSet = 0;
    unsigned long cpuMs = 0;  // user and kernel time of all its threads so far
};

// Wine answers 0 to GetProcessHandleCount and to PrivateUsage, so each falls
// back to a source that Wine does fill in.
ProcessStats ReadProcessStats();

}  // namespace kqhost
