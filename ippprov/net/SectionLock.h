// The provider's locks: a critical section held for a scope.
#pragma once
#include <windows.h>

namespace kqipp {

class SectionLock {
public:
    explicit SectionLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(cs); }
    ~SectionLock() { LeaveCriticalSection(m_cs); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};

}  // namespace kqipp
