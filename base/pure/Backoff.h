// Pauses that double from a first length up to a most, for retrying what
// another party refuses without spinning on it.
#pragma once
#include <cstdint>

class CBackoff {
public:
    CBackoff(uint32_t firstMs, uint32_t mostMs) : m_first(firstMs), m_most(mostMs), m_next(firstMs) {}
    // The pause to make now; the next one is twice as long, up to the most.
    uint32_t Next() {
        uint32_t now = m_next;
        m_next = m_next > m_most / 2 ? m_most : m_next * 2;
        return now;
    }
    void Reset() { m_next = m_first; }
    // True while no pause has been taken since construction or Reset.
    bool Fresh() const { return m_next == m_first; }

private:
    uint32_t m_first;
    uint32_t m_most;
    uint32_t m_next;
};
