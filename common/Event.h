// Named or unnamed event with a three-way creation result (ready, existed, none).
#pragma once
#include "KernelHandle.h"
#include "ObjectResult.h"

class CEvent : public CKernelHandle {
public:
    ObjectResult Create(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initiallySignalled, const char* name);
    ObjectResult Open(BOOL inheritable, const char* name, DWORD access = EVENT_ALL_ACCESS);
    BOOL Set() { return SetEvent(m_handle.Get()); }
    BOOL Reset() { return ResetEvent(m_handle.Get()); }
    ObjectResult Status() const { return m_status; }

private:
    ObjectResult m_status = OBJECT_NONE;
};
