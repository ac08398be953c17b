/*
 * Keeps pairs of request id and send id in one list shared between threads. Each operation takes
 * the list's lock through Lock() and holds it for its whole walk, since First and Next move a
 * cursor kept in the list. A lock that cannot be had makes the operation fail instead of waiting
 * forever.
 */
#include "RegistSendId.h"

#include "DeviceTexts.h"
#include "Trace.h"

#include <windows.h>

#include <new>

namespace {

const DWORD kLockWaitMs = 5000;

} // namespace

CRegistSendId::CRegistSendId() : m_dataList(new (std::nothrow) CDataList<SendIdEntry>) {
    if (!m_dataList) KQTRACE(KQ_CAT_LIB, kqdev::text::kSendIdsNoList);
}

CRegistSendId::~CRegistSendId() = default;

// Without a list the registry behaves as if its lock could not be had.
CListLock<SendIdEntry> CRegistSendId::Lock() {
    CListLock<SendIdEntry> lock(m_dataList.get(), kLockWaitMs);
    if (!lock) KQTRACE(KQ_CAT_LIB, kqdev::text::kSendIdsNoLock);
    return lock;
}

// Duplicates are not looked for: Find and Remove act on the first match of their walk only.
KqResult CRegistSendId::Add(uint32_t requestId, uint32_t sendId) {
    bool added = false;
    {
        auto lock = Lock();
        if (!lock) return KQ_FAILED;
        std::unique_ptr<SendIdEntry> entry(new (std::nothrow) SendIdEntry{sendId, requestId});
        // The entry stays ours until Append succeeds, so a failed append frees it.
        added = entry && m_dataList->Append(entry.get());
        if (added) (void)entry.release();  // the list's now
    }
    if (!added) KQTRACE(KQ_CAT_LIB, kqdev::text::kSendIdsNoMemory);
    return KqResultOf(added);
}

KqResult CRegistSendId::Find(uint32_t requestId, uint32_t* sendId) {
    if (!sendId) return KQ_FAILED;
    auto lock = Lock();
    if (!lock) return KQ_FAILED;
    for (SendIdEntry* e = m_dataList->First(); e; e = m_dataList->Next()) {
        if (e->requestId == requestId) {
            *sendId = e->sendId;
            return KQ_DONE;
        }
    }
    return KQ_FAILED;
}

KqResult CRegistSendId::Remove(uint32_t requestId) {
    auto lock = Lock();
    if (!lock) return KQ_FAILED;
    for (SendIdEntry* e = m_dataList->First(); e; e = m_dataList->Next()) {
        if (e->requestId == requestId) {
            // The cursor still stands on the entry just matched; another First or Next before this
            // would unlink the wrong one.
            m_dataList->UnlinkCursor();
            return KQ_DONE;
        }
    }
    return KQ_FAILED;
}

unsigned CRegistSendId::Count() {
    auto lock = Lock();
    // 0 can also mean that the lock was not had.
    return lock ? m_dataList->Count() : 0;
}
