// In-process lock over one critical section, and its scoped holder.
#pragma once
#include <windows.h>

class CCriticalSection {
public:
    CCriticalSection() { InitializeCriticalSection(&m_section); }
    ~CCriticalSection() { DeleteCriticalSection(&m_section); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() { EnterCriticalSection(&m_section); }
    void Leave() { LeaveCriticalSection(&m_section); }
    // For waits on a condition variable, which leave and enter it themselves.
    CRITICAL_SECTION* Native() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

class CCriticalSectionLock {
public:
    CCriticalSectionLock(CCriticalSection* section, bool lockNow) : m_section(section) {
        if (lockNow) Lock();
    }
    ~CCriticalSectionLock() { Unlock(); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

    // Idempotent: one lock object never enters the section twice.
    void Lock() {
        if (!m_locked) {
            m_section->Enter();
            m_locked = true;
        }
    }
    void Unlock() {
        if (m_locked) {
            m_section->Leave();
            m_locked = false;
        }
    }
    bool Locked() const { return m_locked; }

private:
    CCriticalSection* m_section;
    bool m_locked = false;
};
