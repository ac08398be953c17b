#include "Mailbox.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "MailboxRing.h"
#include "MailboxSecurity.h"
#include "TermServ.h"
#include "CommonTexts.h"
#include "Trace.h"
#include "ViewGuard.h"

namespace {
const size_t kObjectName = 128;

// prefix + part + base into out; false when it does not fit.
bool ObjectName(char* out, const char* part, const char* base, int scope) {
    size_t p = strlen(part), b = strlen(base);
    if (p + b + 1 > kObjectName) return false;
    memcpy(out, part, p);
    memcpy(out + p, base, b + 1);
    return AddSessionPrefix(out, kObjectName, scope) != nullptr;
}

// What an opener needs of each object, and no more: the creator's DACL
// grants no more to other accounts.
const DWORD kOpenMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;
const DWORD kOpenEventAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;
const DWORD kOpenSectionAccess = FILE_MAP_READ | FILE_MAP_WRITE;
}  // namespace

namespace {
// A wait for the mutex that did not have it, as a result code.
MailboxResult NotHeld(LockOutcome o) {
    if (o == LockOutcome::TimedOut) return MAILBOX_BUSY;
    if (o == LockOutcome::Stopped) return MAILBOX_STOPPED;
    return MAILBOX_OBJECT_FAILED;
}
// The ring's verdict on a write, as the mailbox reports it.
MailboxResult FromRing(kq::ring::RingResult r) {
    switch (r) {
    case kq::ring::RING_OK: return MAILBOX_OK;
    case kq::ring::RING_TOO_LONG: return MAILBOX_TOO_LONG;
    case kq::ring::RING_FULL: return MAILBOX_FULL;
    case kq::ring::RING_EMPTY: return MAILBOX_EMPTY;
    case kq::ring::RING_DAMAGED: break;
    }
    return MAILBOX_DAMAGED;
}
}  // namespace

CMailbox::~CMailbox() {
    m_event.Close();
    m_mutex.Close();
    m_name[0] = 0;
    m_segment.Close();
}

namespace {
// What an existing mutex or event of a new mailbox's name comes to. It
// outlives the last communicator of that name while any process keeps a
// handle to it (a sender between its open and its close, or anyone for as
// long as it likes): one this account made is taken over; one of another
// account is refused, since its rights might keep other accounts out.
MailboxResult Leftover(ObjectResult r, HANDLE object, const char* objectName) {
    if (r == OBJECT_READY) return MAILBOX_OK;
    const bool denied = r == OBJECT_NONE && GetLastError() == ERROR_ACCESS_DENIED;
    if (r == OBJECT_NONE && !denied) return MAILBOX_OBJECT_FAILED;
    if (!denied && MadeByThisAccount(object)) return MAILBOX_OK;
    KQTRACE(KQ_CAT_COMM, kq::commtext::kMailboxObjectForeign, objectName);
    return MAILBOX_EXISTS;
}
}  // namespace

MailboxResult CMailbox::Create(const char* name, uint32_t capacity, int scope) {
    char mutexName[kObjectName], eventName[kObjectName], segmentName[kObjectName];
    if (!name || strlen(name) >= sizeof(m_name) || capacity > UINT32_MAX - ekq::kMailboxOverhead ||
        !ObjectName(mutexName, ekq::kMutexPrefix, name, scope) || !ObjectName(eventName, ekq::kEventPrefix, name, scope) ||
        !ObjectName(segmentName, "", name, scope))
        return MAILBOX_OBJECT_FAILED;

    CMailboxSecurity security;
    SECURITY_ATTRIBUTES* sa = security.Attributes();
    if (!sa) return MAILBOX_OBJECT_FAILED;

    // The section decides whether the name is taken: where there are
    // sessions, no standard account may make one in the global namespace,
    // so one that exists is another communicator's of this name, or the
    // last one's, still open in some process.
    const uint32_t segmentSize = capacity + ekq::kMailboxOverhead;
    ObjectResult s = m_segment.Create(sa, segmentSize, segmentName);
    if (s == OBJECT_EXISTED || (s == OBJECT_NONE && GetLastError() == ERROR_ACCESS_DENIED)) {
        KQTRACE(KQ_CAT_COMM, kq::commtext::kMailboxSectionExists, name);
        return MAILBOX_EXISTS;
    }
    if (s != OBJECT_READY) return MAILBOX_OBJECT_FAILED;
    m_header = m_segment.View();
    // Empty before anyone can write into it.
    kq::ring::InitRing(m_header, segmentSize);
    strcpy(m_name, name);
    m_segmentSize = segmentSize;
    m_owner = true;

    const ObjectResult m = m_mutex.Create(sa, FALSE, mutexName);
    MailboxResult r = Leftover(m, m_mutex.Handle(), mutexName);
    if (r != MAILBOX_OK) return r;
    // Anyone may open the mutex by name and hold it: a writer in the middle
    // of a message for a while, another for good, which this start cannot
    // outwait.
    CMutexHolder lock = m_mutex.Lock(kMailboxDefaultWait.timeoutMs);
    if (!lock.Held()) {
        KQTRACE(KQ_CAT_COMM, kq::commtext::kMailboxLockHeld, name);
        return MAILBOX_OBJECT_FAILED;
    }
    // A writer that died holding a mutex taken over may have left its
    // record half-written.
    LockChecked(lock);
    const ObjectResult e = m_event.Create(sa, TRUE, FALSE, eventName);
    r = Leftover(e, m_event.Handle(), eventName);
    if (r != MAILBOX_OK) return r;
    // A writer that found the objects taken over may have written already.
    if (kq::ring::ReadHead(m_header, m_segmentSize).result == kq::ring::RING_OK)
        m_event.Set();
    else
        m_event.Reset();
    return MAILBOX_OK;
}

MailboxResult CMailbox::Open(const char* name, int scope, const MailboxWait& wait, uint32_t* viewHint) {
    char mutexName[kObjectName], eventName[kObjectName], segmentName[kObjectName];
    if (!name || strlen(name) >= sizeof(m_name) || !ObjectName(mutexName, ekq::kMutexPrefix, name, scope) ||
        !ObjectName(eventName, ekq::kEventPrefix, name, scope) || !ObjectName(segmentName, "", name, scope))
        return MAILBOX_NOT_FOUND;
    strcpy(m_name, name);

    if (m_mutex.Open(mutexName, kOpenMutexAccess) != OBJECT_READY) return MAILBOX_NOT_FOUND;
    const uint32_t hint = viewHint ? *viewHint : 0;
    // A mailbox whose creator has finished has its event, its segment and the
    // size in its header: attaching then needs no lock (Write takes it for
    // the ring). Senders reopen for every message, so this saves a lock round
    // trip on each. Only a mailbox still being created is waited for. The
    // event handle is not inheritable: a copy in a child process would keep
    // the object alive after its module ended, and the module could not
    // make its mailbox again.
    uint32_t claimed = 0;
    bool ready = m_event.Open(FALSE, eventName, kOpenEventAccess) == OBJECT_READY &&
                 m_segment.Open(segmentName, kOpenSectionAccess, hint) == OBJECT_READY;
    if (ready && !ReadClaimedSize(&claimed)) return Faulted();
    if (!ready || claimed == 0) {
        m_event.Close();
        m_segment.Close();
        CMutexHolder lock = m_mutex.Lock(wait.timeoutMs, wait.stop);
        if (!lock.Held()) return NotHeld(lock.Outcome());
        if (m_event.Open(FALSE, eventName, kOpenEventAccess) != OBJECT_READY ||
            m_segment.Open(segmentName, kOpenSectionAccess) != OBJECT_READY)
            return MAILBOX_OBJECT_FAILED;
        // The size is written once, before the creator lets go of the lock.
        if (!ReadClaimedSize(&claimed)) return Faulted();
    }
    uint32_t usable = kq::ring::UsableSegmentSize(claimed, m_segment.ViewSize());
    if (!usable && hint && claimed > m_segment.ViewSize()) {
        // Made anew since, and larger: the hinted view is too short.
        m_segment.Close();
        if (m_segment.Open(segmentName, kOpenSectionAccess) != OBJECT_READY) return MAILBOX_OBJECT_FAILED;
        if (!ReadClaimedSize(&claimed)) return Faulted();
        usable = kq::ring::UsableSegmentSize(claimed, m_segment.ViewSize());
    }
    if (!usable) {
        KQTRACE(KQ_CAT_COMM, kq::commtext::kMailboxTooSmall, name,
                (unsigned long)claimed, (unsigned long)m_segment.ViewSize());
        return MAILBOX_OBJECT_FAILED;
    }
    m_header = m_segment.View();
    m_segmentSize = usable;
    if (viewHint) *viewHint = usable;
    return MAILBOX_OK;
}

bool CMailbox::ReadClaimedSize(uint32_t* claimed) {
    *claimed = 0;
    if (m_segment.ViewSize() < ekq::kSegmentHeaderSize) return true;
    const unsigned char* view = m_segment.View();
    uint32_t size = 0;
    if (!kq::guard::Guarded(view, m_segment.ViewSize(), [&] { size = ekq::GetU32(view + ekq::kSegmentSizeField); }))
        return false;
    *claimed = size;
    return true;
}

// Reported once per attempt, and the mailbox is not used.
MailboxResult CMailbox::Faulted() {
    KQTRACE(KQ_CAT_COMM, kq::commtext::kMailboxFaulted, m_name);
    m_header = nullptr;
    return MAILBOX_FAULTED;
}

namespace {
// NtQueryMutant's basic information: a count of 1 is free, 0 or less held.
struct MutantBasicInformation {
    LONG currentCount;
    BOOLEAN ownedByCaller;
    BOOLEAN abandonedState;
};
typedef LONG(NTAPI* QueryMutantFunction)(HANDLE, int, PVOID, ULONG, PULONG);

QueryMutantFunction QueryMutant() {
    static QueryMutantFunction query = reinterpret_cast<QueryMutantFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryMutant")));
    return query;
}
}  // namespace

MailboxResult CMailbox::PeekLock(const char* name, int scope) {
    char mutexName[kObjectName];
    if (!name || strlen(name) >= sizeof(m_name) || !ObjectName(mutexName, ekq::kMutexPrefix, name, scope))
        return MAILBOX_NOT_FOUND;
    CMutex mutex;
    // MUTEX_MODIFY_STATE is also the right to query it.
    if (mutex.Open(mutexName, kOpenMutexAccess) != OBJECT_READY) return MAILBOX_NOT_FOUND;
    QueryMutantFunction query = QueryMutant();
    MutantBasicInformation info = {};
    ULONG length = 0;
    // A lock whose state cannot be read is taken as free: the whole attempt
    // finds out.
    if (!query || query(mutex.Handle(), 0, &info, sizeof info, &length) != 0) return MAILBOX_OK;
    return info.currentCount <= 0 ? MAILBOX_BUSY : MAILBOX_OK;
}

MailboxResult CMailbox::PeekWaiting(const char* name, int scope) {
    char eventName[kObjectName];
    if (!name || strlen(name) >= sizeof(m_name) || !ObjectName(eventName, ekq::kEventPrefix, name, scope))
        return MAILBOX_NOT_FOUND;
    CEvent event;
    if (event.Open(FALSE, eventName, SYNCHRONIZE) != OBJECT_READY) return MAILBOX_NOT_FOUND;
    return WaitForSingleObject(event.Handle(), 0) == WAIT_OBJECT_0 ? MAILBOX_FULL : MAILBOX_OK;
}

MailboxResult CMailbox::Lock(const MailboxWait& wait, bool* abandoned) {
    LockOutcome o = m_mutex.Acquire(wait.timeoutMs, wait.stop);
    if (abandoned) *abandoned = o == LockOutcome::Abandoned;
    return IsHeld(o) ? MAILBOX_OK : NotHeld(o);
}

void CMailbox::ResetDamaged() {
    KQTRACE(KQ_CAT_COMM, kq::commtext::kMailboxDamaged, m_name);
    kq::ring::ResetRing(m_header);
    // Only the creator vouches for the size; an opener leaves it alone.
    if (m_owner) ekq::PutU32(m_header + ekq::kSegmentSizeField, m_segmentSize);
    m_event.Reset();
}

MailboxResult CMailbox::LockChecked(const CMutexHolder& lock) {
    if (!lock.Held()) return NotHeld(lock.Outcome());
    return CheckRing(lock.Outcome() == LockOutcome::Abandoned);
}

MailboxResult CMailbox::CheckRing(bool abandoned) {
    // Someone rewrote the size: nothing in the ring can be trusted.
    bool damaged = ekq::GetU32(m_header + ekq::kSegmentSizeField) != m_segmentSize;
    // A writer or reader died inside: the ring may be half-written.
    if (!damaged && abandoned) damaged = !kq::ring::RingConsistent(m_header, m_segmentSize);
    if (damaged) {
        ResetDamaged();
        return MAILBOX_DAMAGED;
    }
    return MAILBOX_OK;
}

MailboxResult CMailbox::Write(const void* bytes, uint32_t length, const MailboxWait& wait) {
    if (m_segmentSize < ekq::kMailboxOverhead || length > m_segmentSize - ekq::kMailboxOverhead) return MAILBOX_TOO_LONG;
    if (length && !bytes) return MAILBOX_OBJECT_FAILED;
    if (!m_header) return MAILBOX_OBJECT_FAILED;
    CMutexHolder lock = m_mutex.Lock(wait.timeoutMs, wait.stop);
    if (!lock.Held()) return NotHeld(lock.Outcome());
    const bool abandoned = lock.Outcome() == LockOutcome::Abandoned;
    // Everything that touches the segment, and nothing that the end of a
    // fault would leave held: the lock's holder lives outside.
    MailboxResult r = MAILBOX_OK;
    bool whole = kq::guard::Guarded(m_header, m_segment.ViewSize(), [&] {
        r = CheckRing(abandoned);
        if (r != MAILBOX_OK) return;
        kq::ring::Placement p = kq::ring::PlaceRecord(m_header, m_segmentSize, length);
        if (p.result == kq::ring::RING_OK) {
            kq::ring::CommitRecord(m_header, p, bytes, length);
            m_event.Set();
        } else if (p.result == kq::ring::RING_FULL) {
            // Records are waiting by definition; a reader whose event was
            // reset by someone else must still wake to make room.
            m_event.Set();
        } else if (p.result == kq::ring::RING_DAMAGED) {
            ResetDamaged();
        }
        r = FromRing(p.result);
    });
    return whole ? r : Faulted();
}

int CMailbox::Read(kq::Buffer* out, const MailboxWait& wait) {
    *out = kq::Buffer();
    if (!m_header) return MAILBOX_OBJECT_FAILED;
    CMutexHolder lock = m_mutex.Lock(wait.timeoutMs, wait.stop);
    MailboxResult r = LockChecked(lock);
    if (r != MAILBOX_OK) return r;
    kq::ring::HeadRecord h = kq::ring::ReadHead(m_header, m_segmentSize);
    if (h.result == kq::ring::RING_EMPTY) {
        m_event.Reset();
        return MAILBOX_EMPTY;
    }
    if (h.result != kq::ring::RING_OK) {
        ResetDamaged();
        return MAILBOX_DAMAGED;
    }
    kq::Buffer record;
    if (!record.Allocate(h.length)) return MAILBOX_NO_MEMORY;
    if (h.length) memcpy(record.Data(), m_header + h.offset + ekq::kRecordHeaderSize, h.length);
    kq::ring::TakeHead(m_header, h);
    if (h.next == 0) m_event.Reset();
    lock.Unlock();
    *out = std::move(record);
    return int(h.length);
}

bool CMailbox::IsEmpty(const MailboxWait& wait) {
    if (!m_header) return true;
    CMutexHolder lock = m_mutex.Lock(wait.timeoutMs, wait.stop);
    if (LockChecked(lock) != MAILBOX_OK) return true;
    kq::ring::HeadRecord h = kq::ring::ReadHead(m_header, m_segmentSize);
    if (h.result == kq::ring::RING_OK) {
        // Keeps "signalled while records wait" true, so a drain never
        // waits for an event that nobody will set.
        m_event.Set();
        return false;
    }
    if (h.result == kq::ring::RING_DAMAGED) ResetDamaged();
    return true;
}
