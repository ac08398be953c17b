// Owner of one kernel handle; the base of the named object wrappers.
#pragma once
#include <windows.h>

class CKernelHandle {
public:
    CKernelHandle() = default;
    ~CKernelHandle() { Close(); }
    CKernelHandle(const CKernelHandle&) = delete;
    CKernelHandle& operator=(const CKernelHandle&) = delete;

    // The system's result; 0 when there is no handle. The field is cleared:
    // an explicit Close followed by the destructor's must not close a handle
    // value the system has meanwhile given to some other object.
    BOOL Close() {
        if (!m_handle) return 0;
        BOOL r = CloseHandle(m_handle);
        m_handle = nullptr;
        return r;
    }

    HANDLE Handle() const { return m_handle; }

protected:
    HANDLE m_handle = nullptr;
};
