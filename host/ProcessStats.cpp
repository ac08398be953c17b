#include "ProcessStats.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <vector>

namespace {

// Entries of the system handle table that belong to this process; 0 when
// the table cannot be read.
DWORD CountOwnHandles() {
    typedef LONG(NTAPI * QuerySystem)(ULONG, PVOID, ULONG, PULONG);
    struct Entry {
        PVOID object;
        ULONG_PTR pid;
        ULONG_PTR handle;
        ULONG access;
        USHORT creatorBackTrace;
        USHORT type;
        ULONG attributes;
        ULONG reserved;
    };
    const ULONG kExtendedHandleInformation = 64;
    const LONG kLengthMismatch = static_cast<LONG>(0xC0000004L);
    QuerySystem query = reinterpret_cast<QuerySystem>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return 0;
    std::vector<unsigned char> buffer(64 * 1024);
    for (int tries = 0; tries < 8; ++tries) {
        ULONG needed = 0;
        LONG status = query(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == kLengthMismatch) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (status != 0 || buffer.size() < 2 * sizeof(ULONG_PTR)) return 0;
        ULONG_PTR count = *reinterpret_cast<ULONG_PTR*>(buffer.data());
        size_t room = (buffer.size() - 2 * sizeof(ULONG_PTR)) / sizeof(Entry);
        if (count > room) count = room;
        const Entry* e = reinterpret_cast<const Entry*>(buffer.data() + 2 * sizeof(ULONG_PTR));
        DWORD own = 0;
        const ULONG_PTR pid = GetCurrentProcessId();
        for (ULONG_PTR i = 0; i < count; ++i)
            if (e[i].pid == pid) ++own;
        return own;
    }
    return 0;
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
