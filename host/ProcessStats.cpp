#include "ProcessStats.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>

namespace kqhost {

namespace {

// Handles of this process, slot by slot in its own handle table. Not from the
// system-wide handle list: Wine 8's wineserver can crash while it builds that
// list as other processes start and end, and every process of the prefix that
// is waiting at that moment then waits for good.
DWORD CountOwnHandles() {
    // Handle values are multiples of 4 and new handles take the lowest free
    // slot, so this many unused slots in a row end the table.
    const ULONG_PTR kUnusedRun = 1024;
    const ULONG_PTR kLastValue = 0x01000000;
    DWORD count = 0;
    ULONG_PTR unused = 0;
    for (ULONG_PTR value = 4; value <= kLastValue && unused < kUnusedRun; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            unused = 0;
        } else {
            ++unused;
        }
    }
    return count;
}

// Committed private pages, from a walk of the address space.
unsigned long PrivateCommitted() {
    unsigned long total = 0;
    MEMORY_BASIC_INFORMATION info;
    const char* at = nullptr;
    while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += static_cast<unsigned long>(info.RegionSize);
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

} // namespace

ProcessStats ReadProcessStats() {
    ProcessStats s;
    DWORD handles = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &handles) || handles == 0) handles = CountOwnHandles();
    s.handles = handles;
    PROCESS_MEMORY_COUNTERS_EX mem = {};
    mem.cb = sizeof mem;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem);
    s.privateBytes = static_cast<unsigned long>(mem.PrivateUsage);
    if (s.privateBytes == 0) s.privateBytes = PrivateCommitted();
    s.workingSet = static_cast<unsigned long>(mem.WorkingSetSize);
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        s.cpuMs = static_cast<unsigned long>((ticks(kernel) + ticks(user)) / 10000);
    }
    return s;
}

}  // namespace kqhost
