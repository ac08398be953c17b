/*
 * Sorts replies by claimed size and keeps the ids already answered in a small ring.
 */
#include "ReplyPolicy.h"

namespace kqdev {

Fetch ForClaim(uint32_t claimed) {
    if (claimed <= kMaxReplyBytes) return Fetch::Keep;
    if (claimed <= kMaxDiscardBytes) return Fetch::Discard;
    return Fetch::Leave;
}

bool CAnsweredOnce::AnswerOnce(uint32_t id) {
    for (unsigned i = 0; i < kKept; ++i)
        if (m_used[i] && m_ids[i] == id) return true;
    // Overwrites whatever the slot holds: with eight slots, a ninth new id pushes out the first.
    m_ids[m_next] = id;
    m_used[m_next] = true;
    m_next = (m_next + 1) % kKept;
    return false;
}

bool CAnsweredOnce::Take(uint32_t id) {
    for (unsigned i = 0; i < kKept; ++i)
        if (m_used[i] && m_ids[i] == id) {
            m_used[i] = false;
            return true;
        }
    return false;
}

}  // namespace kqdev
