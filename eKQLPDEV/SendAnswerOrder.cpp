/*
 * One lock covers the window flag, its request id and the kept record, so a reply is either kept
 * before Close and returned by it, or finds the window shut and gets Go.
 */
#include "SendAnswerOrder.h"

#include "KqAssert.h"
#include "Request.h"

void CSendAnswerOrder::Open(uint32_t requestId) {
    auto held = m_lock.Lock();
    KQ_ASSERT(!m_open && !m_kept.record);
    m_open = true;
    m_requestId = requestId;
}

CSendAnswerOrder::Kept CSendAnswerOrder::Close() {
    auto held = m_lock.Lock();
    Kept kept{std::move(m_kept.record), m_kept.sendId};
    m_kept.sendId = 0;
    m_open = false;
    return kept;
}

CSendAnswerOrder::Verdict CSendAnswerOrder::Hold(std::unique_ptr<CRequest>& record, uint32_t sendId) {
    auto held = m_lock.Lock();
    // With Go the record stays with the caller.
    if (!m_open || record->requestId != m_requestId) return Verdict::Go;
    if (m_kept.record) return Verdict::Duplicate;
    m_kept = Kept{std::move(record), sendId};
    return Verdict::Kept;
}
