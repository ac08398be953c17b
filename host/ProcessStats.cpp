#include "ProcessStats.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>

namespace {

// Handles of this process, found by asking for each handle value in turn.
// Not the system handle table: Wine 8's server walks an empty handle table
// of another process past its end while it answers that query, and crashes,
// taking every process of the prefix with it. Handle values are multiples
// of 4 handed out lowest first, so a long run of unused values ends the count.
DWORD CountOwnHandles() {
    const uintptr_t kStep = 4;
    const unsigned kUnusedRun = 4096;
    const uintptr_t kLast = 1u << 24;
    DWORD own = 0;
    unsigned unused = 0;
    for (uintptr_t value = kStep; value < kLast && unused < kUnusedRun; value += kStep) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++own;
            unused = 0;
        } else {
            ++unused;
        }
    }
    return own;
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
