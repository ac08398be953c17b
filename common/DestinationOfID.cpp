#include "DestinationOfID.h"

#include "AsciiCase.h"
#include "Trace.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace {

const DWORD kLockWaitMs = 5000;
const char kReleased[] = "RELEASE";

// An abandoned wait still hands us the mutex; the list is only ever touched
// in whole steps under it, so it is as consistent as its last owner left it.
bool Locked(DWORD waitResult) { return waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED; }

} // namespace

uint32_t CDestinationOfID::SeedFromTick(uint32_t tickCount) {
    return tickCount > 0x7FFFFFFFu ? tickCount - 0x7FFFFFFFu : tickCount;
}

CDestinationOfID::CDestinationOfID() : CDestinationOfID(GetTickCount()) {}

CDestinationOfID::CDestinationOfID(uint32_t tickCount) : m_counter(SeedFromTick(tickCount)) {
    m_DataList = new (std::nothrow) CDataList<DestinationEntry>;
    if (!m_DataList) KQTRACE(KQ_CAT_LIB, "[eKQAPI:COMMON] [CDestinationOfID] can't m_DataList create");
}

CDestinationOfID::~CDestinationOfID() { delete m_DataList; }

// Without a list there is nothing to lock: the operations fail as if the
// mutex could not be had.
bool CDestinationOfID::Lock() {
    if (m_DataList && Locked(m_DataList->Wait(kLockWaitMs))) return true;
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:COMMON] [CDestinationOfID] can't get Mutex");
    return false;
}

KqResult CDestinationOfID::Add(uint32_t* requestId, const char* srcName, uint32_t packetId, uint32_t commandType) {
    if (!requestId || !srcName) return KQ_FAILED;
    if (!Lock()) return KQ_FAILED;
    if (strnlen(srcName, sizeof(DestinationEntry::srcName)) >= sizeof(DestinationEntry::srcName)) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:COMMON] [CDestinationOfID] too long srcName");
        m_DataList->Unlock();
        return KQ_FAILED;
    }
    DestinationEntry* entry = new (std::nothrow) DestinationEntry{};
    if (!entry || !m_DataList->Append(entry)) {
        // No id is spent on a request that was not recorded.
        delete entry;
        m_DataList->Unlock();
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:COMMON] [CDestinationOfID] no memory for an entry");
        return KQ_FAILED;
    }
    entry->requestId = ++m_counter;
    std::strcpy(entry->srcName, srcName);
    entry->packetId = packetId;
    entry->commandType = commandType;
    *requestId = entry->requestId;
    m_DataList->Unlock();
    return KQ_DONE;
}

KqResult CDestinationOfID::Find(uint32_t requestId, char* destination, uint32_t* packetId, uint32_t* commandType) {
    if (!destination || !packetId || !commandType) return KQ_FAILED;
    if (!Lock()) return KQ_FAILED;
    KqResult found = KQ_FAILED;
    for (DestinationEntry* e = m_DataList->First(); e; e = m_DataList->Next()) {
        if (e->requestId != requestId) continue;
        std::memcpy(destination, e->srcName, sizeof e->srcName);
        destination[sizeof e->srcName - 1] = '\0';
        *packetId = e->packetId;
        *commandType = e->commandType;
        found = KQ_DONE;
        break;
    }
    m_DataList->Unlock();
    return found;
}

KqResult CDestinationOfID::Delete(uint32_t requestId) {
    if (!Lock()) return KQ_FAILED;
    KqResult removed = KQ_FAILED;
    for (DestinationEntry* e = m_DataList->First(); e; e = m_DataList->Next()) {
        if (e->requestId == requestId) {
            m_DataList->UnlinkCursor();
            removed = KQ_DONE;
            break;
        }
    }
    m_DataList->Unlock();
    if (!removed) KQTRACE(KQ_CAT_LIB, "[eKQAPI:COMMON] [CDestinationOfID] delete %d failed", static_cast<int>(requestId));
    return removed;
}

void CDestinationOfID::Release(const char* name) {
    if (!name) return;
    if (!Lock()) return;
    for (DestinationEntry* e = m_DataList->First(); e; e = m_DataList->Next()) {
        if (!kq::EqualNoCase(e->srcName, name)) continue;
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:COMMON] [CDestinationOfID] release:%s requestId:%d", name,
                static_cast<int>(e->requestId));
        std::memcpy(e->srcName, kReleased, sizeof kReleased);
    }
    m_DataList->Unlock();
}

unsigned CDestinationOfID::Count() {
    if (!Lock()) return 0;
    unsigned n = m_DataList->Count();
    m_DataList->Unlock();
    return n;
}

bool CDestinationOfID::IsReleasedName(const char* name) { return kq::EqualNoCase(name, kReleased); }
