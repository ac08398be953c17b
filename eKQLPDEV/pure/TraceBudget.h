// Trace lines for what can repeat without end (a provider that keeps
// answering wrongly): a burst of them, then one per interval. The lines
// held back are counted, so the next one written can say how many went
// untold. No system calls: the caller gives the time.
#pragma once
#include <cstdint>

namespace kqdev {

class CTraceBudget {
public:
    CTraceBudget(unsigned burst, uint32_t intervalMs) : m_burst(burst), m_intervalMs(intervalMs), m_left(burst) {}
    // True when a line may be written at nowMs (a tick count: it may wrap);
    // then *held is the number refused since the last one allowed.
    bool Take(uint32_t nowMs, unsigned* held);

private:
    unsigned m_burst;
    uint32_t m_intervalMs;
    unsigned m_left;
    uint32_t m_since = 0;  // the time the next line's allowance counts from
    bool m_started = false;
    unsigned m_held = 0;
};

}  // namespace kqdev
