// Owner of one kernel handle; the base of the named object wrappers.
#pragma once
#include <windows.h>

class CKernelHandle {
public:
    CKernelHandle() = default;
    ~CKernelHandle() { Close(); }
    CKernelHandle(const CKernelHandle&) = delete;
    CKernelHandle& operator=(const CKernelHandle&) = delete;

    // The system's result; 0 when there is no handle. The field keeps its
    // value, so a second Close would close it again: owners call it once.
    BOOL Close() { return m_handle ? CloseHandle(m_handle) : 0; }

    HANDLE Handle() const { return m_handle; }

protected:
    HANDLE m_handle = nullptr;
};
