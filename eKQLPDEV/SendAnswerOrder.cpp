#include "SendAnswerOrder.h"

#include "KqAssert.h"
#include "Request.h"

void CSendAnswerOrder::Open(uint32_t requestId) {
    CCriticalSectionLock lock(&m_lock, true);
    KQ_ASSERT(!m_open && !m_kept.record);
    m_open = true;
    m_requestId = requestId;
}

CSendAnswerOrder::Kept CSendAnswerOrder::Close() {
    CCriticalSectionLock lock(&m_lock, true);
    Kept kept = m_kept;
    m_kept = Kept{nullptr, 0};
    m_open = false;
    return kept;
}

CSendAnswerOrder::Verdict CSendAnswerOrder::Hold(CRequest* record, uint32_t sendId) {
    CCriticalSectionLock lock(&m_lock, true);
    if (!m_open || record->requestId != m_requestId) return Verdict::Go;
    if (m_kept.record) return Verdict::Duplicate;
    m_kept = Kept{record, sendId};
    return Verdict::Kept;
}
