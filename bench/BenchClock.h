// The performance counter, read as nanoseconds. One clock for all processes
// of a run, so start and end times of different children can be compared.
#pragma once
#include <windows.h>

#include <cstdint>

namespace kqbench {

inline uint64_t NowNs() {
    static const double nsPerTick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1e9 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<uint64_t>(static_cast<double>(c.QuadPart) * nsPerTick);
}

}  // namespace kqbench
