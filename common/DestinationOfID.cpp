/*
 * Remembers a request's sender name, packet id and command type under a newly counted id, so that
 * a later lookup by id can give them back. Add appends an entry, Find copies one out and Delete
 * frees it, while Release only overwrites the name and leaves the entry findable. The list has one
 * cursor shared by its walks, so each operation holds the lock until it is done with the entry.
 */
#include "DestinationOfID.h"

#include "AsciiCase.h"
#include "CommonTexts.h"
#include "Trace.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

const DWORD kLockWaitMs = 5000;
const char kReleased[] = "RELEASE";

} // namespace

uint32_t CDestinationOfID::SeedFromTick(uint32_t tickCount) {
    // Ticks above 0x7FFFFFFF are lowered by that amount: 0x80000005 gives 6, while 0x7FFFFFFF
    // stays as it is.
    return tickCount > 0x7FFFFFFFu ? tickCount - 0x7FFFFFFFu : tickCount;
}

CDestinationOfID::CDestinationOfID() : CDestinationOfID(GetTickCount()) {}

CDestinationOfID::CDestinationOfID(uint32_t tickCount) : m_counter(SeedFromTick(tickCount)) {
    m_DataList.reset(new (std::nothrow) CDataList<DestinationEntry>);
    if (!m_DataList) KQTRACE(KQ_CAT_LIB, kq::commtext::kDestinationsNoList);
}

CDestinationOfID::~CDestinationOfID() = default;

// Without a list there is nothing to lock: the operations fail as if the
// mutex could not be had.
CListLock<DestinationEntry> CDestinationOfID::Lock() {
    CListLock<DestinationEntry> lock(m_DataList.get(), kLockWaitMs);
    if (!lock) KQTRACE(KQ_CAT_LIB, kq::commtext::kDestinationsNoLock);
    return lock;
}

KqResult CDestinationOfID::Add(uint32_t* requestId, const char* srcName, uint32_t packetId, uint32_t commandType) {
    if (!requestId || !srcName) return KQ_FAILED;
    {
        auto lock = Lock();
        if (!lock) return KQ_FAILED;
        // The terminator must fit as well, so 31 characters pass and 32 are refused; the strcpy
        // below relies on this bound.
        if (strnlen(srcName, sizeof(DestinationEntry::srcName)) >= sizeof(DestinationEntry::srcName)) {
            KQTRACE(KQ_CAT_LIB, kq::commtext::kDestinationsNameTooLong);
            return KQ_FAILED;
        }
        std::unique_ptr<DestinationEntry> owned(new (std::nothrow) DestinationEntry{});
        DestinationEntry* entry = owned.get();
        if (entry && m_DataList->Append(entry)) {
            (void)owned.release();  // the list's now
            // The entry is linked while still zeroed; the lock keeps walks on other threads from
            // meeting it half-filled. The first id given is the seed plus one.
            entry->requestId = ++m_counter;
            std::strcpy(entry->srcName, srcName);
            entry->packetId = packetId;
            entry->commandType = commandType;
            *requestId = entry->requestId;
            return KQ_DONE;
        }
        // No id is spent on a request that was not recorded.
    }
    KQTRACE(KQ_CAT_LIB, kq::commtext::kDestinationsNoMemory);
    return KQ_FAILED;
}

KqResult CDestinationOfID::Find(uint32_t requestId, char* destination, uint32_t* packetId, uint32_t* commandType) {
    if (!destination || !packetId || !commandType) return KQ_FAILED;
    auto lock = Lock();
    if (!lock) return KQ_FAILED;
    for (DestinationEntry* e = m_DataList->First(); e; e = m_DataList->Next()) {
        if (e->requestId != requestId) continue;
        std::memcpy(destination, e->srcName, sizeof e->srcName);
        destination[sizeof e->srcName - 1] = '\0';
        *packetId = e->packetId;
        *commandType = e->commandType;
        return KQ_DONE;
    }
    return KQ_FAILED;
}

KqResult CDestinationOfID::Delete(uint32_t requestId) {
    KqResult removed = KQ_FAILED;
    {
        auto lock = Lock();
        if (!lock) return KQ_FAILED;
        for (DestinationEntry* e = m_DataList->First(); e; e = m_DataList->Next()) {
            if (e->requestId == requestId) {
                // This frees e and moves the cursor itself, so the walk must end here: e is
                // dangling, and Next could skip an element.
                m_DataList->UnlinkCursor();
                removed = KQ_DONE;
                break;
            }
        }
    }
    if (!removed) KQTRACE(KQ_CAT_LIB, kq::commtext::kDestinationsDeleteFailed, requestId);
    return removed;
}

void CDestinationOfID::Release(const char* name) {
    if (!name) return;
    auto lock = Lock();
    if (!lock) return;
    for (DestinationEntry* e = m_DataList->First(); e; e = m_DataList->Next()) {
        if (!kq::EqualNoCase(e->srcName, name)) continue;
        KQTRACE(KQ_CAT_LIB, kq::commtext::kDestinationsRelease, name, e->requestId);
        // sizeof counts the terminator, so eight bytes are copied and the name ends right after
        // the marker. The walk goes on, since one name may have several entries.
        std::memcpy(e->srcName, kReleased, sizeof kReleased);
    }
}

unsigned CDestinationOfID::Count() {
    auto lock = Lock();
    // 0 also stands for a lock that was not had.
    return lock ? m_DataList->Count() : 0;
}

bool CDestinationOfID::IsReleasedName(const char* name) { return kq::EqualNoCase(name, kReleased); }
