// Latency samples and their summary figures. No system calls: the numbers
// come in as nanoseconds from whoever measured them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kqbench {

struct Summary {
    size_t count = 0;
    double medianUs = 0;
    double p99Us = 0;
    double perSecond = 0;  // requests per second of wall time, when known
};

class Samples {
public:
    void Add(uint64_t ns) { m_ns.push_back(ns); }
    void Append(const std::vector<uint64_t>& ns) { m_ns.insert(m_ns.end(), ns.begin(), ns.end()); }
    // Wall time during which `requests` requests of this set were done.
    void AddWall(uint64_t ns, uint64_t requests) {
        m_wallNs += ns;
        m_wallRequests += requests;
    }
    size_t Count() const { return m_ns.size(); }
    Summary Summarize() const;

private:
    std::vector<uint64_t> m_ns;
    uint64_t m_wallNs = 0;
    uint64_t m_wallRequests = 0;
};

// Nearest-rank percentile (0 < p <= 100) of sorted values; 0 when empty.
uint64_t Percentile(const std::vector<uint64_t>& sorted, double p);

// "123 456 789" -> numbers; false on anything that is not a number.
bool ParseNumbers(const std::string& text, std::vector<uint64_t>& out);

}  // namespace kqbench
