// Handle count, private committed bytes and working set of this process, for
// leak checks.
#pragma once

struct ProcessStats {
    unsigned long handles = 0;
    unsigned long privateBytes = 0;
    unsigned long workingSet = 0;
};

// Wine answers 0 to GetProcessHandleCount and to PrivateUsage, so each falls
// back to a source that Wine does fill in.
ProcessStats ReadProcessStats();
