// Named mutex with a three-way creation result (0 new, 1 existed, 2 none).
#pragma once
#include "KernelHandle.h"

class CMutex : public CKernelHandle {
public:
    int Create(LPSECURITY_ATTRIBUTES security, BOOL initiallyOwned, const char* name);
    // All access by default; openers of another account's object ask for
    // only what they use, since the object's DACL grants no more.
    int Open(const char* name, DWORD access = MUTEX_ALL_ACCESS);
    // False only on a time-out: a signalled, abandoned or failed wait is
    // taken as acquired. abandoned (optional) tells whether the last owner
    // died holding it, so that the caller can check what it guarded.
    bool Wait(DWORD milliseconds, bool* abandoned = nullptr);
    BOOL Release() { return ReleaseMutex(m_handle); }
    int Status() const { return m_status; }

private:
    int m_status = 2;
};
