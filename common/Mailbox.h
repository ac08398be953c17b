// A named mailbox: mutex "Mutex_<N>", manual-reset event "Event_<N>" and
// segment "<N>" (each with the session prefix), holding a ring of records.
// One process creates it and reads; others open it and write.
#pragma once
#include <windows.h>

#include <cstdint>

#include "Event.h"
#include "Mutex.h"
#include "SharedMemory.h"

enum : int {
    MAILBOX_OK = 0,
    MAILBOX_TOO_LONG = -1,
    MAILBOX_FULL = -2,
    MAILBOX_EMPTY = -3,
    MAILBOX_NO_MEMORY = -4,
    MAILBOX_OBJECT_FAILED = -7,
    MAILBOX_DAMAGED = -8,  // the segment's header or links were unusable; the ring was reset
    MAILBOX_EXISTS = -9,
    MAILBOX_NOT_FOUND = -10,
};

class CMailbox {
public:
    CMailbox() = default;
    ~CMailbox();
    CMailbox(const CMailbox&) = delete;
    CMailbox& operator=(const CMailbox&) = delete;

    int Create(const char* name, uint32_t capacity, int scope);
    int Open(const char* name, int scope);
    int Write(const void* bytes, uint32_t length);
    // Payload length (out: a malloc block of that length, at least one byte
    // allocated), or a negative code with *out null.
    int Read(void** out);
    bool IsEmpty();

    // False when the wait failed (then the mutex is not ours).
    bool Lock(bool* abandoned = nullptr);
    void Unlock() { m_mutex.Release(); }

    HANDLE EventHandle() const { return m_event.Handle(); }
    uint32_t SegmentSize() const { return m_segmentSize; }
    const char* Name() const { return m_name; }
    // For tests and diagnostics: the mapped segment.
    unsigned char* View() const { return m_segment.View(); }

private:
    // Takes the mutex; after an abandoned wait the ring is checked whole.
    // MAILBOX_OK, MAILBOX_DAMAGED (ring reset, lock held) or MAILBOX_OBJECT_FAILED (not locked).
    int LockChecked();
    void ResetDamaged();

    CSharedMemory m_segment;
    char m_name[64] = {};
    CMutex m_mutex;
    uint32_t m_segmentSize = 0;
    CEvent m_event;
    unsigned char* m_header = nullptr;
    bool m_owner = false;
};
