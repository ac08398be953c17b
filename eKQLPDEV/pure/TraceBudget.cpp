/*
 * Turns the ticks since m_since into allowance, up to the burst, then spends one line or counts a
 * refusal.
 */
#include "TraceBudget.h"

namespace kqdev {

bool CTraceBudget::Take(uint32_t nowMs, unsigned* held) {
    if (!m_started || m_left >= m_burst) {
        // A full budget saves nothing up.
        m_started = true;
        m_since = nowMs;
    } else if (m_intervalMs) {
        const uint32_t earned = (nowMs - m_since) / m_intervalMs;
        if (earned) {
            const unsigned room = m_burst - m_left;
            m_left += earned < room ? earned : room;
            // Only whole intervals are used up: at 1000 ms each, 2500 elapsed earn 2 and leave 500
            // counting.
            m_since += earned * m_intervalMs;
        }
    }
    if (!m_left) {
        ++m_held;
        return false;
    }
    --m_left;
    *held = m_held;
    m_held = 0;
    return true;
}

}  // namespace kqdev
