/*
 * Turns nanosecond samples into median, 99th percentile and rate, and reads number lists from
 * text.
 */
#include "Samples.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kqbench {

uint64_t Percentile(const std::vector<uint64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    // Of 5 values the median has rank ceil(2.5) = 3, so it is sorted[2], always a measured value
    // and never an average.
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    if (rank < 1) rank = 1;
    if (rank > sorted.size()) rank = sorted.size();
    return sorted[rank - 1];
}

Summary Samples::Summarize() const {
    Summary s;
    std::vector<uint64_t> sorted = m_ns;
    std::sort(sorted.begin(), sorted.end());
    s.count = sorted.size();
    s.medianUs = static_cast<double>(Percentile(sorted, 50)) / 1000.0;
    s.p99Us = static_cast<double>(Percentile(sorted, 99)) / 1000.0;
    // 2000 requests in 500,000,000 ns give 4000 per second; without wall time the rate stays 0.
    if (m_wallNs) s.perSecond = static_cast<double>(m_wallRequests) * 1e9 / static_cast<double>(m_wallNs);
    return s;
}

bool ParseNumbers(const std::string& text, std::vector<uint64_t>& out) {
    const char* p = text.c_str();
    for (;;) {
        while (*p == ' ') ++p;
        if (!*p) return true;
        char* end = nullptr;
        unsigned long long v = std::strtoull(p, &end, 10);
        // "12x" and "-" are refused. Numbers read before the bad one stay in out, which is
        // appended to.
        if (end == p || (*end && *end != ' ')) return false;
        out.push_back(v);
        p = end;
    }
}

}  // namespace kqbench
