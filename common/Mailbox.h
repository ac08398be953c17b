// A named mailbox: mutex "Mutex_<N>", manual-reset event "Event_<N>" and
// segment "<N>" (each with the session prefix), holding a ring of records.
// One process creates it and reads; others open it and write.
#pragma once
#include <windows.h>

#include <cstdint>

#include "Buffer.h"
#include "Event.h"
#include "Mutex.h"
#include "SharedMemory.h"

enum MailboxResult : int {
    MAILBOX_OK = 0,
    MAILBOX_TOO_LONG = -1,
    MAILBOX_FULL = -2,
    MAILBOX_EMPTY = -3,
    MAILBOX_NO_MEMORY = -4,
    MAILBOX_OBJECT_FAILED = -7,
    MAILBOX_DAMAGED = -8,  // the segment's header or links were unusable; the ring was reset
    MAILBOX_EXISTS = -9,
    MAILBOX_NOT_FOUND = -10,
    MAILBOX_BUSY = -11,     // its lock was not had in time: another process holds it; try again later
    MAILBOX_STOPPED = -12,  // the wait's stop event ended it
    MAILBOX_FAULTED = -13,  // the segment's pages could not be read or written (its backing is gone); not used
};

// How long the mailbox's mutex, which any process that can open the mailbox
// may hold, is waited for, and an event that ends the wait at once (a stop
// request; may be null).
struct MailboxWait {
    DWORD timeoutMs;
    HANDLE stop;
};
constexpr MailboxWait kMailboxDefaultWait{5000, nullptr};

class CMailbox {
public:
    CMailbox() = default;
    ~CMailbox();
    CMailbox(const CMailbox&) = delete;
    CMailbox& operator=(const CMailbox&) = delete;

    MailboxResult Create(const char* name, uint32_t capacity, int scope);
    // Waits only for a mailbox still being created. viewHint (in/out, may be
    // null): the segment size seen last time, which saves mapping it twice.
    MailboxResult Open(const char* name, int scope, const MailboxWait& wait = kMailboxDefaultWait,
                       uint32_t* viewHint = nullptr);
    MailboxResult Write(const void* bytes, uint32_t length, const MailboxWait& wait = kMailboxDefaultWait);
    // Payload length (out: the record's bytes), or a negative code with
    // *out empty. A record the memory cannot hold stays in the mailbox.
    int Read(kq::Buffer* out, const MailboxWait& wait = kMailboxDefaultWait);
    // A mailbox whose lock is not had in time counts as empty.
    bool IsEmpty(const MailboxWait& wait = kMailboxDefaultWait);

    // Cheap looks at a mailbox by name, each opening one object only, for a
    // sender deciding whether a whole attempt is worth it.
    // MAILBOX_BUSY while some thread holds its lock (the lock is not taken,
    // so a holder's death stays for the next taker to see), else MAILBOX_OK;
    // MAILBOX_NOT_FOUND without its mutex.
    static MailboxResult PeekLock(const char* name, int scope);
    // MAILBOX_FULL while records are waiting in it (its event is set), else
    // MAILBOX_OK; MAILBOX_NOT_FOUND without its event.
    static MailboxResult PeekWaiting(const char* name, int scope);

    // MAILBOX_OK (the mutex is ours), MAILBOX_BUSY, MAILBOX_STOPPED or
    // MAILBOX_OBJECT_FAILED.
    MailboxResult Lock(const MailboxWait& wait = kMailboxDefaultWait, bool* abandoned = nullptr);
    void Unlock() { m_mutex.Release(); }

    HANDLE EventHandle() const { return m_event.Handle(); }
    uint32_t SegmentSize() const { return m_segmentSize; }
    const char* Name() const { return m_name; }
    // For tests and diagnostics: the mapped segment.
    unsigned char* View() const { return m_segment.View(); }

private:
    // What the holder's wait came to; after an abandoned wait the ring is
    // checked whole. MAILBOX_OK (held, ring usable), MAILBOX_DAMAGED (held,
    // ring reset), or the wait's failure (not held).
    MailboxResult LockChecked(const CMutexHolder& lock);
    // The checks of LockChecked once the lock is held.
    MailboxResult CheckRing(bool abandoned);
    void ResetDamaged();
    // The segment size in the header of an opened view (0 when the view is
    // too short to hold it); false when reading it faulted.
    bool ReadClaimedSize(uint32_t* claimed);
    MailboxResult Faulted();

    CSharedMemory m_segment;
    char m_name[64] = {};
    CMutex m_mutex;
    uint32_t m_segmentSize = 0;
    CEvent m_event;
    unsigned char* m_header = nullptr;
    bool m_owner = false;
};
