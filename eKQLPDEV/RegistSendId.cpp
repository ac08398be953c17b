#include "RegistSendId.h"

#include "DeviceTexts.h"
#include "Trace.h"

#include <windows.h>

#include <new>

namespace {

const DWORD kLockWaitMs = 5000;

} // namespace

CRegistSendId::CRegistSendId() {
    m_DataList = new (std::nothrow) CDataList<SendIdEntry>;
    if (!m_DataList) KQTRACE(KQ_CAT_LIB, devtext::kSendIdsNoList);
}

CRegistSendId::~CRegistSendId() { delete m_DataList; }

// Without a list the registry behaves as if its lock could not be had.
CListLock<SendIdEntry> CRegistSendId::Lock() {
    CListLock<SendIdEntry> lock(m_DataList, kLockWaitMs);
    if (!lock) KQTRACE(KQ_CAT_LIB, devtext::kSendIdsNoLock);
    return lock;
}

KqResult CRegistSendId::Add(uint32_t requestId, uint32_t sendId) {
    bool added = false;
    {
        auto lock = Lock();
        if (!lock) return KQ_FAILED;
        SendIdEntry* entry = new (std::nothrow) SendIdEntry{sendId, requestId};
        added = entry && m_DataList->Append(entry);
        if (!added) delete entry;
    }
    if (!added) KQTRACE(KQ_CAT_LIB, devtext::kSendIdsNoMemory);
    return KqResultOf(added);
}

KqResult CRegistSendId::Find(uint32_t requestId, uint32_t* sendId) {
    if (!sendId) return KQ_FAILED;
    auto lock = Lock();
    if (!lock) return KQ_FAILED;
    for (SendIdEntry* e = m_DataList->First(); e; e = m_DataList->Next()) {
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
    for (SendIdEntry* e = m_DataList->First(); e; e = m_DataList->Next()) {
        if (e->requestId == requestId) {
            m_DataList->UnlinkCursor();
            return KQ_DONE;
        }
    }
    return KQ_FAILED;
}

unsigned CRegistSendId::Count() {
    auto lock = Lock();
    return lock ? m_DataList->Count() : 0;
}
