#include "RegistSendId.h"

#include "Trace.h"

#include <windows.h>

#include <new>

namespace {

const DWORD kLockWaitMs = 5000;

bool Locked(DWORD waitResult) { return waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED; }

} // namespace

CRegistSendId::CRegistSendId() {
    m_DataList = new (std::nothrow) CDataList<SendIdEntry>;
    if (!m_DataList) KQTRACE(KQ_CAT_LIB, "[CRegistSendId] can't create dataList");
}

CRegistSendId::~CRegistSendId() { delete m_DataList; }

// Without a list the registry behaves as if its lock could not be had.
bool CRegistSendId::Lock() {
    if (m_DataList && Locked(m_DataList->Wait(kLockWaitMs))) return true;
    KQTRACE(KQ_CAT_LIB, "[CRegistSendId] can't get Mutex");
    return false;
}

KqResult CRegistSendId::Add(uint32_t requestId, uint32_t sendId) {
    if (!Lock()) return KQ_FAILED;
    SendIdEntry* entry = new (std::nothrow) SendIdEntry{sendId, requestId};
    bool added = entry && m_DataList->Append(entry);
    if (!added) delete entry;
    m_DataList->Unlock();
    if (!added) KQTRACE(KQ_CAT_LIB, "[CRegistSendId] no memory for an entry");
    return KqResultOf(added);
}

KqResult CRegistSendId::Find(uint32_t requestId, uint32_t* sendId) {
    if (!sendId) return KQ_FAILED;
    if (!Lock()) return KQ_FAILED;
    KqResult found = KQ_FAILED;
    for (SendIdEntry* e = m_DataList->First(); e; e = m_DataList->Next()) {
        if (e->requestId == requestId) {
            *sendId = e->sendId;
            found = KQ_DONE;
            break;
        }
    }
    m_DataList->Unlock();
    return found;
}

KqResult CRegistSendId::Remove(uint32_t requestId) {
    if (!Lock()) return KQ_FAILED;
    KqResult removed = KQ_FAILED;
    for (SendIdEntry* e = m_DataList->First(); e; e = m_DataList->Next()) {
        if (e->requestId == requestId) {
            m_DataList->UnlinkCursor();
            removed = KQ_DONE;
            break;
        }
    }
    m_DataList->Unlock();
    return removed;
}

unsigned CRegistSendId::Count() {
    if (!Lock()) return 0;
    unsigned n = m_DataList->Count();
    m_DataList->Unlock();
    return n;
}
