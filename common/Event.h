// Named or unnamed event with a three-way creation result (0 new, 1 existed, 2 none).
#pragma once
#include "KernelHandle.h"

class CEvent : public CKernelHandle {
public:
    int Create(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initiallySignalled, const char* name);
    int Open(BOOL inheritable, const char* name, DWORD access = EVENT_ALL_ACCESS);
    BOOL Set() { return SetEvent(m_handle.Get()); }
    BOOL Reset() { return ResetEvent(m_handle.Get()); }
    int Status() const { return m_status; }

private:
    int m_status = 2;
};
