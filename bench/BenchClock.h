// The performance counter, read as nanoseconds. One clock for all processes
// of a run, so start and end times of different children can be compared.
#pragma once
#include "UniqueHandle.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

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

// A named event created and closed at once: a point that a wineserver debug
// log shows as one create_event line, for counting the requests between two.
inline void Landmark(const std::string& tag, const char* edge) {
    if (tag.empty()) return;
    kq::UniqueKernelHandle e(CreateEventA(nullptr, TRUE, FALSE, ("KQWS_" + tag + "_" + edge).c_str()));
}

// Times n round trips of one. `one` returns an error text, or "" when the
// round trip completed; `failures` is read at the end (answers that came
// back but were not the expected kind). The result is the line a worker
// prints: "done <start> <end> <failures> <ns>..." or the first error.
// A mark tag puts landmarks "begin" and "end" around the round trips.
template <class RoundTrip>
std::string TimedRun(unsigned long n, RoundTrip one, const unsigned* failures = nullptr,
                     const std::string& mark = std::string()) {
    std::vector<uint64_t> ns;
    ns.reserve(n);
    Landmark(mark, "begin");
    const uint64_t start = NowNs();
    for (unsigned long i = 0; i < n; ++i) {
        const uint64_t t0 = NowNs();
        std::string error = one(i);
        if (!error.empty()) return error;
        ns.push_back(NowNs() - t0);
    }
    const uint64_t end = NowNs();
    Landmark(mark, "end");
    std::string out = "done " + std::to_string(start) + " " + std::to_string(end) + " " +
                      std::to_string(failures ? *failures : 0u);
    for (uint64_t v : ns) out += " " + std::to_string(v);
    return out;
}

}  // namespace kqbench
