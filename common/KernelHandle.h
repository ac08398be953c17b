// Owner of one kernel handle; the base of the named object wrappers.
#pragma once
#include "UniqueHandle.h"

#include <windows.h>

class CKernelHandle {
public:
    CKernelHandle() = default;
    CKernelHandle(CKernelHandle&&) = default;
    CKernelHandle& operator=(CKernelHandle&&) = default;

    // The system's result; 0 when there is no handle. An explicit Close
    // followed by the destructor's closes nothing the second time.
    BOOL Close() { return m_handle.Reset() ? TRUE : FALSE; }

    HANDLE Handle() const { return m_handle.Get(); }

protected:
    kq::UniqueKernelHandle m_handle;
};
