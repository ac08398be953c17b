// Named mutex with a three-way creation result (ready, existed, none), and
// the holder that every wait for one goes through.
#pragma once
#include "KernelHandle.h"
#include "ObjectResult.h"

// What a wait for a mutex came to. Abandoned: the lock is ours, but its last
// owner died holding it, so what it guards must be checked before use.
enum class LockOutcome { Acquired, Abandoned, TimedOut, Stopped, Failed };

inline bool IsHeld(LockOutcome o) { return o == LockOutcome::Acquired || o == LockOutcome::Abandoned; }

class CMutexHolder;

class CMutex : public CKernelHandle {
public:
    ObjectResult Create(LPSECURITY_ATTRIBUTES security, BOOL initiallyOwned, const char* name);
    // All access by default; openers of another account's object ask for
    // only what they use, since the object's DACL grants no more.
    ObjectResult Open(const char* name, DWORD access = MUTEX_ALL_ACCESS);
    // Waits at most timeoutMs, or until stop (an event; may be null) is set.
    LockOutcome Acquire(DWORD timeoutMs, HANDLE stop = nullptr);
    // The same, held until the holder goes; its Outcome tells whether it is.
    [[nodiscard]] CMutexHolder Lock(DWORD timeoutMs, HANDLE stop = nullptr);
    // Acquire without a stop event, as true when the mutex is now held.
    // abandoned (optional) tells whether the last owner died holding it.
    bool Wait(DWORD milliseconds, bool* abandoned = nullptr);
    BOOL Release() { return ReleaseMutex(m_handle.Get()); }
    ObjectResult Status() const { return m_status; }

private:
    ObjectResult m_status = OBJECT_NONE;
};

// Holds a mutex from construction, when the wait had it, to destruction or
// Unlock, whichever comes first.
class [[nodiscard]] CMutexHolder {
public:
    CMutexHolder(CMutex& mutex, DWORD timeoutMs, HANDLE stop = nullptr)
        : m_mutex(&mutex), m_outcome(mutex.Acquire(timeoutMs, stop)), m_held(IsHeld(m_outcome)) {}
    ~CMutexHolder() { Unlock(); }
    CMutexHolder(CMutexHolder&& other) noexcept
        : m_mutex(other.m_mutex), m_outcome(other.m_outcome), m_held(other.m_held) {
        other.m_held = false;
    }
    CMutexHolder(const CMutexHolder&) = delete;
    CMutexHolder& operator=(const CMutexHolder&) = delete;
    CMutexHolder& operator=(CMutexHolder&&) = delete;

    LockOutcome Outcome() const { return m_outcome; }
    bool Held() const { return m_held; }
    void Unlock() {
        if (m_held) m_mutex->Release();
        m_held = false;
    }

private:
    CMutex* m_mutex;
    LockOutcome m_outcome;
    bool m_held;
};

inline CMutexHolder CMutex::Lock(DWORD timeoutMs, HANDLE stop) { return CMutexHolder(*this, timeoutMs, stop); }
